#!/usr/bin/env bash
# make demo: runs the station in ./demo/run on the embedded default
# configuration (automatic start-up, no TNC). The folder keeps its
# database, journal and backups between runs; delete it to start afresh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
station="${QUOR_BUILD_DIR:-$root/build}/quordata"
run="$root/demo/run"
if [ ! -x "$station" ]; then
  echo "demo: $station is not built; run make first." >&2
  exit 1
fi
mkdir -p "$run/A" "$run/B"
if [ ! -f "$run/QUORDATA.CFG" ]; then
  cp "$root/demo/QUORDATA.CFG" "$run/QUORDATA.CFG"
fi
cd "$run"
echo "QUOR/Data demo in $run: type commands at the bottom line; CTRL-F3 ends the station."
sleep 1
set +e
"$station"
code=$?
set -e
echo "QUOR/Data ended with exit code $code."
exit "$code"
