#!/usr/bin/env bash
# Runs one fuzz target from its seed corpus:
#   run_target.sh [--fresh] BINARY SEEDS WORK [libFuzzer options...]
# Inputs that reach new code go to WORK (emptied first with --fresh), never to the seed
# corpus SEEDS in the repository. A crashing input is written beside WORK as
# WORK-crash-*; keep it as a regression case by copying it into SEEDS. SEEDS.dict, when
# there is one, lists tokens (commands, addresses) for libFuzzer to splice in.
set -euo pipefail
fresh=0
if [ "${1:-}" = --fresh ]; then fresh=1; shift; fi
binary=$1 seeds=$2 work=$3
shift 3
[ "$fresh" -eq 1 ] && rm -rf "$work"
mkdir -p "$work"
dict=()
[ -f "${seeds%/}.dict" ] && dict=(-dict="${seeds%/}.dict")
# Session inputs reach past a line of kMaxLine (4096) octets.
exec "$binary" -max_len=16384 -timeout=30 -artifact_prefix="$work-" "${dict[@]}" "$@" "$work" "$seeds"
