#!/usr/bin/env bash
# Builds the page server's fuzz targets (requests, TIFF conversion) with clang's libFuzzer in build-fuzz and
# runs each for a bounded number of inputs. Usage: scripts/fuzz-server.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200000}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELUMO_WASM_DIR="${VELUMO_WASM_DIR:-$PWD/build-wasm/wasm}" >/dev/null
cmake --build build-fuzz --target host_fuzz_request host_fuzz_tiff
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
mkdir "$corpus/request" "$corpus/tiff"
# Crashing or slow inputs are kept in build-fuzz, out of the sources.
build-fuzz/host/tests/host_fuzz_request -runs="$runs" -max_len=8192 -artifact_prefix=build-fuzz/request- \
  "$corpus/request" host/tests/fuzz_request_seeds
build-fuzz/host/tests/host_fuzz_tiff -runs="$runs" -max_len=4096 -artifact_prefix=build-fuzz/tiff- \
  "$corpus/tiff" host/tests/fuzz_tiff_seeds
