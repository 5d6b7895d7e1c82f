#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz (bound-call arguments, page-server requests, TIFF
# conversion, image decoders) and runs each for a fixed number of inputs.
# Usage: scripts/fuzz.sh [runs]   (default 200000 each; ./test runs a short round)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200000}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELUMO_WASM_DIR="${VELUMO_WASM_DIR:-$PWD/build-wasm/wasm}" >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target host_fuzz_args host_fuzz_request host_fuzz_tiff imageio_fuzz_decode

# New inputs go to a scratch corpus; the seeds in the source tree stay as they are. Crashing inputs are kept
# in build-fuzz.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/args" "$work/request" "$work/tiff" "$work/decode"
printf '["a","b"]' >"$work/args/args"
printf '["/out","","x.jpg","aGVsbG8="]' >"$work/args/save"
printf 'img10 img2' >"$work/args/names"
printf 'aGVsbG8=' >"$work/args/b64"

fuzz() {  # name binary max_len corpus [seeds]
  local name=$1 bin=$2 len=$3
  shift 3
  local log="$work/$name.log"
  echo "== $name ($runs inputs)"
  # The fuzzer's own report is long; it is shown whole only when the run fails.
  if ! "$bin" -runs="$runs" -max_len="$len" -artifact_prefix="build-fuzz/$name-" "$@" >"$log" 2>&1; then
    cat "$log"
    return 1
  fi
  grep -E '^Done [0-9]+ runs' "$log" || tail -1 "$log"
}
fuzz args build-fuzz/host/tests/host_fuzz_args 4096 "$work/args"
fuzz request build-fuzz/host/tests/host_fuzz_request 8192 "$work/request" host/tests/fuzz_request_seeds
fuzz tiff build-fuzz/host/tests/host_fuzz_tiff 4096 "$work/tiff" host/tests/fuzz_tiff_seeds
fuzz decode build-fuzz/imageio/imageio_fuzz_decode 65536 "$work/decode" imageio/tests/fuzz-seeds
