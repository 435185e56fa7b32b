#!/usr/bin/env bash
# Builds the benchmark payload: about 200 MB of mixed Windows binaries (x86
# code, so BCJ2 has work to do) and text, as a solid 7z with the setup
# program's method chain (BCJ2 + LZMA).
#   setup_make_payload.sh <output .7z>
set -euo pipefail
out=$(realpath -m "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/payload/bin" "$work/payload/share"

copy_until() { # <dest> <limit bytes> <files...>  copies in the given order until the limit
  local dest=$1 limit=$2 total=0 f size; shift 2
  for f in "$@"; do
    size=$(stat -c %s "$f")
    [ $((total + size)) -gt "$limit" ] && continue
    rel=${f#/}
    mkdir -p "$dest/$(dirname "$rel")"
    cp "$f" "$dest/$rel"
    total=$((total + size))
  done
  echo "$total"
}

# Binaries: Wine's own Windows DLLs and programs (real x86 and x86-64 code)
# of 64 KiB or more, as a product's libraries and plug-ins are.
mapfile -t binaries < <(find /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/x86_64-linux-gnu/wine/x86_64-windows \
                          -type f \( -name '*.dll' -o -name '*.exe' \) -size +64k 2>/dev/null | LC_ALL=C sort)
b=$(copy_until "$work/payload/bin" $((130 * 1024 * 1024)) "${binaries[@]}")
# Text: documentation and headers joined into 1 MiB files (translations,
# licences, scripts and data files of a product are few and mid-sized).
mkdir -p "$work/payload/share/text"
find /usr/share/doc /usr/include -type f \( -name '*.h' -o -name 'copyright' -o -name '*.txt' \) 2>/dev/null \
  | LC_ALL=C sort | xargs cat 2>/dev/null | head -c $((70 * 1024 * 1024)) \
  | split -b 1048576 -d -a 3 - "$work/payload/share/text/part-" || true
t=$(du -sb "$work/payload/share" | cut -f1)
echo "setup_make_payload: $((b / 1048576)) MiB binaries in $(find "$work/payload/bin" -type f | wc -l) files," \
     "$((t / 1048576)) MiB text in $(find "$work/payload/share" -type f | wc -l) files" >&2

rm -f "$out"
(cd "$work/payload" && 7zz a -bso0 -bsp0 -t7z -m0=BCJ2 -m1=LZMA:d=32m -m2=LZMA:d=1m -m3=LZMA:d=1m \
   -mb0s0:1 -mb0s1:2 -mb0s2:3 -ms=on -mmt=2 "$out" bin share)
