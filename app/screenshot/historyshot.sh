#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Renders docs/history.png: the run history dialog over a made-up week of runs, under Xvfb.
# Usage: app/screenshot/historyshot.sh [build-dir]
set -e
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target quorhistoryshot -j2
cd "$(mktemp -d)"
xvfb-run -a -s "-screen 0 1024x768x24" "$build/app/quorhistoryshot" "$root/docs/history.png"
