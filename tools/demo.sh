#!/usr/bin/env bash
# make demo: the station in ./demo/run with the host-mode TNC emulator on
# its serial link. The emulator (quortnc) gets two scripted callers that
# connect, enter records, search and log off, and a loopback telnet port
# where anyone can be a radio user. The emulator stops when the station
# ends. The folder keeps its database, journal and backups between runs;
# delete it to start afresh. Its QUORDATA.CFG is refreshed from
# demo/QUORDATA.CFG on every run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUOR_BUILD_DIR:-$root/build}"
station="$build/quordata"
tnc="$build/quortnc"
run="$root/demo/run"
for program in "$station" "$tnc"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is not built; run make first." >&2
    exit 1
  fi
done
mkdir -p "$run/A" "$run/B"
cp "$root/demo/QUORDATA.CFG" "$run/QUORDATA.CFG"
cd "$run"

"$tnc" --baud 9600 --channels 8 --control "$run/quortnc.ctl" --telnet 0 --demo 2 \
  --log "$run/quortnc.log" "$run/ttyTNC" > "$run/quortnc.out" &
emulator=$!
web=""
trap 'kill "$emulator" $web 2>/dev/null; wait "$emulator" $web 2>/dev/null || true' EXIT
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/^quortnc: telnet port \([0-9]*\)$/\1/p' "$run/quortnc.out" 2>/dev/null)"
  [ -n "$port" ] && break
  kill -0 "$emulator" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "demo: the TNC emulator did not start; see $run/quortnc.log" >&2
  exit 1
fi
# The web view of the records (build/quorweb), on loopback only.
web_url=""
if [ -x "$build/quorweb" ]; then
  "$build/quorweb" --dir "$run" --port "${QUOR_WEB_PORT:-0}" > "$run/quorweb.out" 2>&1 &
  web=$!
  for _ in $(seq 1 100); do
    web_url="$(sed -n 's|^quorweb: serving .* at \(http://[^ ]*\).*|\1|p' "$run/quorweb.out" 2>/dev/null)"
    [ -n "$web_url" ] && break
    kill -0 "$web" 2>/dev/null || break
    sleep 0.05
  done
fi
echo "QUOR/Data demo in $run, with the TNC emulator on ./ttyTNC (log: quortnc.log)."
echo "Two scripted stations, DEMO1 and DEMO2, will call in and enter data."
echo "Be a radio user yourself from another terminal:  telnet 127.0.0.1 $port"
[ -n "$web_url" ] && echo "The records in a browser, live:  $web_url  (see quorweb.out)"
echo "Type commands at the bottom line; CTRL-F3 ends the station (and the emulator)."
sleep 3
set +e
"$station"
code=$?
set -e
echo "QUOR/Data ended with exit code $code."
exit "$code"
