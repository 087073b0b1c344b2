// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "bootromloader.h"

// Boot-ROM loader of the MB91F465: the 467 command dialect, but the boot ROM is caught with
// many short sync attempts and the catch is confirmed once more before the upload.
class MB91F465Loader : public BootRomLoader
{
    Q_OBJECT
public:
    explicit MB91F465Loader(SerialFilter *filter, QObject *parent = nullptr);
    // With the flasher program of a board's row in place of the built-in one.
    MB91F465Loader(SerialFilter *filter, const QByteArray &flasher, QObject *parent = nullptr);
};
