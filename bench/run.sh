#!/usr/bin/env bash
# Runs the engine benchmark (built by `make`) and prints its table.
# Extra arguments go to engine_bench (e.g. --n 10000 --stack 33).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/engine_bench
if [ ! -x "$bin" ]; then
  echo "build/engine_bench is missing: run make first" >&2
  exit 1
fi
"$bin" "$@"
