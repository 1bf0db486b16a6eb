#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a fuzz target once over every seed of a corpus folder (no fuzzing).
#   run_seeds.sh TARGET CORPUS_DIR
set -eu
target=$1
corpus=$2
set -- "$corpus"/*
[ -e "$1" ] || { echo "no seeds in $corpus" >&2; exit 1; }
exec "$target" -runs=1 "$@"
