#!/usr/bin/env bash
# Installs everything the tests need, then runs every test: the C++ unit tests (ctest)
# and the Python tests (pytest) against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# System tools from Debian: GoogleTest for the C++ unit tests.
if [ ! -f /usr/include/gtest/gtest.h ]; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgtest-dev >/dev/null
fi

# Python build tools and the package with its test extras, from the pinned set.
python3 -m pip install -q -c constraints.txt scikit-build-core pybind11 cmake ninja
python3 -m pip install -q -c constraints.txt --no-build-isolation ".[test,expectations,postgresql]"

# C++ unit tests.
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORQ_BUILD_TESTS=ON \
      -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build build/ci -j "$(nproc)"
ctest --test-dir build/ci --output-on-failure

# Python tests, run from outside the source tree so that they import the installed package.
cd build
python3 -m pytest -q --rootdir="$root" -c "$root/pyproject.toml" "$root/tests" "$@"
