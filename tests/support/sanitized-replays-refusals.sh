#!/usr/bin/env bash
# Checks that sanitized-fuzz-replays.sh fails, saying why, on a build that registers no fuzz
# replay test, and passes on one that does. It runs on a copy beside a tiny project of its own
# that stands in for the sources (no compiler, only custom targets and tests).
#
#   sanitized-replays-refusals.sh SCRIPT
set -uo pipefail

script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/tests/support"
cp "$script" "$work/src/tests/support/"
cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(replays NONE)
enable_testing()
add_custom_target(fuzz_targets)
add_custom_target(tst_pop3mailbox)
add_test(NAME tst_pop3mailbox COMMAND ${CMAKE_COMMAND} -E true)
if(EXISTS ${CMAKE_SOURCE_DIR}/with-replay)
    add_test(NAME fuzz_replay_stand_in COMMAND ${CMAKE_COMMAND} -E true)
endif()
CMAKE
status=0

# expect pass|fail MESSAGE: runs the copy on a build folder of its own
expect() {
    local want=$1 message=$2 got=pass
    "$work/src/tests/support/$(basename "$script")" "$(mktemp -d "$work/build.XXXXXX")" \
        >"$work/out" 2>&1 || got=fail
    if [ "$got" != "$want" ] || ! grep -qF -- "$message" "$work/out"; then
        echo "FAIL: expected $want saying \"$message\", got $got:"
        cat "$work/out"
        status=1
    else
        echo "ok: $want, $message"
    fi
}

expect fail "no fuzz replay test in"
touch "$work/src/with-replay"
expect pass "100% tests passed"
exit $status
