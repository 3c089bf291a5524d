#!/usr/bin/env bash
# The second test environment: the package installed from pyproject.toml alone, with the newest versions
# of its dependencies that it allows, on the newest Python the machine has, then the whole suite against
# it, so that every declared range is a tested range. Great Expectations is left out: its releases that
# the package allows need NumPy 1, and its tests skip.
# tools/test.sh runs this after the main pass; arguments are handed to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
env_dir="$root/build/newest"

# The newest Python that pyenv holds, else the system's.
base_python=$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.*/bin/python3 2>/dev/null | sort -V | tail -n 1 || true)
base_python=${base_python:-python3}

rm -rf "$env_dir"
"$base_python" -m venv "$env_dir"
python="$env_dir/bin/python"
# No constraints: the build requirements and the dependencies are the newest that pyproject.toml allows.
"$python" -m pip install -q "$root[test]"
"$python" -c 'import sys, numpy, pandas, scipy, sklearn, sqlalchemy, xgboost
print("Newest allowed versions: Python %s, numpy %s, pandas %s, scipy %s, scikit-learn %s, SQLAlchemy %s, "
      "xgboost %s" % (sys.version.split()[0], numpy.__version__, pandas.__version__, scipy.__version__,
                      sklearn.__version__, sqlalchemy.__version__, xgboost.__version__))'

# The test files dealt out to up to four pytest runs at once, the scans' first (they take most of the
# time), each part's largest first; each run imports the installed package from outside the source tree,
# as the main pass does. The README's first command installs the pinned set of constraints.txt, made for
# the main pass's Python: the main pass runs it.
largest_first() {
  find "$@" -name 'test_*.py' ! -name test_readme.py -printf '%s %p\n' | sort -k1,1nr -k2 | cut -d' ' -f2-
}
mapfile -t files < <(largest_first tests/scans
                     largest_first tests -path tests/scans -prune -o)
cores=$(nproc)
runs=$((cores < 4 ? cores : 4))
run_group() {
  local group=$1 paths=() i
  shift
  for i in "${!files[@]}"; do
    if ((i % runs == group)); then paths+=("$root/${files[i]}"); fi
  done
  "$python" -m pytest -q -p no:cacheprovider --rootdir="$root" -c "$root/pyproject.toml" "${paths[@]}" "$@"
}
cd "$env_dir"
pids=()
for group in $(seq 0 $((runs - 1))); do
  run_group "$group" "$@" >"$env_dir/pytest-$group.log" 2>&1 &
  pids+=($!)
done
status=0
for group in "${!pids[@]}"; do
  wait "${pids[group]}" || status=1
  cat "$env_dir/pytest-$group.log"
done
exit "$status"
