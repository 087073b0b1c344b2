// SPDX-License-Identifier: Apache-2.0
#include "mb91f465loader.h"

#include "flasherprograms.h"

namespace {
const BootRomProfile Profile = {
    "465", // tag
    BootRomProfile::PatientCatch,
    BootRomProfile::ByteCommands,
    0x56, // syncByte
    0x46, // syncAnswer
    250, // syncTries
    20, // syncTimeoutMs
    20, // maxWrongAnswers
    20, // wrongAnswerFlushMs
    0, // resetFlushMs
    10, // releaseMs
    1000, // settleMs
    2000, // confirmTimeoutMs
    100, // answerTimeoutMs
    2000, // uploadTimeoutMs
    100, // runTimeoutMs
    0x00030000, // loadAddress
};
} // namespace

MB91F465Loader::MB91F465Loader(SerialFilter *filter, QObject *parent)
    : BootRomLoader(filter, Profile, FlasherPrograms::forCpu(465), parent)
{
}

MB91F465Loader::MB91F465Loader(SerialFilter *filter, const QByteArray &flasher, QObject *parent)
    : BootRomLoader(filter, Profile, flasher, parent)
{
}
