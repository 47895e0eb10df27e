#!/usr/bin/env bash
# The station on the TNC link, measured against the host-mode TNC emulator
# at 9600 baud (10 bits a byte):
#  1. idle polling for 30 s: exchanges per second (frame counters of the
#     emulator's STATUS), against the most the line allows for the bytes
#     each exchange takes, and the station's CPU share (/proc/PID/stat);
#  2. an exact search over 32,767 records (database built first by
#     tnc_link_bench): from the moment the emulator has handed the user's
#     line to the station (the last byte of its G answer on the line) to the
#     last byte of the answer, and to the prompt after it (emulator log).
# With baud 0 the emulator does not pace the line (a pty as fast as it
# goes): only the idle polling is measured, against no line limit.
# Usage: bench/tnc_link.sh [build dir] [idle seconds] [baud]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${QUOR_BUILD_DIR:-$root/build}}"
build="$(cd "$build" && pwd)"
idle="${2:-30}"
baud="${3:-9600}"
for program in quordata quortnc tnc_link_bench; do
  [ -x "$build/$program" ] || { echo "tnc_link: $build/$program is not built" >&2; exit 1; }
done
command -v tmux >/dev/null || { echo "tnc_link: tmux is needed" >&2; exit 1; }

scratch="$(mktemp -d)"
socket="quorlink-$$"
emulator=""
cleanup() {
  tmux -f /dev/null -L "$socket" send-keys -t link C-F3 >/dev/null 2>&1 || true
  sleep 0.5
  tmux -f /dev/null -L "$socket" kill-server >/dev/null 2>&1 || true
  [ -n "$emulator" ] && kill "$emulator" 2>/dev/null && wait "$emulator" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/B"
printf '%s\r\n' "A" "Y" "Y" "4 ; channels" 'B:\ ; backups' '.\ ; journal' "0" "1" "1 $scratch/ttyTNC" '$3F8' "9600" \
  "20 ; TNC time-out, 1 s" "I" "1 ./print.log" "/" "/" > "$scratch/QUORDATA.CFG"
"$build/tnc_link_bench" "$scratch" 32767 >/dev/null

"$build/quortnc" --baud "$baud" --channels 8 --control 0 --log "$scratch/emulator.log" \
  "$scratch/ttyTNC" > "$scratch/emulator.out" &
emulator=$!
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/^quortnc: control port \([0-9]*\)$/\1/p' "$scratch/emulator.out")"
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "tnc_link: the emulator did not start" >&2; exit 1; }
exec 3<>"/dev/tcp/127.0.0.1/$port"
control() { printf '%s\n' "$1" >&3; local reply; read -r reply <&3; printf '%s\n' "$reply"; }
figure() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$2"; }

tmux -f /dev/null -L "$socket" new-session -d -x 80 -y 25 -s link \
  "cd $scratch && TERM=xterm exec $build/quordata"
for _ in $(seq 1 600); do
  tmux -f /dev/null -L "$socket" capture-pane -p -t link 2>/dev/null |
    grep -q "QUOR/Data callsign is now" && break
  sleep 0.05
done
pid="$(tmux -f /dev/null -L "$socket" display-message -p -t link '#{pane_pid}')"
ticks="$(getconf CLK_TCK)"
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
sleep 2  # the first status refresh

before="$(control STATUS)"; cpu0="$(cpu)"; t0="$(date +%s.%N)"
sleep "$idle"
after="$(control STATUS)"; cpu1="$(cpu)"; t1="$(date +%s.%N)"
awk -v a0="$(figure answers "$before")" -v a1="$(figure answers "$after")" \
    -v f0="$(figure frames "$before")" -v f1="$(figure frames "$after")" \
    -v r0="$(figure rx "$before")" -v r1="$(figure rx "$after")" \
    -v x0="$(figure tx "$before")" -v x1="$(figure tx "$after")" \
    -v c0="$cpu0" -v c1="$cpu1" -v hz="$ticks" -v s="$t0" -v e="$t1" -v baud="$baud" 'BEGIN {
  wall = e - s; n = a1 - a0; bytes = (r1 - r0) + (x1 - x0);
  per = bytes / n; limit = baud / 10 / per;
  if (baud > 0) printf "idle polling, %d baud, 5 channels (0..4), %.1f s:\n", baud, wall
  else printf "idle polling, unpaced pty, 5 channels (0..4), %.1f s:\n", wall
  printf "  %d frames from the station, %d answers, %d + %d bytes\n", f1 - f0, n, r1 - r0, x1 - x0
  if (baud > 0)
    printf "  %.1f exchanges/s; %.2f bytes each way together per exchange; the line allows %.1f/s: %.0f%% of it\n",
           n / wall, per, limit, 100 * (n / wall) / limit
  else printf "  %.1f exchanges/s; %.2f bytes each way together per exchange\n", n / wall, per
  printf "  station CPU: %.3f s in %.1f s = %.2f%% of one core\n", (c1 - c0) / hz, wall, 100 * (c1 - c0) / hz / wall }'

[ "$baud" = 0 ] && exit 0
# Searches: one hit, then ten.
[ "$(control "CONNECT 1 BENCH")" = "OK" ] || { echo "tnc_link: CONNECT failed" >&2; exit 1; }
sleep 2
control "READ 1" >/dev/null
to_ms() { awk -F'[:. ]' '{ print (($1 * 60 + $2) * 60 + $3) * 1000 + $4 }'; }
for search in "/1,REC12345" "/4,N1234"; do
  mark="$(wc -l < "$scratch/emulator.log")"
  [ "$(control "SEND 1 $search")" = "OK" ] || { echo "tnc_link: SEND failed" >&2; exit 1; }
  reply=""
  for _ in $(seq 1 600); do
    reply="$reply$(control "READ 1" | cut -c4-)"
    [ "${reply: -1}" = ">" ] && break
    sleep 0.1
  done
  sleep 0.2
  tail -n +"$((mark + 1))" "$scratch/emulator.log" > "$scratch/search.log"
  delivered="$(grep -m1 'line delivered to the station on channel 1' "$scratch/search.log" | cut -c1-12 | to_ms)"
  answered="$(grep 'information on channel 1,' "$scratch/search.log" | grep -v ', 1 bytes: >$' | tail -1 | cut -c1-12 | to_ms)"
  prompted="$(grep 'information on channel 1, 1 bytes: >$' "$scratch/search.log" | tail -1 | cut -c1-12 | to_ms)"
  frames="$(grep -c 'information on channel 1,' "$scratch/search.log")"
  bytes="$(grep 'information on channel 1,' "$scratch/search.log" | sed -n 's/.*, \([0-9]*\) bytes:.*/\1/p' | paste -sd+ | bc)"
  hits="$(grep -o '[0-9]* hits' <<<"$reply" | head -1)"
  echo "exact search $search over 32767 records ($hits): last byte of the answer $((answered - delivered)) ms after the line was handed over, prompt at $((prompted - delivered)) ms; $frames frames, $bytes bytes from the station"
done
