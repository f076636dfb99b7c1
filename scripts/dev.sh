#!/usr/bin/env bash
# Developer build: compiles the extension into build/<name> and stages an
# importable package there, without installing anything, in the build and
# test environment of scripts/test.sh (build/venv, made when missing; see
# scripts/venv.sh).
#   scripts/dev.sh <name> [--asan]
#   PYTHONPATH=build/<name>/stage build/venv/bin/python -m pytest tests
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-dev}
extra=()
if [[ "${2:-}" == "--asan" ]]; then extra+=(-DORVANTA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo); fi
stage="build/$name/stage"
# The previous stage goes first: after a failed build there is none, and the
# tests stop on a PYTHONPATH that names nothing (tests/conftest.py) instead
# of testing the previous build.
rm -rf "$stage"
source scripts/venv.sh
configure "build/$name" -DCMAKE_BUILD_TYPE=Release "${extra[@]}"
# The build's own status, not grep's (which fails when every line is progress).
cmake --build "build/$name" -j "$(nproc)" | { grep -v '^\[' || true; }
mkdir -p "$stage"
cp -r python/orvanta "$stage/"
cp "build/$name"/_core*.so "$stage/orvanta/"
# The type stubs (none in a sanitizer build).
for stub in _core.pyi config.pyi; do
  if [[ -f "build/$name/$stub" ]]; then cp "build/$name/$stub" "$stage/orvanta/"; fi
done
echo "PYTHONPATH=$(pwd)/$stage"
