// SPDX-License-Identifier: Apache-2.0
#include "runfailure.h"

#include "blcodes.h"

#include <QMetaEnum>

namespace RunFailure {

Failure of(FlashRun::Outcome outcome, int code, bool writing)
{
    using O = FlashRun::Outcome;
    switch (outcome) {
    case O::Completed:
        return { Ok, "ok" };
    case O::Aborted:
        return { Interrupted, "interrupted" };
    case O::FirmwareError:
        return { Container, "not-for-board" };
    case O::PortFailed:
        return { Port, "port-failed" };
    case O::FlasherFailed:
        return { FlashFailed, "flash-failed" };
    case O::RetryLimit:
        return { Silent, "board-silent" };
    case O::TimeLimit:
        return { Silent, "time-limit" };
    case O::NoAnswer:
        return { Silent, "board-silent" };
    case O::Error:
        return { Refused, "board-error" };
    case O::UploadFailed:
        break;
    }
    switch (MasterError(code)) {
    case MasterError::Timeout:
        return { Silent, "board-silent" };
    case MasterError::SlotTooSmall:
        // The image does not fit the board's slot: the container is not for this board.
        return { Container, "not-for-board" };
    case MasterError::ConnectionRejected:
        return { Refused, "board-refused" };
    case MasterError::BoardBusy:
        return { Refused, "board-busy" };
    case MasterError::EraseFailed:
        return { FlashFailed, "flash-failed" };
    default:
        // A board that turns down a write, the verify or the finalize failed its flash;
        // before the first write it refused the upload.
        return writing ? Failure { FlashFailed, "flash-failed" }
                       : Failure { Refused, "board-error" };
    }
}

QString detail(FlashRun::Outcome outcome, int code)
{
    QString text
        = QString::fromLatin1(QMetaEnum::fromType<FlashRun::Outcome>().valueToKey(int(outcome)));
    if (outcome == FlashRun::Outcome::UploadFailed) {
        if (const char *name = MasterCodes::errorName(code))
            text += QLatin1Char('/') + QString::fromLatin1(name);
        else
            text += QStringLiteral("/%1").arg(code);
    }
    return text;
}

} // namespace RunFailure
