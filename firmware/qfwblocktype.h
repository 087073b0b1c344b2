// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QtGlobal>

// The big-endian word that opens every block of a container.
const quint16 BlockMagic = 0xFACE;

// Block types of a firmware container.
enum QFWBlockType {
    BlockHeader = 0, // 8 bytes: board id, min. tool major, fw major, fw minor, 4-char code
    BlockFlasher = 1, // compressed flasher program
    BlockSectors = 2, // compressed sector list
    BlockInfo = 3, // compressed Latin-1 info text
    BlockRaw = 4, // any bytes, stored as they are
    BlockImage = 5 // 22-byte image header + compressed image body
};
