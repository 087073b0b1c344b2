#!/bin/sh
# Writes docs/logscope.png: the console with coloured lines from two clients, under Xvfb.
# Usage: logscope/screenshot.sh [build dir]   (default: build)
set -e
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
cmake --build "$BUILD" --target logscope_screenshot
xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD/logscope/logscope_screenshot" docs/logscope.png
echo "docs/logscope.png written"
