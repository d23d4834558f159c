#!/usr/bin/env bash
# Builds the firmware fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# makes seed inputs, and runs each target for a while. CI replays the seeds and the kept crash
# inputs instead (fuzz_replay_*).
#
#   run-fuzzers.sh [seconds per target (600)] [target...]   targets: cramfs gif png zip
#
# FUZZ_PARALLEL (default 2) targets run at once. Findings are left in build-fuzz/fuzz/findings;
# the script fails when there is any. Once its fault is mended, keep a finding in crashes/<target>
# beside the target's source, where the replay test runs it.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../../../.." && pwd)
source "$source_dir/tests/support/fuzzing.sh"
fuzz_arguments "$source_dir" "cramfs gif png zip" "$@"
fuzz_build "$source_dir" "$build_dir" "${targets[@]}"

"$source_dir/tests/host/firmware/fuzz/make-seeds.sh" "$out/seeds"
fuzz_run "$out" "$seconds" "$parallel" "${targets[@]}"
