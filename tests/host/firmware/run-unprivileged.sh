#!/usr/bin/env bash
# Runs a test program as an unprivileged user, where folder permissions bind: a hostile image
# can make folders read-only, and only such a user meets them the way the customiser's users
# do. Run as root, it takes a user id that names no account, with a temporary folder and home
# of that user's own; run as anyone else, it runs the program as it is.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    exec "$@"
fi

uid=47000
while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do
    uid=$((uid + 1))
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chown "$uid:$uid" "$scratch"
status=0
env TMPDIR="$scratch" HOME="$scratch" \
    setpriv --reuid="$uid" --regid="$uid" --clear-groups --inh-caps=-all -- "$@" || status=$?
exit "$status"
