#!/usr/bin/env bash
# The C++ core and its unit tests beyond the GCC build on the compiler's vector types: built with Clang
# (on those vector types, then on the portability header's plain arrays), with GCC on the plain arrays,
# and cross-built for aarch64 and run under qemu-aarch64.
# Every build is warning-free (-Werror) and needs no Python. Called by tools/test.sh; each phase prints its
# wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

phase_started=0
phase() {
  phase_done
  phase_name=$1
  phase_started=$(date +%s)
  echo "== $phase_name"
}
phase_done() {
  if [ "$phase_started" != 0 ]; then echo "== $phase_name: $(($(date +%s) - phase_started)) s"; fi
}

# Debian's packages: Clang, the aarch64 cross compiler, qemu's user-mode emulator and GoogleTest's
# source (the Debian libgtest is built for x86-64 only, so the cross build compiles its own).
phase "tools"
missing=()
command -v clang++ >/dev/null || missing+=(clang)
command -v aarch64-linux-gnu-g++ >/dev/null || missing+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64 >/dev/null || missing+=(qemu-user)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
if [ ${#missing[@]} -gt 0 ]; then
  # Another installation holding the package manager's lock is waited for.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
fi

core_options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DVORQ_BUILD_TESTS=ON -DVORQ_BUILD_EXTENSION=OFF
              -DCMAKE_CXX_FLAGS=-Werror)

phase "clang: build"
CXX=clang++ cmake -S . -B build/ci-clang "${core_options[@]}" >/dev/null
cmake --build build/ci-clang -j "$jobs"
phase "clang: unit tests"
ctest --test-dir build/ci-clang -j "$jobs" --output-on-failure

phase "clang, plain arrays: build"
CXX=clang++ cmake -S . -B build/ci-clang-plain "${core_options[@]}" -DVORQ_PLAIN_VECTORS=ON >/dev/null
cmake --build build/ci-clang-plain -j "$jobs"
phase "clang, plain arrays: unit tests"
ctest --test-dir build/ci-clang-plain -j "$jobs" --output-on-failure

phase "gcc, plain arrays: build"
CXX=g++ cmake -S . -B build/ci-gcc-plain "${core_options[@]}" -DVORQ_PLAIN_VECTORS=ON >/dev/null
cmake --build build/ci-gcc-plain -j "$jobs"
phase "gcc, plain arrays: unit tests"
ctest --test-dir build/ci-gcc-plain -j "$jobs" --output-on-failure

toolchain="$root/cmake/aarch64-linux-gnu.cmake"
cross=build/ci-aarch64
phase "aarch64: GoogleTest"
cmake -S /usr/src/googletest -B "$cross/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$root/$cross/googletest-install" >/dev/null
cmake --build "$cross/googletest" -j "$jobs" >/dev/null
cmake --install "$cross/googletest" >/dev/null
phase "aarch64: build"
cmake -S . -B "$cross/core" "${core_options[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DGTest_DIR="$root/$cross/googletest-install/lib/cmake/GTest" >/dev/null
cmake --build "$cross/core" -j "$jobs"
phase "aarch64: unit tests under qemu-aarch64"
ctest --test-dir "$cross/core" -j "$jobs" --output-on-failure
phase_done
