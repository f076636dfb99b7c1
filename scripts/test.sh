#!/usr/bin/env bash
# Builds orvanta and runs every test: the pytest suite on the installed
# package, the C++-only test of the core, and the pytest suite again against
# an extension built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
py=${PYTHON:-python3}
jobs=$(nproc 2>/dev/null || echo 2)

echo "== install"
"$py" -m pip install --quiet --disable-pip-version-check "nanobind>=2.4" scikit-build-core cmake ninja pytest hypothesis
"$py" -m pip install --quiet --disable-pip-version-check ".[test]"

echo "== pytest"
(cd "$root/tests" && "$py" -m pytest -q -p no:cacheprovider "$root/tests")

echo "== C++ core test"
cmake -S . -B build/cpp -G Ninja -DORVANTA_PYTHON=OFF -DORVANTA_CPP_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/cpp -j "$jobs"
ctest --test-dir build/cpp --output-on-failure

echo "== pytest under AddressSanitizer + UndefinedBehaviorSanitizer"
nbdir=$("$py" -m nanobind --cmake_dir)
cmake -S . -B build/asan -G Ninja -DORVANTA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -Dnanobind_ROOT="$nbdir" -DPython_EXECUTABLE="$(command -v "$py")" >/dev/null
cmake --build build/asan -j "$jobs"
stage=build/asan/stage
rm -rf "$stage" && mkdir -p "$stage"
cp -r python/orvanta "$stage/"
cp build/asan/_core*.so "$stage/orvanta/"
asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
(cd "$root/tests" && \
  PYTHONPATH="$root/$stage" LD_PRELOAD="$asan:$ubsan" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ORVANTA_SANITIZED=1 "$py" -m pytest -q -p no:cacheprovider "$root/tests")
