#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh [DIR [extra cmake options...]]
# Developers' builds treat warnings as errors; the options given here may override that.
# With ORVEX_TARGETS set (space-separated), only those targets are built.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
cmake -S . -B "$dir" -G Ninja -DORVEX_WERROR=ON "$@" >/dev/null
# shellcheck disable=SC2086
ninja -C "$dir" ${ORVEX_TARGETS:-}
