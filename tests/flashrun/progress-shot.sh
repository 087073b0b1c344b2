#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Renders the progress dialog in the middle of a run against the virtual board (under Xvfb,
# with the real platform plugin) into docs/progress.png.
# Usage: tests/flashrun/progress-shot.sh [build dir]
set -e
cd "$(dirname "$0")/../.."
BUILD="${1:-${QUOR_BUILD_DIR:-build}}"
cmake --build "$BUILD" --target tst_flashwindow quorsim quorflash-mkdemo -j2 >/dev/null
QUOR_SOURCE_DIR="$(pwd)" QUOR_BINARY_DIR="$(cd "$BUILD" && pwd)" \
QUOR_PROGRESS_SHOT="$(pwd)/docs/progress.png" QT_QPA_PLATFORM=xcb QUORFLASH_NO_SOUND=1 \
    xvfb-run -a -s "-screen 0 1024x768x24" "$BUILD/tests/flashrun/tst_flashwindow" wholeRun
echo "wrote docs/progress.png"
