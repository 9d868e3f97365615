#!/usr/bin/env bash
# The main job: sets up a fresh machine, builds the library, the examples and
# tarvo-host, and renders the first example session (a loop recorded,
# overdubbed, undone and redone) to build/first-loop.wav, printing the
# timeline of what the engine reports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF > /dev/null
cmake --build build -j 2 > build/build.log 2>&1 || { tail -50 build/build.log; exit 1; }
build/host/tarvo-host render host/sessions/first-loop.tsn -o build/first-loop.wav --loops build/first-loop
