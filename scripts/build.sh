#!/usr/bin/env bash
# Builds the WebAssembly engine (embedded by the host) and then the native tree. Usage: build.sh [native-build-dir] [cmake args…]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; shift || true
jobs=$(nproc)

# The Debian emscripten finds its acorn module only there.
export NODE_PATH=/usr/share/nodejs
if [ -f engine/wasm/CMakeLists.txt ]; then
  emcmake cmake -S . -B build-wasm -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELUMO_TESTS=OFF >/dev/null
  cmake --build build-wasm -j "$jobs"
fi
cmake -S . -B "$dir" -G Ninja -DVELUMO_WASM_DIR="$PWD/build-wasm/wasm" "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
