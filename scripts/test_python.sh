#!/usr/bin/env bash
# Runs the tests whose behaviour depends on the Python version under another
# Python than scripts/test.sh's: the type stub and typed use against the
# runtime (tests/test_typing.py; type checkers give dataclass-like classes
# members that depend on the Python they check for), the records' protocol
# (tests/test_record_facility.py: construction, the frozen guard, the record
# facility's declarations and copy.replace), threads (the engine's,
# tests/test_engine_threads.py, and the calls that keep the GIL and let
# other threads run, tests/test_threads_yield.py) and the interpreter's exit
# (tests/test_exit.py).
#
#   scripts/test_python.sh PYTHON
#
# One build: the package is installed, with warnings as errors, into a
# virtual environment of that Python's own, build/venv-X.Y (scripts/venv.sh
# with ORVANTA_VENV), from a build folder of its own, build/test-wheel-X.Y, so
# neither ever replaces what scripts/test.sh and scripts/dev.sh keep in
# build/venv. .ci/run calls it with Python 3.13 when the machine has one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
start=$SECONDS
if [[ $# -ne 1 ]]; then
  echo "usage: scripts/test_python.sh PYTHON" >&2
  exit 2
fi
export PYTHON=$1
version=$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
export ORVANTA_VENV=build/venv-$version

source scripts/venv.sh

echo "== install (Python $version)"
"$py" -m pip install --quiet --disable-pip-version-check --no-build-isolation \
  --config-settings=build-dir="build/test-wheel-$version" --config-settings=cmake.define.ORVANTA_WERROR=ON ".[test]"

tests=()
for name in test_typing.py test_record_facility.py test_engine_threads.py test_threads_yield.py test_exit.py; do
  if [[ -f "tests/$name" ]]; then tests+=("$root/tests/$name"); fi
done
echo "== pytest (Python $version):" "${tests[@]#"$root/"}"
(cd "$root/tests" && "$py" -m pytest -q -p no:cacheprovider "${tests[@]}")

echo "== Python $version tests passed in $((SECONDS - start)) s"
