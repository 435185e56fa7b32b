# Sourced by the scripts that unpack Debian source packages into a cache.
#
#   debsrc_get <work dir> <destination dir> <source package>...
#
# The machine's apt sources usually carry only binary entries, so a private
# apt setup is derived from them at run time: every "deb" entry gets a
# "deb-src" twin pointing at the same archive. The source index lives in
# <work dir>/apt (removed afterwards), leaving the system's apt state alone.
# Each package is downloaded and unpacked (Debian's patches applied) into
# <destination dir>.

debsrc_get() {
  local work=$1 dest=$2; shift 2
  local apt="$work/apt" f
  rm -rf "$apt"
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/archives/partial" "$dest"
  : > "$apt/sources.list"

  # deb822 files: turn each stanza's Types into deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      BEGIN { IGNORECASE = 1 }
      /^[Tt]ypes:/ { if ($0 ~ /(^|[ \t:])deb([ \t]|$)/) print "Types: deb-src"; else print "Types: none"; next }
      { print }
    ' "$f" | awk 'BEGIN{RS="";ORS="\n\n"} !/Types: none/' > "$apt/sources.list.d/$(basename "$f")"
  done
  # One-line files: every "deb" line gets a "deb-src" twin.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$apt/sources.list"
  done

  local opts=(
    -o Dir::Etc::SourceList="$apt/sources.list"
    -o Dir::Etc::SourceParts="$apt/sources.list.d"
    -o Dir::State::Lists="$apt/lists"
    -o Dir::Cache::Archives="$apt/archives"
    -o Dir::Cache::pkgcache="" -o Dir::Cache::srcpkgcache=""
    -o APT::Get::List-Cleanup=0
    -o APT::Sandbox::User=root
    -o Acquire::Languages=none
    -o Acquire::IndexTargets::deb::Packages::DefaultEnabled=false
    -o Acquire::IndexTargets::deb-src::Sources::DefaultEnabled=true
  )

  echo "debsrc: reading source indexes" >&2
  apt-get "${opts[@]}" update -qq >&2 || return 1
  local rc=0
  echo "debsrc: downloading and unpacking $*" >&2
  (cd "$dest" && apt-get "${opts[@]}" source -qq "$@" >&2) || rc=1
  rm -rf "$apt"
  return $rc
}
