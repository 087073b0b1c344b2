#include "exitcodes.h"

#include "blcodes.h"

#include <csignal>

namespace CliExit {

Failure ofRun(FlashRun::Outcome outcome, int code, bool writing)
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

int ofSignal(int sig)
{
    return sig == SIGHUP ? HungUp : Interrupted;
}

int worse(int a, int b)
{
    return qMax(a, b);
}

QString helpText()
{
    return QStringLiteral("Exit status:\n"
                          "  0    success (every board)\n"
                          "  2    bad usage (unknown options too)\n"
                          "  3    container unreadable or not for this board\n"
                          "  4    cancelled before the start\n"
                          "  5    port cannot be opened (missing or busy) or failed\n"
                          "  6    board did not answer (after the resets --retries allows)\n"
                          "  7    board refused or reported an error\n"
                          "  8    flash or verify failed\n"
                          "  129  hung up (SIGHUP: the terminal or session closed)\n"
                          "  130  interrupted by SIGINT\n"
                          "With several boards: 0 only when all succeeded, else the worst "
                          "(highest) code.");
}

} // namespace CliExit
