// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// The codes the board link reports, each named once here; their names and texts come from
// one table (blcodes.cpp), so that errorString and the CLI's JSON cannot drift apart.

// Results of the board link's operations that return int: 0, or why nothing was done.
enum LinkResult : int {
    LinkOk = 0,
    LinkRefused = -1, // wrong state or arguments; a reply the step cannot use
    LinkNotFound = -2, // no socket; not the reply the step expects
};

// The bootloader master's progress: the first argument of BLMaster::progress.
enum class MasterProgress : int {
    prConnecting = 0, // an upload started; the connection is being opened
    prSlotInfo = 1, // the download interface is opened and the slot information read
    prErase = 2, // value: percent
    prUploadStart = 3, // the slot is erased; writing begins
    prUpload = 4, // value: percent
    prVerify = 5, // value: 0, 33, 50, 66, 100 (rate restore and finalize)
    prReserved = 6, // sent by no master of this system; a run shows it as upload progress
    prDone = 7, // the upload ended and the connection closed normally
    prSpeed = 8, // value: 0, 33, 66, 100 (speed negotiation)
    prFailed = 9, // value: a MasterError
    prPortError = 10, // the serial port reported an error
    prBusy = 11, // value: seconds the board has reported busy in this phase so far
};

// Why an upload failed: the value of prFailed. Codes of 0 and above are the board's own
// (its error in the low byte, a second code byte above it); the negative ones the master's.
enum class MasterError : int {
    PacketType = 0,
    Interface = 1,
    Function = 2,
    Parameters = 3,
    NotFound = 4,
    BufferTooSmall = 5,
    OperationFailed = 6,

    RateNotConfirmed = -1,
    Timeout = -2,
    ConnectionLost = -3,
    SlotNotAvailable = -4,
    SlotTooSmall = -5,
    EraseFailed = -6,
    EraseProtocol = -7,
    ConnectionRejected = -8,
    UnexpectedReply = -9, // an answer that is no error reply and not the one asked for
    BoardBusy = -11, // busy for longer than the phase's stall bound
    NoSocket = -10000,
};

namespace MasterCodes {

// "prErase" for 2; null for a number that is no progress code.
const char *progressName(int code);
// "SlotTooSmall" for -5, "Function" for 0x0102 (the board's errors by their low byte), and
// "Remote" or "Local" for codes without a row.
const char *errorName(int code);
// The text shown for a failed upload, translated in the BLMaster context (or the English
// source text, as records keep it).
QString errorText(int code, bool translated = true);

} // namespace MasterCodes
