// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "boardcatalogue.h"
#include "bootromloader.h"

// Boot-ROM loader of the MB91F272 family (272, 273, 355, 662): sync byte 0x18 and 10-byte
// command frames with a checksum; the program goes to the board's flasher RAM address.
class MB91F272Loader : public BootRomLoader
{
    Q_OBJECT
public:
    MB91F272Loader(SerialFilter *filter, const BoardInfo &cpu, QObject *parent = nullptr);

    const BoardInfo &cpu() const { return m_cpu; }

public slots:
    void portError() override;

private:
    BoardInfo m_cpu;
};
