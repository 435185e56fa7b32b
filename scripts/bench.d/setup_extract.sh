#!/usr/bin/env bash
# Payload extraction benchmark: our extraction (7-Zip library inside the
# cross-built 32-bit setup code, under Wine) against native `7zz x` of the
# same 200 MB BCJ2+LZMA archive, in the same run. Prints
#   BENCH setup_extract <figure> <value> <unit>
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
DIR="$ROOT/build/bench-installer"
RUNS=${SETUP_BENCH_RUNS:-3}

cmake -S "$ROOT" -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIROVIA_TARGET=installer \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake" \
  -DMIROVIA_BUILD_BENCH=ON -DMIROVIA_BUILD_TESTS=OFF >/dev/null
if ! cmake --build "$DIR" -j"$(nproc)" --target setup_extract_bench >"$DIR/build.log" 2>&1; then
  tail -30 "$DIR/build.log" >&2
  exit 1
fi

PAYLOAD="$DIR/bench-payload.7z"
if [ ! -f "$PAYLOAD" ]; then
  echo "setup_extract: building the 200 MB payload (once)" >&2
  bash "$ROOT/bench/setup_make_payload.sh" "$PAYLOAD"
fi

. "$ROOT/scripts/lib/benchwine.sh"
OUT="$DIR/bench-out"
# A prefix handed in is used as it is (and left running); else one of its own.
if [ -z "${WINEPREFIX:-}" ]; then
  bench_wine_prefix extract "$OUT"
else
  bench_wine_env
  trap 'rm -rf "$OUT"' EXIT
fi

best_decode=""
best_test=""
best_ours=""
best_ref=""
best_wall=""
peak_ws=0
for _ in $(seq "$RUNS"); do
  rm -rf "$OUT"; mkdir -p "$OUT/ours" "$OUT/ref"; sync
  t0=$(now)
  result=$(wine "$DIR/bin/setup_extract_bench.exe" "$(winpath "$PAYLOAD")" "$(winpath "$OUT/ours")" | tr -d '\r')
  t1=$(now)
  ours=$(awk '/^extract_s/ {print $2}' <<<"$result")
  grep -q '^result 0x00000000' <<<"$result" || { echo "setup_extract: extraction failed: $result" >&2; exit 1; }
  wall=$(calc "$t1 - $t0")
  pw=$(awk '/^peak_working_set_mb/ {print $2}' <<<"$result")

  sync
  t0=$(now)
  7zz x -bso0 -bsp0 -y -o"$OUT/ref" "$PAYLOAD" >/dev/null
  t1=$(now)
  ref=$(calc "$t1 - $t0")

  # Decoding alone (no files) against 7zz's test mode.
  dec=$(wine "$DIR/bin/setup_extract_bench.exe" "$(winpath "$PAYLOAD")" --memory | tr -d '\r' | awk '/^decode_s/ {print $2}')
  t0=$(now)
  7zz t -bso0 -bsp0 "$PAYLOAD" >/dev/null
  t1=$(now)
  tst=$(calc "$t1 - $t0")
  best_decode=$(lowest $best_decode "$dec")
  best_test=$(lowest $best_test "$tst")

  # Both trees must be the same.
  diff -r "$OUT/ours" "$OUT/ref" >/dev/null || { echo "setup_extract: trees differ" >&2; exit 1; }

  best_ours=$(lowest $best_ours "$ours")
  best_wall=$(lowest $best_wall "$wall")
  best_ref=$(lowest $best_ref "$ref")
  peak_ws=$(printf '%s\n' "$peak_ws" "$pw" | sort -g | tail -1)
done

size_mb=$(du -sm "$PAYLOAD" | cut -f1)
printf 'BENCH setup_extract archive_size %s MB\n' "$size_mb"
printf 'BENCH setup_extract ours_extract %.2f s\n' "$best_ours"
printf 'BENCH setup_extract ours_wall_with_wine_start %.2f s\n' "$best_wall"
printf 'BENCH setup_extract 7zz_x %.2f s\n' "$best_ref"
printf 'BENCH setup_extract extract_vs_7zz %.2f x\n' "$(calc "$best_ours / $best_ref")"
printf 'BENCH setup_extract wall_vs_7zz %.2f x\n' "$(calc "$best_wall / $best_ref")"
printf 'BENCH setup_extract ours_decode_only %.2f s\n' "$best_decode"
printf 'BENCH setup_extract 7zz_t %.2f s\n' "$best_test"
printf 'BENCH setup_extract decode_vs_7zz_t %.2f x\n' "$(calc "$best_decode / $best_test")"
printf 'BENCH setup_extract uncompressed_size %s MB\n' "$(du -sm "$OUT/ref" | cut -f1)"
printf 'BENCH setup_extract peak_working_set %s MB\n' "$peak_ws"
