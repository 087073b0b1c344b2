#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Pictures of the line view in docs/, taken from real lines against virtual boards under Xvfb
# with the real platform plugin: 4 tiles (one failed, one mid-run) and 16 tiles mid-run with a
# failed one, each at scale 1 (a 1366x768 screen) and scale 2 (2732x1536).
# Usage: tests/flashrun/line-shots.sh [build dir]
set -e
cd "$(dirname "$0")/../.."
BUILD="${1:-${QUOR_BUILD_DIR:-build}}"
cmake --build "$BUILD" --target tst_linejourneys quorsim quorflash-mkdemo -j2 >/dev/null
SHOTS="$(mktemp -d /tmp/line-shots-XXXXXX)"
trap 'rm -rf "$SHOTS"' EXIT
for scale in 1 2; do
    size="$((1366 * scale))x$((768 * scale))x24"
    QUOR_SOURCE_DIR="$(pwd)" QUOR_BINARY_DIR="$(cd "$BUILD" && pwd)" \
    QUOR_END_SHOTS="$SHOTS" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" QUORFLASH_NO_SOUND=1 \
        xvfb-run -a -s "-screen 0 $size" "$BUILD/tests/flashrun/tst_linejourneys" \
        fourPortsAllDay sixteenBoardsPicture
done
for name in line-4 line-16; do
    cp "$SHOTS/$name@1x.png" "docs/$name.png"
    cp "$SHOTS/$name@2x.png" "docs/$name@2x.png"
    echo "wrote docs/$name.png docs/$name@2x.png"
done
