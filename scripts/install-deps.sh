#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Safe to run again: apt only installs what is missing.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config git
    # libraries
    qtbase5-dev qtbase5-private-dev libqt5websockets5-dev qtmultimedia5-dev
    libqt5multimedia5-plugins
    libavformat-dev libavcodec-dev libavdevice-dev libavutil-dev libswscale-dev
    libswresample-dev
    zlib1g-dev libzip-dev libjpeg62-turbo-dev libjsoncpp-dev libmbedtls-dev
    libxlsxwriter-dev libvmime-dev libx11-dev libxcb1-dev
    # outside programs the system and its tests drive
    ffmpeg squashfs-tools util-linux-extra cramfsswap iputils-ping
    xvfb xauth x11-utils xdotool imagemagick
    curl openssl python3 python3-websockets
    # private networks for the tests, and the example finding Sentamo's port
    iproute2
    # independent workbook readers for the report tests
    python3-xlrd python3-openpyxl
    # benchmarks: load generator and the reference web server
    wrk nginx
    # the POP3 server the alarm-mail tests talk to
    dovecot-pop3d
    # the audio recorder's tests: a sound server of their own with a null sink and a tone
    pulseaudio pulseaudio-utils
    chromium
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
