#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Pictures of a run's end in docs/, taken from real runs against the virtual board under Xvfb
# with the real platform plugin: a failed run, an aborted run and the hint for a container of
# another MCU, the wait for a port that went away, the success end and the main window with
# a long port name, each at scale 1 (a 1366x768 screen) and scale 2 (2732x1536); the last
# three in German as well (*-de.png).
# Usage: tests/flashrun/end-shots.sh [build dir]
set -e
cd "$(dirname "$0")/../.."
BUILD="${1:-${QUOR_BUILD_DIR:-build}}"
cmake --build "$BUILD" --target tst_journeys quorsim quorflash-mkdemo logscope -j2 >/dev/null
SHOTS="$(mktemp -d /tmp/end-shots-XXXXXX)"
trap 'rm -rf "$SHOTS"' EXIT
for scale in 1 2; do
    size="$((1366 * scale))x$((768 * scale))x24"
    QUOR_SOURCE_DIR="$(pwd)" QUOR_BINARY_DIR="$(cd "$BUILD" && pwd)" \
    QUOR_END_SHOTS="$SHOTS" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" QUORFLASH_NO_SOUND=1 \
        xvfb-run -a -s "-screen 0 $size" "$BUILD/tests/flashrun/tst_journeys" \
        escapeAsksBeforeAborting "failedRunSaysWhereAndWhy:MCU refuses a page" otherMcuGetsAHint \
        "boardGoneDuringWizardAndBack:slot images" cancelledWizardThenOtherBoard \
        portListHoldsStillWhileOpen germanPictures
done
for name in failed-end aborted-end mismatch-hint port-gone success-end mainwindow-longport \
    port-gone-de success-end-de mainwindow-longport-de; do
    cp "$SHOTS/$name@1x.png" "docs/$name.png"
    cp "$SHOTS/$name@2x.png" "docs/$name@2x.png"
    echo "wrote docs/$name.png docs/$name@2x.png"
done
