#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz (bound-call arguments, image decoders) and runs each
# for a fixed number of inputs. Usage: scripts/fuzz.sh [runs]   (default 200000 each)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200000}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELUMO_WASM_DIR="$PWD/build-wasm/wasm" >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target host_fuzz_args cli_fuzz_decode

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/args" "$work/decode"
printf '["a","b"]' >"$work/args/args"
printf '["/out","","x.jpg","aGVsbG8="]' >"$work/args/save"
printf 'img10 img2' >"$work/args/names"
printf 'aGVsbG8=' >"$work/args/b64"

echo "== bound-call arguments ($runs inputs)"
build-fuzz/host/tests/host_fuzz_args -runs="$runs" -max_len=4096 "$work/args"
echo "== image decoders ($runs inputs)"
build-fuzz/cli/cli_fuzz_decode -runs="$runs" -max_len=65536 "$work/decode" cli/tests/fuzz-seeds
