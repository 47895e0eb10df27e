#!/usr/bin/env bash
# Answers over the simulated 1200-baud radio channel: two soft TNCs
# (direwolf) through quorrelay, quortnc carrying the station's channels over
# the first one's AGW port, and one radio user on the second one's AGW port.
# Over a database of 32,767 records (built by tnc_link_bench) the user sends
# exact searches; for each: the answer's bytes, the airtime of each side
# (from quorrelay's transmissions), the time from the user's line leaving to
# the last byte of the answer, and their ratios to the payload time (the
# answer's bytes alone at 1200 baud, 8 bits a byte). Then the time a short
# answer (USERS: one line and the prompt) takes to reach the
# user, against the airtime of both sides.
# Prints a note and succeeds when direwolf is not installed.
# Usage: bench/radio.sh [build dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/tools/radio_channel.sh"
build="${1:-${QUOR_BUILD_DIR:-$root/build}}"
build="$(cd "$build" && pwd)"
if ! command -v direwolf >/dev/null 2>&1; then
  echo "radio: direwolf is not installed; the radio row is left out"
  exit 0
fi
for program in quordata quortnc quorrelay tnc_link_bench; do
  [ -x "$build/$program" ] || { echo "radio: $build/$program is not built" >&2; exit 1; }
done
command -v tmux >/dev/null || { echo "radio: tmux is needed" >&2; exit 1; }

run="$(mktemp -d /tmp/quor_radio_bench.XXXXXX)"
socket="quorradiobench-$$"
pids=()
cleanup() {
  tmux -f /dev/null -L "$socket" send-keys -t station C-F3 >/dev/null 2>&1 || true
  sleep 0.5
  tmux -f /dev/null -L "$socket" kill-server >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT

port_a="$(free_port)"; port_b="$(free_port)"
cd "$run"
write_radio_channel "$run" "$port_a" "$port_b"
mkdir -p B
printf '%s\r\n' "A" "Y" "Y" "2 ; channels" 'B:\ ; backups' '.\ ; journal' "0" "1" "1 $run/ttyTNC" '$3F8' \
  "9600" "10 ; TNC time-out" "I" "1 ./print.log" "/" "/" > QUORDATA.CFG
"$build/tnc_link_bench" "$run" 32767 >/dev/null

start_radio_channel "$build" "$run"
"$build/quortnc" --channels 2 --call QUOR --agw "$port_a" ${QUOR_PACLEN:+--paclen "$QUOR_PACLEN"} --log tnc.log ttyTNC \
  > tnc.out 2>&1 & pids+=($!)
for _ in $(seq 100); do
  grep -q "callsign QUOR registered" tnc.log 2>/dev/null && break
  sleep 0.1
done
tmux -f /dev/null -L "$socket" new-session -d -x 80 -y 25 -s station \
  "cd $run && TERM=xterm exec $build/quordata"
for _ in $(seq 600); do
  tmux -f /dev/null -L "$socket" capture-pane -p -t station 2>/dev/null |
    grep -q "QUOR/Data callsign is now" && break
  sleep 0.05
done

python3 - "$port_b" "$run/relay.out" <<'PY'
import socket, struct, sys, time
port, relay = int(sys.argv[1]), sys.argv[2]

def frame(kind, frm, to, data=b""):
    return struct.pack("<B3xcxBx10s10sII", 0, kind.encode(), 0xF0, frm.encode(), to.encode(),
                       len(data), 0) + data

def airtime(since):
    """Airtime of each side in the relay's lines after byte offset since."""
    with open(relay, "rb") as f:
        f.seek(since)
        lines = f.read().decode("latin-1").splitlines()
    ms = {"A": 0, "B": 0, "nA": 0, "nB": 0}
    for line in lines:
        parts = line.split()
        if len(parts) == 3 and parts[0] in "AB" and parts[2] == "ms" and parts[1].isdigit():
            ms[parts[0]] += int(parts[1])
            ms["n" + parts[0]] += 1
    return ms

def relay_size():
    with open(relay, "rb") as f:
        return len(f.read())

class Caller:
    def __init__(self, call):
        self.call, self.buf, self.text, self.last = call, b"", b"", 0.0
        self.s = socket.create_connection(("127.0.0.1", port))
        self.s.send(frame("X", call, ""))
    def pump(self, done, wait=60):
        end = time.time() + wait
        self.s.settimeout(0.05)
        while time.time() < end:
            while len(self.buf) >= 36:
                n = struct.unpack("<I", self.buf[28:32])[0]
                if len(self.buf) < 36 + n:
                    break
                f, self.buf = self.buf[:36 + n], self.buf[36 + n:]
                if chr(f[4]) == "D":
                    self.text += f[36:]
                    self.last = time.time()
                if done(chr(f[4])):
                    return True
            try:
                got = self.s.recv(65536)
                if not got:
                    return False
                self.buf += got
            except socket.timeout:
                pass
        return False

user = Caller("N0AAA")
user.s.send(frame("C", user.call, "QUOR"))
if not user.pump(lambda k: user.text.endswith(b">"), 60):
    sys.exit("radio: the station did not answer the call")
time.sleep(2)  # the greeting's acknowledgement

def ask(line, settle=3.0):
    user.text = b""
    mark = relay_size()
    sent = time.time()
    user.s.send(frame("D", user.call, "QUOR", line.encode() + b"\r"))
    done = user.pump(lambda k: user.text.endswith(b">"), 90)
    took = user.last - sent
    time.sleep(settle)  # the last acknowledgement
    return done, took, airtime(mark)

for line in ("/4,N1234", "/1,REC12345"):
    done, took, air = ask(line)
    answer = len(user.text)
    payload = answer * 8 / 1200
    hits = user.text.decode("latin-1").split("search done at")[-1].split("hits")[0].split(",")[-1].strip()
    print(f"radio, exact search {line} over 32767 records ({hits} hits){'' if done else ' INCOMPLETE'}: "
          f"{answer} bytes of answer, payload {payload:.2f} s at 1200 baud")
    print(f"  station transmitting {air['A'] / 1000:.2f} s in {air['nA']} key-ups = "
          f"{air['A'] / 1000 / payload:.2f} x payload; "
          f"user transmitting {air['B'] / 1000:.2f} s in {air['nB']}; "
          f"user's line to last byte {took:.2f} s = {took / payload:.2f} x payload")

# A short answer, one line and the prompt: what the hold of the station's
# last line adds shows as the time beyond both sides' airtime.
done, took, air = ask("users")
print(f"radio, users ({len(user.text)} bytes of answer): user's line to the last byte {took:.2f} s; "
      f"airtime station {air['A'] / 1000:.2f} s, user {air['B'] / 1000:.2f} s")
user.s.send(frame("d", user.call, "QUOR"))
user.pump(lambda k: k == "d", 20)
PY
