# The build and test environment of scripts/test.sh and scripts/dev.sh,
# sourced by both from the repository root (under `set -euo pipefail`).
#
# A virtual environment of its own, build/venv, made from $PYTHON (else
# python3.11, else python3) and reused when present, so any Python 3.11 or
# newer works, also a system Python that refuses pip installs; the build and
# test tools (nanobind, scikit-build-core, cmake, ninja, pytest, hypothesis,
# mypy) are installed into it. Afterwards $py is its interpreter and its bin/
# comes first on PATH, so cmake and ninja are its own.
#
# $ORVANTA_VENV names another folder for it (absolute, or relative to the
# repository root), so environments of several Pythons live side by side: the one
# folder is made again whenever it was made from another interpreter, which
# would otherwise throw away one Python's environment for the other's at
# every switch (`PYTHON=python3.13 ORVANTA_VENV=build/venv-3.13 scripts/dev.sh
# dev313`; scripts/test_python.sh keeps build/venv-X.Y this way).
#
# configure DIR ARGS...: `cmake -S . -B DIR -G Ninja ARGS...` with the
# environment's interpreter and nanobind passed explicitly. A build folder
# that this function has not configured successfully with this very
# interpreter (a run with another Python, build/venv made again from another
# one, a configure that failed) is configured afresh (`cmake --fresh`, hence
# CMake 3.24 or newer): CMake keeps the first interpreter's headers and
# nanobind in its cache otherwise.

base=${PYTHON:-}
if [[ -z "$base" ]]; then
  if command -v python3.11 >/dev/null 2>&1; then base=python3.11; else base=python3; fi
fi
if ! "$base" -c 'import sys; sys.exit(sys.version_info < (3, 11))' 2>/dev/null; then
  echo "error: $base is not Python 3.11 or newer (set PYTHON to one)" >&2
  exit 1
fi
base_exe=$("$base" -c 'import sys; print(sys.executable)')

venv=${ORVANTA_VENV:-build/venv}
if [[ "$venv" != /* ]]; then venv=$(pwd)/$venv; fi
py=$venv/bin/python
stamp=$venv/.made-from

make_venv() {
  rm -rf "$venv"
  if "$base" -c 'import ensurepip, venv' 2>/dev/null; then
    "$base" -m venv "$venv"
    return
  fi
  # No ensurepip (Debian without python3-venv): an empty environment, then
  # pip put into it by the base Python's own pip.
  if "$base" -c 'import venv' 2>/dev/null && "$base" -m pip --version >/dev/null 2>&1 \
     && "$base" -m venv --without-pip "$venv" \
     && "$base" -m pip --python "$py" install --quiet pip; then
    return
  fi
  rm -rf "$venv"
  echo "error: $base cannot make a virtual environment with pip in it;" \
       "install the venv module (Debian: apt-get install python3-venv)" >&2
  exit 1
}

echo "== virtual environment ($venv)"
if [[ ! -x "$py" || "$(cat "$stamp" 2>/dev/null)" != "$base_exe" ]] \
   || ! "$py" -m pip --version >/dev/null 2>&1; then
  make_venv
  echo "$base_exe" > "$stamp"
fi
export PATH="$venv/bin:$PATH"
"$py" -m pip install --quiet --disable-pip-version-check "nanobind>=3.0" "scikit-build-core>=0.10" \
  "cmake>=3.24" ninja pytest hypothesis mypy

configure() {
  local dir=$1
  shift
  local made_with
  made_with="$py, made from $base_exe, Python $("$py" -c 'import platform; print(platform.python_version())')"
  local fresh=()
  if [[ -f "$dir/CMakeCache.txt" && "$(cat "$dir/.configured-with" 2>/dev/null)" != "$made_with" ]]; then
    fresh=(--fresh)
  fi
  rm -f "$dir/.configured-with"
  cmake "${fresh[@]}" -S . -B "$dir" -G Ninja -DPython_EXECUTABLE="$py" \
        -Dnanobind_ROOT="$("$py" -m nanobind --cmake_dir)" "$@" >/dev/null
  echo "$made_with" > "$dir/.configured-with"
}
