#!/usr/bin/env bash
# Unattended installation benchmark: the whole setup program under Wine
# (`installer.exe /S`, from start to exit: process start, extraction of the
# 200 MB BCJ2+LZMA payload from its own resources, rights, registry,
# shortcuts) against native `7zz x` of the same archive, in the same run.
# Prints
#   BENCH setup_install <figure> <value> <unit>
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
DIR="$ROOT/build/bench-installer"
RUNS=${SETUP_BENCH_RUNS:-3}
PAYLOAD="$DIR/bench-payload.7z"
mkdir -p "$DIR"
if [ ! -f "$PAYLOAD" ]; then
  echo "setup_install: building the 200 MB payload (once)" >&2
  bash "$ROOT/bench/setup_make_payload.sh" "$PAYLOAD"
fi

cmake -S "$ROOT" -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIROVIA_TARGET=installer \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake" \
  -DMIROVIA_BUILD_BENCH=ON -DMIROVIA_BUILD_TESTS=OFF -DMIROVIA_BENCH_PAYLOAD="$PAYLOAD" >/dev/null
if ! cmake --build "$DIR" -j"$(nproc)" --target installer_bench >"$DIR/build-install.log" 2>&1; then
  tail -30 "$DIR/build-install.log" >&2
  exit 1
fi

. "$ROOT/scripts/lib/benchwine.sh"
OUT=$(mktemp -d "$DIR/install-out.XXXXXX")
bench_wine_prefix install "$OUT"

best_ours=""
best_ref=""
peak_kb=0
for _ in $(seq "$RUNS"); do
  install_vs_7zz setup_install "$DIR/bin/installer_bench.exe" "$PAYLOAD" "$OUT" /usr/bin/time -f "%M" -o "$OUT/rss"
  best_ours=$(lowest $best_ours "$ours_s")
  best_ref=$(lowest $best_ref "$ref_s")
  peak_kb=$(printf '%s\n' "$peak_kb" "$(tail -1 "$OUT/rss")" | sort -g | tail -1)
done

printf 'BENCH setup_install archive_size %s MB\n' "$(du -sm "$PAYLOAD" | cut -f1)"
printf 'BENCH setup_install installer_silent %.2f s\n' "$best_ours"
printf 'BENCH setup_install 7zz_x %.2f s\n' "$best_ref"
printf 'BENCH setup_install silent_vs_7zz %.2f x\n' "$(calc "$best_ours / $best_ref")"
printf 'BENCH setup_install peak_working_set %d MB\n' "$((peak_kb / 1024))"
