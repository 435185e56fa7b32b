#!/usr/bin/env bash
# Our CPU per phone counted in instructions, which unlike CPU seconds does not
# depend on what else the machine is doing: runs the scale half of
# bench_session under callgrind for a few phone counts, counts only the
# measuring window, and prints per decoded frame
#   BENCH session_callgrind n<N>_ir_per_frame          everything in the process
#   BENCH session_callgrind n<N>_decode_ir_per_frame   inside FFmpeg's decoder
#   BENCH session_callgrind n<N>_other_ir_per_frame    the rest: reading, framing,
#                                                      hand-off, GUI thread
# and the ratios of the per-frame figures to those of the first phone count.
# Under callgrind the process runs some fifty times slower and cannot keep up
# with the phones: the simulated phones then skip frames, so every figure is
# per frame decoded, not per second. Takes several minutes.
#
# Usage: bench/session_callgrind.sh [BUILD_DIR]   (default build/bench, built
# by scripts/bench). Environment: PHONES (default "1 32"), WINDOW_MS (60000),
# WARMUP_MS (5000), KEEP=1 keeps the callgrind files and prints where.
set -uo pipefail
cd "$(dirname "$0")/.."
DIR=${1:-build/bench}
BIN="$DIR/bench/bench_session"
PHONES=${PHONES:-"1 32"}
WINDOW_MS=${WINDOW_MS:-60000}
WARMUP_MS=${WARMUP_MS:-5000}
command -v valgrind >/dev/null || { echo "session_callgrind: valgrind is not installed" >&2; exit 1; }
[ -x "$BIN" ] || { echo "session_callgrind: $BIN not built (run scripts/bench)" >&2; exit 1; }
OUT=$(mktemp -d "${TMPDIR:-/tmp}/session-callgrind-XXXXXX")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$OUT"' EXIT

status=0
first_total=""
first_other=""
for n in $PHONES; do
  BENCH_SESSION_ONLY=scale BENCH_SESSION_PHONES=$n BENCH_SESSION_WINDOW_MS=$WINDOW_MS \
    BENCH_SESSION_WARMUP_MS=$WARMUP_MS \
    xvfb-run -a valgrind --tool=callgrind --instr-atstart=no --fair-sched=yes \
    --callgrind-out-file="$OUT/n$n.%p" "$BIN" >"$OUT/n$n.log" 2>&1
  grep '^BENCH' "$OUT/n$n.log" | grep -E "n${n}_(phones_streaming|threads)"
  file=$(grep -l "Client Request: n$n-window" "$OUT"/n"$n".* 2>/dev/null | head -1)
  if [ -z "$file" ]; then
    echo "session_callgrind: no window was counted for $n phones (see $OUT/n$n.log)" >&2
    status=1
    continue
  fi
  read -r total decode frames < <(python3 - "$file" <<'EOF'
import re, sys
# Sums, over the callgrind file, the instructions of the whole window and the
# inclusive instructions and call counts of a few functions.
names = {}
def name(field):
    m = re.match(r'\((\d+)\)(?: (.*))?', field)
    if not m:
        return field
    if m.group(2) is not None:
        names[m.group(1)] = m.group(2)
    return names.get(m.group(1), '')
total = 0
incl = {}
calls = {}
callee = None
pending = None
with open(sys.argv[1], errors='replace') as f:
    for line in f:
        line = line.rstrip('\n')
        if line.startswith(('summary:', 'totals:')):
            total = int(line.split()[1])
        elif line.startswith('cfn='):
            callee = name(line[4:])
        elif line.startswith('fn='):
            name(line[3:])
        elif line.startswith('calls='):
            pending = (callee, int(line[6:].split()[0]))
        elif pending and line and (line[0].isdigit() or line[0] in '+-*'):
            cost = int(line.split()[1]) if len(line.split()) > 1 else 0
            who, count = pending
            incl[who] = incl.get(who, 0) + cost
            calls[who] = calls.get(who, 0) + count
            pending = None
def pick(prefix, table):
    return sum(v for k, v in table.items() if k.startswith(prefix))
frames = pick('Decoder::decodePacket', calls)
decode = pick('avcodec_send_packet', incl) + pick('avcodec_receive_frame', incl)
print(total, decode, frames)
EOF
)
  if [ -z "${frames:-}" ] || [ "$frames" = 0 ]; then
    echo "session_callgrind: no frame was decoded in the window for $n phones" >&2
    status=1
    continue
  fi
  per_frame=$(awk -v t="$total" -v f="$frames" 'BEGIN { printf "%.0f", t / f }')
  decode_per_frame=$(awk -v d="$decode" -v f="$frames" 'BEGIN { printf "%.0f", d / f }')
  other_per_frame=$(awk -v t="$total" -v d="$decode" -v f="$frames" 'BEGIN { printf "%.0f", (t - d) / f }')
  echo "BENCH session_callgrind n${n}_frames_decoded $frames frames"
  echo "BENCH session_callgrind n${n}_ir_per_frame $per_frame instructions"
  echo "BENCH session_callgrind n${n}_decode_ir_per_frame $decode_per_frame instructions"
  echo "BENCH session_callgrind n${n}_other_ir_per_frame $other_per_frame instructions"
  if [ -z "$first_total" ]; then
    first_total=$per_frame
    first_other=$other_per_frame
    first_n=$n
  else
    awk -v a="$per_frame" -v b="$first_total" -v n="$n" -v m="$first_n" \
      'BEGIN { printf "BENCH session_callgrind n%s_ir_per_frame_vs_n%s %.3f x\n", n, m, a / b }'
    awk -v a="$other_per_frame" -v b="$first_other" -v n="$n" -v m="$first_n" \
      'BEGIN { printf "BENCH session_callgrind n%s_other_ir_per_frame_vs_n%s %.3f x\n", n, m, a / b }'
  fi
done
[ "${KEEP:-0}" = 1 ] && echo "session_callgrind: files kept in $OUT" >&2
exit $status
