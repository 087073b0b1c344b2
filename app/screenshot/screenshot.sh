#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Renders docs/mainwindow.png: the main window with a few stored firmwares, under Xvfb.
# Usage: app/screenshot/screenshot.sh [build-dir]
set -e
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target quorshot -j2
cd "$(mktemp -d)"
xvfb-run -a -s "-screen 0 800x600x24" "$build/app/quorshot" "$root/docs/mainwindow.png"
