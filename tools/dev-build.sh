#!/usr/bin/env bash
# Development build: compiles the C++ core with its unit tests into build/dev and copies
# the extension into src/vorq/, so `PYTHONPATH=src python3 -m pytest` from the checkout uses this
# tree's code.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VORQ_BUILD_DIR:-build/dev}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORQ_BUILD_TESTS=ON -DVORQ_INPLACE=ON \
      -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
