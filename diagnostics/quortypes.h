// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

// Short fixed-width names, used by the tick counter and the checksum code.
typedef std::uint8_t u8;
typedef std::uint16_t u16;
typedef std::uint32_t u32;
typedef std::int32_t s32;
