#!/usr/bin/env bash
# Builds orvanta and runs every test: the pytest suite on the installed
# package, the tour of examples/ under `python -OO`, the C++-only tests of
# the core, the C++-only tests again built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the pytest suite again against an
# extension built with both sanitizers. The C++ tests and the
# sanitizer builds keep assert() on; every build here treats warnings as
# errors.
#
# Everything is installed into a virtual environment of its own, build/venv,
# made from $PYTHON (else python3.11, else python3) and reused when present,
# so any Python 3.11 works, also a system Python that refuses pip installs
# (scripts/venv.sh, shared with scripts/dev.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS

source scripts/venv.sh

echo "== install"
# A build folder of its own, so that the warnings-as-errors setting never
# reaches the cache of a plain `pip install .`.
"$py" -m pip install --quiet --disable-pip-version-check --no-build-isolation \
  --config-settings=build-dir=build/test-wheel --config-settings=cmake.define.ORVANTA_WERROR=ON ".[test]"

echo "== pytest"
(cd "$root/tests" && "$py" -m pytest -q -p no:cacheprovider "$root/tests")

echo "== the tour under python -OO"
# Docstrings are gone there: nothing may need one to work (the script's own
# folder comes first on its path, so the installed package is the one run).
"$py" -OO examples/tour.py >/dev/null

echo "== C++ core test"
cmake -S . -B build/cpp -G Ninja -DORVANTA_PYTHON=OFF -DORVANTA_CPP_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
      -DORVANTA_WERROR=ON -DORVANTA_ASSERTS=ON >/dev/null
cmake --build build/cpp -j "$jobs"
ctest --test-dir build/cpp --output-on-failure

echo "== C++ core test under AddressSanitizer + UndefinedBehaviorSanitizer"
# Leaks are reported here (no interpreter to keep objects for good).
cmake -S . -B build/cpp-asan -G Ninja -DORVANTA_PYTHON=OFF -DORVANTA_CPP_TESTS=ON -DORVANTA_SANITIZE=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_WERROR=ON -DORVANTA_ASSERTS=ON >/dev/null
cmake --build build/cpp-asan -j "$jobs"
ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/cpp-asan --output-on-failure

echo "== pytest under AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/asan -DORVANTA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_WERROR=ON -DORVANTA_ASSERTS=ON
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

echo "== all tests passed in $((SECONDS - start)) s"
