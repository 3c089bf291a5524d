#!/usr/bin/env bash
# Lint, as CI runs it (tools/test.sh calls this first): ruff on the Python code, mypy --strict on
# the segment trees, the kernels' Python callers, the pipelines and the datasets, and clang-format
# on cpp/, checked, not applied (`clang-format -i` on the files it names applies it). The tools are
# those pinned in constraints.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
python3 -m ruff check src tests benchmarks tools
python3 -m mypy
find cpp \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z | xargs -0 clang-format --dry-run --Werror
echo "lint: ruff, mypy and clang-format clean"
