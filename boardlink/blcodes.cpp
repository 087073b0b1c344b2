// SPDX-License-Identifier: Apache-2.0
#include "blcodes.h"

#include <QCoreApplication>

namespace {

// Keeps one table row per progress code and per error code, pairing its value with its enumerator
// name and, for errors, an optional English text marked for translation in the BLMaster context.
// The MasterCodes functions look a value up by linear search: progressName gives the name or null,
// while errorName and errorText first cut a non-negative code down to its low byte, so board
// errors with a detail byte still find their row. Codes without a row get a generic name or text,
// and errorText returns either the translated text or the Latin-1 source.
struct CodeRow
{
    int value;
    const char *name;
    const char *text; // null: no text of its own
};

const CodeRow progressRows[] = {
    { int(MasterProgress::prConnecting), "prConnecting", nullptr },
    { int(MasterProgress::prSlotInfo), "prSlotInfo", nullptr },
    { int(MasterProgress::prErase), "prErase", nullptr },
    { int(MasterProgress::prUploadStart), "prUploadStart", nullptr },
    { int(MasterProgress::prUpload), "prUpload", nullptr },
    { int(MasterProgress::prVerify), "prVerify", nullptr },
    { int(MasterProgress::prReserved), "prReserved", nullptr },
    { int(MasterProgress::prDone), "prDone", nullptr },
    { int(MasterProgress::prSpeed), "prSpeed", nullptr },
    { int(MasterProgress::prFailed), "prFailed", nullptr },
    { int(MasterProgress::prPortError), "prPortError", nullptr },
    { int(MasterProgress::prBusy), "prBusy", nullptr },
};

const CodeRow errorRows[] = {
    { int(MasterError::PacketType), "PacketType",
      QT_TRANSLATE_NOOP("BLMaster", "Packet type not supported by node.") },
    { int(MasterError::Interface), "Interface",
      QT_TRANSLATE_NOOP("BLMaster", "Invalid interface number.") },
    { int(MasterError::Function), "Function",
      QT_TRANSLATE_NOOP("BLMaster", "Invalid function number.") },
    { int(MasterError::Parameters), "Parameters",
      QT_TRANSLATE_NOOP("BLMaster", "Invalid parameters for function call.") },
    { int(MasterError::NotFound), "NotFound",
      QT_TRANSLATE_NOOP("BLMaster", "Requested object was not found.") },
    { int(MasterError::BufferTooSmall), "BufferTooSmall",
      QT_TRANSLATE_NOOP("BLMaster", "Buffer too small for object.") },
    { int(MasterError::OperationFailed), "OperationFailed",
      QT_TRANSLATE_NOOP("BLMaster", "Requested operation failed.") },
    // Without a text of their own these read "Unknown local error (code).".
    { int(MasterError::RateNotConfirmed), "RateNotConfirmed", nullptr },
    { int(MasterError::Timeout), "Timeout",
      QT_TRANSLATE_NOOP("BLMaster", "Communication timeout") },
    { int(MasterError::ConnectionLost), "ConnectionLost", nullptr },
    { int(MasterError::SlotNotAvailable), "SlotNotAvailable",
      QT_TRANSLATE_NOOP("BLMaster", "Flash slot not available") },
    { int(MasterError::SlotTooSmall), "SlotTooSmall",
      QT_TRANSLATE_NOOP("BLMaster", "Flash slot too small") },
    { int(MasterError::EraseFailed), "EraseFailed",
      QT_TRANSLATE_NOOP("BLMaster", "Flash slot erase failed") },
    { int(MasterError::EraseProtocol), "EraseProtocol",
      QT_TRANSLATE_NOOP("BLMaster", "Flash slot protocol error") },
    { int(MasterError::ConnectionRejected), "ConnectionRejected",
      QT_TRANSLATE_NOOP("BLMaster", "Connection rejected by the board") },
    { int(MasterError::UnexpectedReply), "UnexpectedReply",
      QT_TRANSLATE_NOOP("BLMaster", "Unexpected reply from the board") },
    { int(MasterError::BoardBusy), "BoardBusy",
      QT_TRANSLATE_NOOP("BLMaster", "The board stayed busy") },
    { int(MasterError::NoSocket), "NoSocket", nullptr },
};

// Returns the first row with that value, or null; the tables hold 12 and 18 rows.
template<size_t N> const CodeRow *findRow(const CodeRow (&rows)[N], int value)
{
    for (const CodeRow &row : rows) {
        if (row.value == value)
            return &row;
    }
    return nullptr;
}

// The board's errors are told by their low byte; the byte above it is a detail.
int errorRowValue(int code)
{
    // Negative codes are the master's and stay whole; 0x0102 becomes 2, the Function row.
    return code >= 0 ? code & 0xFF : code;
}

} // namespace

const char *MasterCodes::progressName(int code)
{
    const CodeRow *row = findRow(progressRows, code);
    return row ? row->name : nullptr;
}

const char *MasterCodes::errorName(int code)
{
    const CodeRow *row = findRow(errorRows, errorRowValue(code));
    if (row)
        return row->name;
    // A code with no row, such as 0x0107 or -12, is named by its sign alone.
    return code >= 0 ? "Remote" : "Local";
}

QString MasterCodes::errorText(int code, bool translated)
{
    const auto text = [translated](const char *source) {
        return translated ? QCoreApplication::translate("BLMaster", source)
                          : QString::fromLatin1(source);
    };
    const CodeRow *row = findRow(errorRows, errorRowValue(code));
    // A row with a null text falls through to the generic texts below, like an unknown code.
    if (row && row->text)
        return text(row->text);
    // For example 0x0307 has no row (low byte 7) and reads "Unhandled remote error. (7|3)", low
    // byte first.
    if (code >= 0)
        return text(QT_TRANSLATE_NOOP("BLMaster", "Unhandled remote error."))
            + QStringLiteral(" (%1|%2)").arg(code & 0xFF).arg((code >> 8) & 0xFF);
    // arg fills %1 after translation, so -3 reads "Unknown local error (-3).".
    return text(QT_TRANSLATE_NOOP("BLMaster", "Unknown local error (%1).")).arg(code);
}
