#!/usr/bin/env bash
# Runs the benchmarks of a build tree (configured with -DVELUMO_BENCH=ON) and prints the figures.
# Usage: benchmarks/run.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: benchmarks/run.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
wasm=${VELUMO_WASM_DIR:-$here/../build-wasm/wasm}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$build/benchmarks/velumo-bench" --benchmark_min_time=${VELUMO_BENCH_MIN_TIME:-0.5} \
  --benchmark_out="$out/native.json" --benchmark_out_format=json
if [ -f "$wasm/core.wasm" ]; then
  node "$here/wasm_chain.mjs" "$build/velumo-fixture" "$wasm" >"$out/wasm.json"
  node "$here/report.mjs" "$out/native.json" "$out/wasm.json"
else
  node "$here/report.mjs" "$out/native.json"
fi
# Host: "/file" and TIFF conversion ratios (benchmarks/host_file_bench.cpp).
if [ -x "$build/benchmarks/velumo-host-bench" ]; then
  "$build/benchmarks/velumo-host-bench"
fi
# Batch tool: whole item, peak memory, --jobs (benchmarks/crop_bench.cpp), then the peers side by side.
if [ -x "$build/benchmarks/velumo-crop-bench" ]; then
  "$build/benchmarks/velumo-crop-bench"
  node "$here/peers.mjs" "$build"
fi
# Document logic on a labelled set (benchmarks/document_measure.mjs); its failure must not stop the rest.
if [ -x "$build/cli/velumo-crop" ] && [ -x "$build/velumo-fixture" ]; then
  node "$here/document_measure.mjs" "$build" || echo "document_measure.mjs failed" >&2
fi
