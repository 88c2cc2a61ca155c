#!/usr/bin/env bash
# bench/sequence on two tiny frames, from an existing build: the script's last line must be the
# ratio "sequence vs loop: R.RRx" that scripts and the README take from it, whatever else it
# prints above.
#
#   bench_sequence_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
output=$("$1/bench/sequence" "$2" 2 64 48) || { echo "bench/sequence failed"; exit 1; }
echo "$output"
last=$(tail -n 1 <<<"$output")
if ! [[ $last =~ ^sequence\ vs\ loop:\ [0-9]+\.[0-9]{2}x$ ]]; then
  echo "the last line is not the ratio: $last"
  exit 1
fi
grep -q '^load before: ' <<<"$output" || { echo "no load line"; exit 1; }
