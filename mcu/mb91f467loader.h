// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "bootromloader.h"

// Boot-ROM loader of the MB91F467: sync byte 0x56, one-byte commands, program at 0x30000.
class MB91F467Loader : public BootRomLoader
{
    Q_OBJECT
public:
    explicit MB91F467Loader(SerialFilter *filter, QObject *parent = nullptr);
    // With the flasher program of a board's row in place of the built-in one.
    MB91F467Loader(SerialFilter *filter, const QByteArray &flasher, QObject *parent = nullptr);
};
