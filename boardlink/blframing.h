// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

// The frame layer's control bytes, named as PPP names its PPP_FLAG and PPP_ESCAPE. Every
// control sequence starts with BL_ESCAPE; in a frame's content a data byte 0x00 travels as
// BL_ESCAPE BL_ESCAPED_ZERO, and BL_ESCAPE BL_ESCAPE is a harmless filler.
enum : u8 {
    BL_ESCAPE = 0x00,
    BL_FRAME_START = 0x01, // after BL_ESCAPE
    BL_FRAME_END = 0x02, // after BL_ESCAPE
    BL_ESCAPED_ZERO = 0xFF, // after BL_ESCAPE: a data byte 0x00
};

// The code byte after the preamble's BL_ESCAPE: who sends the frame.
enum : u8 {
    BL_OWN_FRAME = 0x00,
    BL_FORWARDED_FRAME = 0xEE,
};

// Bits 0-1 of a route byte: what the node that receives the frame does with it.
enum : u8 {
    BL_ROUTE_HOP = 0, // forward it; the next route byte names the outgoing port
    BL_ROUTE_LAST = 1, // it ends here
    BL_ROUTE_PASSED = 2, // a hop already taken
    BL_ROUTE_INVALID = 3,
};
