#!/usr/bin/env bash
# The fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) in
# their own build tree, build-fuzz:
#   scripts/fuzz.sh build             builds every fuzz target and nothing else
#   scripts/fuzz.sh TARGET SECONDS    builds one and fuzzes it for SECONDS
# TARGET is the name of its file in tests/fuzz without ".cpp": smtp_session, pop3_session,
# mime_subject, cipher, key_value_files, mail_path, version4_file. A run keeps the inputs it finds in
# build-fuzz/fuzz-corpus/TARGET for the next; a crashing input is written beside that
# folder as TARGET-crash-*: once fixed, keep it in tests/fuzz/corpus/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { sed -n '2,9p' "$0" >&2; exit 2; }
[ $# -ge 1 ] || usage
scripts/deps.sh test

dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DORVEX_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
if [ "$1" = build ]; then
  exec ninja -C "$dir" orvex_fuzz_targets
fi

[ $# -eq 2 ] || usage
target=$1 seconds=$2
[ -f "tests/fuzz/$target.cpp" ] || { echo "no fuzz target: $target" >&2; usage; }
ninja -C "$dir" "fuzz_$target"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec tests/fuzz/run_target.sh "$dir/bin/fuzz_$target" "tests/fuzz/corpus/$target" "$dir/fuzz-corpus/$target" \
  -max_total_time="$seconds"
