#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Redraws the artwork in this folder from genicons.cpp (needs only Qt 5 and a compiler).
set -e
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
${CXX:-g++} -std=c++17 -fPIC -O1 -o "$tmp/genicons" "$here/genicons.cpp" \
    $(pkg-config --cflags --libs Qt5Widgets)
QT_QPA_PLATFORM=offscreen "$tmp/genicons" "$here"
