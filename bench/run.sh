#!/usr/bin/env bash
# Runs the engine benchmark and the TNC link measurement (both built by
# `make`) and prints their figures, each step named as it starts.
# Extra arguments go to engine_bench (e.g. --n 10000 --stack 33; --long adds
# the 1,000,000-entry size, several minutes more).
# QUOR_BUILD_DIR names another build directory than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${QUOR_BUILD_DIR:-build}
bin=$dir/engine_bench
if [ ! -x "$bin" ]; then
  echo "$bin is missing: run make first" >&2
  exit 1
fi
echo "Engine against SQLite (progress on standard error):"
"$bin" "$@"
echo "TNC link: 30 s of idle polling, then exact searches over 32,767 records:"
bash bench/tnc_link.sh "$dir"
