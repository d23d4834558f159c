#!/usr/bin/env bash
# Builds the fuzz targets, and only what they link, with AddressSanitizer and
# UndefinedBehaviorSanitizer, and replays every corpus and kept crash input with them
# (the fuzz_* tests): in the normal build a replay fails only on a hard crash, here on any
# memory error, leak or undefined behaviour. Debian's g++ brings both sanitizers; the replay
# driver needs no libFuzzer. The POP3 mailbox's test against servers that fail mid-exchange
# (tst_pop3mailbox, loopback on free ports) runs here too: the mail library's objects must end
# cleanly however a connection ends. Ends with CTest's summary.
#
#   sanitized-fuzz-replays.sh [BUILD_DIR (build-sanitize beside the sources)]
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build-sanitize}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build_dir" --target fuzz_targets tst_pop3mailbox
cd "$build_dir"
# A build that registers no replay (a folder configured with PROJECT_FUZZ, say) would pass here
# without having replayed anything.
replays=$(ctest -N -R '^fuzz_replay_' | sed -n 's/^Total Tests: //p')
if [ "${replays:-0}" -eq 0 ]; then
    echo "no fuzz replay test in $build_dir: nothing would be replayed" >&2
    exit 1
fi
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1
exec ctest --output-on-failure -j "$(nproc)" -R '^(fuzz_|tst_pop3mailbox$)'
