#!/usr/bin/env bash
# Builds the page server's request fuzz target with clang (libFuzzer) in build-fuzz and runs it for a bounded
# number of inputs. Usage: scripts/fuzz-request.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200000}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELUMO_WASM_DIR="${VELUMO_WASM_DIR:-$PWD/build-wasm/wasm}" >/dev/null
cmake --build build-fuzz --target host_fuzz_request
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
build-fuzz/host/tests/host_fuzz_request -runs="$runs" -max_len=8192 "$corpus" host/tests/fuzz_request_seeds
