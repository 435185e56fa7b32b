#!/usr/bin/env bash
# The shipped product: its package, its silent installation and the Windows
# program under Wine, each against a peer in the same run. Builds (release)
# the Windows program's product folder, the uninstaller and the setup
# program carrying both, and the Linux program beside them. Prints
#   BENCH product_package <figure> <value> <unit>
#     payload_7z        bytes of the 7z the setup program carries
#     staged_folder     bytes of the files it holds (the product as installed)
#   BENCH product_install <figure> <value> <unit>
#     installer_silent  `installer.exe /S --install_path=<new folder>` under
#                       Wine, from start to exit (best of the runs)
#     7zz_x             `7zz x` of the same payload into a new folder
#     silent_vs_7zz     their ratio (goal: at most 1.5)
#   BENCH product_mirror <figure> <value> <unit> (bench/productmirror.cpp):
#     open to first frame, decode CPU per frame and the whole program's CPU
#     per frame of mirovia.exe under Wine against the Linux mirovia (goal:
#     the first two ratios at most 1.3)
# and the load average around them. SETUP_BENCH_RUNS (3) installations;
# BENCH_ROUNDS (5) starts of each program (the opening varies by some 400 ms
# from start to start on either side; fewer rounds make the ratio of the bests
# a matter of luck).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
RUNS=${SETUP_BENCH_RUNS:-3}
JOBS=${JOBS:-$(nproc)}

build() { # <dir> <log> <target...> -- <cmake args...>
  local dir=$1 log=$2; shift 2
  local targets=()
  while [ "$1" != -- ]; do targets+=("$1"); shift; done
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIROVIA_BUILD_TESTS=OFF "$@" >/dev/null
  if ! cmake --build "$dir" -j"$JOBS" --target "${targets[@]}" >"$dir/$log" 2>&1; then
    tail -30 "$dir/$log" >&2
    exit 1
  fi
}

HOST="$ROOT/build/bench"
mkdir -p "$HOST" "$ROOT/build/bench-windows" "$ROOT/build/bench-uninstall" "$ROOT/build/bench-installer"
build "$HOST" build-product.log mirovia devicesim svgrender product_mirror_bench -- -DMIROVIA_BUILD_BENCH=ON
libs=$("$ROOT/scripts/build-windows-libs")
build "$ROOT/build/bench-windows" build.log product -- -DMIROVIA_TARGET=windows -DMIROVIA_WINDOWS_LIBS="$libs" \
  -DMIROVIA_HOST_BUILD="$HOST" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-x86_64-qt.cmake"
build "$ROOT/build/bench-uninstall" build.log uninstall -- -DMIROVIA_TARGET=uninstall \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-x86_64.cmake"
INST="$ROOT/build/bench-installer"
build "$INST" build-product.log installer -- -DMIROVIA_TARGET=installer \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake" \
  -DMIROVIA_WINDOWS_PRODUCT="$ROOT/build/bench-windows/product" \
  -DMIROVIA_UNINSTALL_EXE="$ROOT/build/bench-uninstall/bin/uninstall.exe"
PAYLOAD="$INST/setup/payload.7z"
STAGE="$INST/product-stage"
[ -f "$PAYLOAD" ] && [ -f "$STAGE/mirovia.exe" ] || { echo "product: no payload was built" >&2; exit 1; }

load() { cut -d' ' -f1 /proc/loadavg; }
printf 'BENCH product_package load_average_before %s load\n' "$(load)"
printf 'BENCH product_package payload_7z %s B\n' "$(stat -c %s "$PAYLOAD")"
printf 'BENCH product_package staged_folder %s B\n' "$(find "$STAGE" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')"
printf 'BENCH product_package staged_files %s files\n' "$(find "$STAGE" -type f | wc -l)"

. "$ROOT/scripts/lib/benchwine.sh"
OUT=$(mktemp -d "$INST/product-out.XXXXXX")
bench_wine_prefix product "$OUT"

best_ours=""
best_ref=""
for _ in $(seq "$RUNS"); do
  install_vs_7zz product "$INST/bin/installer.exe" "$PAYLOAD" "$OUT"
  best_ours=$(lowest $best_ours "$ours_s")
  best_ref=$(lowest $best_ref "$ref_s")
done
printf 'BENCH product_install installer_silent %.2f s\n' "$best_ours"
printf 'BENCH product_install 7zz_x %.2f s\n' "$best_ref"
printf 'BENCH product_install silent_vs_7zz %.2f x\n' "$(calc "$best_ours / $best_ref")"
wineserver -k 2>/dev/null || true

BENCH_LINUX_PROGRAM="$HOST/bin/mirovia" BENCH_WINDOWS_PRODUCT="$ROOT/build/bench-windows/product" \
  sh "$ROOT/tests/common/own-xserver.sh" "$HOST/bench-wine/product_mirror_bench"
