#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a C host against it,
# once through pkg-config and once through find_package(tarvo).
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" > /dev/null
cmp "$(dirname "$0")/../../LICENSE" "$tmp/prefix/share/doc/tarvo/LICENSE"
export PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig:$tmp/prefix/lib/x86_64-linux-gnu/pkgconfig"
cc -std=c99 -Wall -Werror "$src" $(pkg-config --cflags --libs tarvo) -lm -o "$tmp/host_pc"
LD_LIBRARY_PATH="$(pkg-config --variable=libdir tarvo)" "$tmp/host_pc" | grep -q "interface version 5"

mkdir -p "$tmp/proj"
cp "$src" "$tmp/proj/host.c"
cat > "$tmp/proj/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(hosttest C)
find_package(tarvo REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE tarvo::tarvo m)
CM
cmake -S "$tmp/proj" -B "$tmp/proj/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" > /dev/null
cmake --build "$tmp/proj/build" > /dev/null
"$tmp/proj/build/host" | grep -q "interface version 5"
echo "installed tree usable through pkg-config and find_package"
