#!/usr/bin/env bash
# Developer build: compiles the extension into build/<name> and stages an
# importable package there, without installing anything.
#   scripts/dev.sh <name> [--asan]
#   PYTHONPATH=build/<name>/stage python3 -m pytest tests
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-dev}
extra=()
if [[ "${2:-}" == "--asan" ]]; then extra+=(-DORVANTA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo); fi
cmake -S . -B "build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release "${extra[@]}" >/dev/null
cmake --build "build/$name" -j "$(nproc)" | grep -v '^\[' || true
stage="build/$name/stage"
rm -rf "$stage" && mkdir -p "$stage"
cp -r python/orvanta "$stage/"
cp "build/$name"/_core*.so "$stage/orvanta/"
# The type stub (none in a sanitizer build).
if [[ -f "build/$name/_core.pyi" ]]; then cp "build/$name/_core.pyi" "$stage/orvanta/"; fi
echo "PYTHONPATH=$(pwd)/$stage"
