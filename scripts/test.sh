#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test twice: once in the normal
# build and once in the AddressSanitizer + UndefinedBehaviorSanitizer build. Then the
# fuzz targets, in a clang build of their own, each for a bounded number of inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

scripts/build.sh build -DORVEX_BUILD_TESTS=ON
ctest --test-dir build --output-on-failure -j "$jobs"

scripts/build.sh build-asan -DORVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DORVEX_BUILD_TESTS=ON
ctest --test-dir build-asan --output-on-failure -j "$jobs"

scripts/fuzz.sh build
ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
