#!/usr/bin/env bash
# Runs the engine benchmark and the TNC link measurement (both built by
# `make`) and prints their figures.
# Extra arguments go to engine_bench (e.g. --n 10000 --stack 33).
# QUOR_BUILD_DIR names another build directory than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${QUOR_BUILD_DIR:-build}
bin=$dir/engine_bench
if [ ! -x "$bin" ]; then
  echo "$bin is missing: run make first" >&2
  exit 1
fi
"$bin" "$@"
bash bench/tnc_link.sh "$dir"
