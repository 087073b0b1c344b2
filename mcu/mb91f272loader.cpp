// SPDX-License-Identifier: Apache-2.0
#include "mb91f272loader.h"

#include "flasherprograms.h"
#include "logcategories.h"

#include <QDebug>

namespace {
// The load address is the board's (flasher RAM address of its record).
BootRomProfile profileFor(const BoardInfo &cpu)
{
    return {
        "272", // tag
        BootRomProfile::PulsedCatch,
        BootRomProfile::FrameCommands,
        0x18, // syncByte
        0x11, // syncAnswer
        30, // syncTries
        30, // syncTimeoutMs
        0, // maxWrongAnswers
        0, // wrongAnswerFlushMs
        100, // resetFlushMs
        10, // releaseMs
        100, // settleMs
        30, // confirmTimeoutMs
        100, // answerTimeoutMs
        2000, // uploadTimeoutMs
        4000, // runTimeoutMs
        cpu.ramAddress, // loadAddress
    };
}
} // namespace

MB91F272Loader::MB91F272Loader(SerialFilter *filter, const BoardInfo &cpu, QObject *parent)
    : BootRomLoader(filter, profileFor(cpu), FlasherPrograms::forBoard(cpu), parent)
    , m_cpu(cpu)
{
}

void MB91F272Loader::portError()
{
    qCDebug(lcMcu, "272: port error");
    BootRomLoader::portError();
}
