#!/usr/bin/env bash
# Checks that a fuzz target's replay fails, with its own message and not a crash, when a corpus
# it is given is empty or missing, even beside an input that replays well: a seed corpus that
# was not made must not let its replay pass.
#
#   fuzz-replay-refusals.sh TARGET
set -uo pipefail

target=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"
: >"$work/input"
status=0

# expect STATUS MESSAGE ARGUMENT...
expect() {
    local want=$1 message=$2
    shift 2
    local got=0
    "$target" "$@" >"$work/out" 2>&1 || got=$?
    if [ "$got" -ne "$want" ] || ! grep -qF -- "$message" "$work/out"; then
        echo "FAIL: $* exited $got (expected $want, saying \"$message\"):"
        cat "$work/out"
        status=1
    else
        echo "ok: $*"
    fi
}

expect 0 "$work/input" "$work/input"
expect 1 "no inputs to replay" "$work/empty"
expect 1 "no inputs to replay" "$work/empty" "$work/input"
expect 1 "no inputs to replay" "$work/input" "$work/empty"
expect 1 "no such file or folder" "$work/missing" "$work/input"
expect 1 "no inputs to replay"
exit $status
