// SPDX-License-Identifier: Apache-2.0
#include "mb91f467loader.h"

#include "flasherprograms.h"

namespace {
const BootRomProfile Profile = {
    "467", // tag
    BootRomProfile::PulsedCatch,
    BootRomProfile::ByteCommands,
    0x56, // syncByte
    0x46, // syncAnswer
    30, // syncTries
    66, // syncTimeoutMs
    0, // maxWrongAnswers
    0, // wrongAnswerFlushMs
    100, // resetFlushMs
    10, // releaseMs
    100, // settleMs
    66, // confirmTimeoutMs
    300, // answerTimeoutMs
    2000, // uploadTimeoutMs
    300, // runTimeoutMs
    0x00030000, // loadAddress
};
} // namespace

MB91F467Loader::MB91F467Loader(SerialFilter *filter, QObject *parent)
    : BootRomLoader(filter, Profile, FlasherPrograms::forCpu(467), parent)
{
}

MB91F467Loader::MB91F467Loader(SerialFilter *filter, const QByteArray &flasher, QObject *parent)
    : BootRomLoader(filter, Profile, flasher, parent)
{
}
