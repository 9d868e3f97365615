#!/usr/bin/env bash
# Sets up a fresh machine and runs every test from a clean build: the suite
# under ThreadSanitizer (threaded tests), under AddressSanitizer with
# UndefinedBehaviorSanitizer, cross-built for Windows and run under wine, and
# in a normal release build (last, so its summary ends the output).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh --test
# The browser test's npm packages (puppeteer-core, from the lockfile; no
# browser is downloaded: the test drives the system's chromium). Once, and
# again only when the lockfile changes.
web=tests/web
if command -v npm > /dev/null && ! [ "$web/node_modules/.ci-stamp" -nt "$web/package-lock.json" ]; then
  (cd "$web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error && touch node_modules/.ci-stamp)
fi
# JACK keeps a machine-wide registry of eight server slots in /dev/shm and
# frees a slot only when a server of the same name starts again. The tests
# start servers under unique names, so servers that were killed (a test
# stopped by its timeout, a run interrupted) would fill the registry for
# good and every JACK test after them would fail with "Too many servers
# already active". With no JACK server running, nothing in it is live.
if ! pgrep -x 'jackd|jackdmp' > /dev/null; then
  rm -rf /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_sem.* /dev/shm/jack_db-* \
    /dev/shm/jack_tarvo-* 2> /dev/null || true
fi
out=${TARVO_TEST_DIR:-$root/build-test}
rm -rf "$out"
jobs=${TARVO_JOBS:-2}

step() { printf '\n=== %s ===\n' "$*"; }

step "ThreadSanitizer build (threaded tests)"
cmake -S . -B "$out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=thread -DTARVO_BENCH=OFF > /dev/null
cmake --build "$out/tsan" -j "$jobs" > "$out/tsan-build.log" 2>&1 || { tail -50 "$out/tsan-build.log"; exit 1; }
(cd "$out/tsan" && ctest --output-on-failure -j "$jobs" -L threaded)

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B "$out/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=address,undefined -DTARVO_BENCH=OFF > /dev/null
cmake --build "$out/asan" -j "$jobs" > "$out/asan-build.log" 2>&1 || { tail -50 "$out/asan-build.log"; exit 1; }
(cd "$out/asan" && ctest --output-on-failure -j "$jobs")

step "Windows build (cross-compiled, tests under wine)"
# The same sources as tarvo_x64.dll with the suite minus the device tests; the
# build gets its own wine prefix (see cmake/mingw-w64.cmake).
win_start=$SECONDS
cmake -S . -B "$out/windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release -DTARVO_BENCH=OFF > /dev/null
cmake --build "$out/windows" -j "$jobs" > "$out/windows-build.log" 2>&1 || { tail -50 "$out/windows-build.log"; exit 1; }
# Two wine processes starting together on a fresh prefix can race in
# creating it (a test then fails before it starts): create it first, alone,
# and let its server exit. (A persistent server would keep wine's own
# services alive holding ctest's output pipes, and ctest would never end.)
wenv=(env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= WINEPREFIX="$out/windows/wineprefix" DISPLAY=)
"${wenv[@]}" wineboot -i > /dev/null 2>&1 || true
timeout 60 "${wenv[@]}" wineserver -w > /dev/null 2>&1 || true
(cd "$out/windows" && ctest --output-on-failure -j "$jobs")
echo "Windows build and tests: $((SECONDS - win_start)) s"

step "Release build"
cmake -S . -B "$out/release" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$out/release" -j "$jobs" > "$out/release-build.log" 2>&1 || { tail -50 "$out/release-build.log"; exit 1; }
(cd "$out/release" && ctest --output-on-failure -j "$jobs")
