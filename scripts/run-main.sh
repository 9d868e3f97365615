#!/usr/bin/env bash
# Sets up a fresh machine, builds the library and runs the example host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF > /dev/null
cmake --build build -j 2 > /dev/null
build/examples/minimal_host
