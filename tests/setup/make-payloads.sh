#!/usr/bin/env bash
# Builds the test payloads with 7zz: real 7z archives with LZMA and BCJ2 in
# one solid block, listings of them (7zz l -slt), and damaged variants.
#   make-payloads.sh <output dir> <a Windows program to carry as binary content>
set -euo pipefail
out=$1
program=$2
rm -rf "$out"
mkdir -p "$out/src"
cd "$out/src"

# The method chain of the setup program's payload.
BCJ2_LZMA=(-t7z -m0=BCJ2 -m1=LZMA:d=4m -m2=LZMA:d=64k -m3=LZMA:d=64k
           -mb0s0:1 -mb0s1:2 -mb0s2:3 -ms=on -mtc=off -mta=off -mtm=off)
z() { 7zz a -bso0 -bsp0 -bse2 "$@"; }

mkdir -p tree/bin/plugins tree/doc/sub tree/empty "tree/名前 with space"
cp "$program" tree/bin/program.exe
cp "$program" tree/bin/plugins/plugin.dll
seq 1 40000 > tree/doc/sub/numbers.txt
printf 'hello\n' > tree/doc/readme.txt
: > tree/doc/zero.txt
printf '中文内容\n' > "tree/名前 with space/ファイル.txt"
(cd tree && z "${BCJ2_LZMA[@]}" "$out/tree.7z" bin doc empty "名前 with space")
7zz l -slt "$out/tree.7z" > "$out/tree.slt"

# Files only: the archive has no directory entries.
(cd tree && z "${BCJ2_LZMA[@]}" "$out/nodirs.7z" doc/sub/numbers.txt bin/plugins/plugin.dll "名前 with space/ファイル.txt")
7zz l -slt "$out/nodirs.7z" > "$out/nodirs.slt"

# No items at all.
cp "$out/nodirs.7z" "$out/empty.7z"
7zz d -bso0 -bsp0 "$out/empty.7z" '*' -r
# Cut in half: the end header is missing.
size=$(stat -c %s "$out/tree.7z")
head -c $((size / 2)) "$out/tree.7z" > "$out/truncated.7z"
# Damaged packed data, headers intact.
cp "$out/tree.7z" "$out/corrupt.7z"
printf '\x55\xAA%.0s' $(seq 1 64) | dd of="$out/corrupt.7z" bs=1 seek=200 conv=notrunc status=none
# Broken signature.
cp "$out/tree.7z" "$out/badheader.7z"
printf 'XXXXXX' | dd of="$out/badheader.7z" bs=1 seek=0 conv=notrunc status=none

# Hostile item paths: climbing out, absolute, drive-qualified, drive-relative,
# and Windows device names (written there, data would be lost or 7-Zip stopped).
mkdir -p hostile/work/ok 'hostile/work/C:'
cd hostile/work
printf 'fine\n' > ok/fine.txt
printf 'device\n' > ok/NUL
printf 'console\n' > ok/CON.txt
printf 'after\n' > ok/after.txt
printf 'escape\n' > ../escape.txt
printf 'drive\n' > 'C:/drive.txt'
printf 'rel\n' > 'D:rel.txt'
printf 'abs\n' > abs.txt
z -t7z -spf -ms=on "$out/hostile.7z" ok/fine.txt ../escape.txt "$PWD/abs.txt" 'C:/drive.txt' 'D:rel.txt' \
  ok/NUL ok/CON.txt ok/after.txt
7zz l -slt "$out/hostile.7z" > "$out/hostile.slt"
cd "$out"
rm -rf "$out/src"
touch "$out/stamp"
