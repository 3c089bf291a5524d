#!/usr/bin/env bash
# Installs everything the tests need, lints (tools/lint.sh), then runs every test: the C++ unit tests (ctest)
# and the Python tests (pytest) against the installed package, the core's unit tests again with Clang and
# for aarch64 under emulation (tools/test-cross.sh); then the whole suite again in a second environment with
# the newest versions that pyproject.toml allows (tools/test-newest.sh).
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

# Lint (ruff, mypy, clang-format) with the pinned tools.
python3 -m pip install -q -c constraints.txt ruff mypy clang-format
bash tools/lint.sh

# C++ unit tests.
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORQ_BUILD_TESTS=ON \
      -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build build/ci -j "$(nproc)"
ctest --test-dir build/ci --output-on-failure
# The core with Clang, on plain arrays, and cross-built for aarch64 and run under qemu.
bash tools/test-cross.sh

# A throw-away PostgreSQL cluster on 127.0.0.1 for the second run of the database tests.
if ! ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq postgresql >/dev/null
fi
pg_bin=$(dirname "$(ls -d /usr/lib/postgresql/*/bin/initdb | sort -V | tail -n 1)")
pg_dir=$(mktemp -d)
# The server refuses to run as root: as root, the cluster belongs to the postgres system user.
if [ "$(id -u)" = 0 ]; then
  id postgres >/dev/null 2>&1 || useradd --system --no-create-home postgres
  chown postgres "$pg_dir"
  as_pg() { (cd "$pg_dir" && runuser -u postgres -- "$@"); }
else
  as_pg() { (cd "$pg_dir" && "$@"); }
fi
pg_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
pg_password=$(python3 -c 'import secrets; print(secrets.token_hex(16))')
as_pg sh -c "umask 077; echo '$pg_password' > '$pg_dir/pwfile'"
as_pg "$pg_bin/initdb" -D "$pg_dir/data" -U vorq --pwfile="$pg_dir/pwfile" --auth=scram-sha-256 >/dev/null
stop_postgresql() {
  as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$pg_dir"
}
trap stop_postgresql EXIT
as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -c port=$pg_port -c unix_socket_directories='$pg_dir'" start >/dev/null
postgresql_dsn="postgresql+psycopg://vorq:$pg_password@127.0.0.1:$pg_port/postgres"

# Python tests, run from outside the source tree so that they import the installed package.
cd build
python3 -m pytest -q --rootdir="$root" -c "$root/pyproject.toml" "$root/tests" "$@"
# The database tests again, on PostgreSQL.
VORQ_DSN="$postgresql_dsn" python3 -m pytest -q --rootdir="$root" -c "$root/pyproject.toml" "$root/tests/db" "$@"
# The whole suite again, with the newest versions of the dependencies that the package allows.
bash "$root/tools/test-newest.sh" "$@"
