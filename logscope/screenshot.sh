#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Writes docs/logscope.png and docs/logscope-de.png (German): the console during a real demo run (quorsim as the board,
# quorflash-cli flashing a demo container), under Xvfb.
# Usage: logscope/screenshot.sh [build dir]   (default: build)
set -e
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
cmake --build "$BUILD" --target logscope_screenshot quorsim quorflash-cli quorflash-mkdemo \
    quortranslations
xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD/logscope/logscope_screenshot" docs/logscope.png \
    "$BUILD/tools/quorsim/quorsim" "$BUILD/tools/quorflash-cli/quorflash-cli" \
    "$BUILD/tools/quorflash-cli/quorflash-mkdemo"
echo "docs/logscope.png written"
# The same in German, from the build's catalogue.
LANG=de_DE.UTF-8 LANGUAGE= LC_ALL= LC_MESSAGES= XDG_DATA_DIRS="$BUILD/share" \
    xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD/logscope/logscope_screenshot" \
    docs/logscope-de.png "$BUILD/tools/quorsim/quorsim" \
    "$BUILD/tools/quorflash-cli/quorflash-cli" "$BUILD/tools/quorflash-cli/quorflash-mkdemo"
echo "docs/logscope-de.png written"
