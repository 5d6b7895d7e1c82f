#!/usr/bin/env bash
# Builds the host's fuzz target with clang (libFuzzer) in build-fuzz and runs it for a bounded number of inputs.
# Usage: host/tests/fuzz.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-20000}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-fuzz --target host_fuzz_args
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
printf '["a","b"]' >"$corpus/args"
printf 'img10 img2' >"$corpus/names"
printf 'aGVsbG8=' >"$corpus/b64"
build-fuzz/host/tests/host_fuzz_args -runs="$runs" -max_len=4096 "$corpus"
