#pragma once

// The progress codes of the MCU engines, each named once here with its name for logs and
// the CLI's JSON.

// A boot-ROM loader's progress (FR30Loader::progress).
enum class LoaderProgress : int {
    ResetBegins = 0, // (re)started at 9600 baud: a reset attempt begins
    Catching = 1, // the reset attempt goes on: catching the boot ROM
    Uploading = 2, // the flasher program is being uploaded
    FlasherRunning = 3, // the flasher program runs; the loader has stopped
    PortFailed = 4, // the serial port failed; the loader is detached
};

// The flasher protocol's progress (FR30Flasher::progress); the last three leave the flasher
// stopped and detached.
enum class FlasherProgress : int {
    Greeting = 0,
    Erasing = 1,
    BlankCheck = 2,
    Programming = 3, // value: percent
    Complete = 4,
    Failed = 5,
    PortFailed = 6,
};

// The value of FlasherProgress::Failed: why the flasher program's protocol ended.
enum class FlasherFailure : int {
    Refused = 0, // a wrong answer: the flasher program turned the step down
    NoAnswer = 1, // no answer in time
};

namespace McuCodes {

struct NameRow
{
    int value;
    const char *name;
};

template<int N> const char *nameOf(const NameRow (&rows)[N], int value)
{
    for (const NameRow &row : rows) {
        if (row.value == value)
            return row.name;
    }
    return nullptr;
}

// "Catching" for 1; null for a number that is no loader code.
inline const char *loaderProgressName(int code)
{
    static const NameRow rows[] = {
        { int(LoaderProgress::ResetBegins), "ResetBegins" },
        { int(LoaderProgress::Catching), "Catching" },
        { int(LoaderProgress::Uploading), "Uploading" },
        { int(LoaderProgress::FlasherRunning), "FlasherRunning" },
        { int(LoaderProgress::PortFailed), "PortFailed" },
    };
    return nameOf(rows, code);
}

// "Programming" for 3; null for a number that is no flasher code.
inline const char *flasherProgressName(int code)
{
    static const NameRow rows[] = {
        { int(FlasherProgress::Greeting), "Greeting" },
        { int(FlasherProgress::Erasing), "Erasing" },
        { int(FlasherProgress::BlankCheck), "BlankCheck" },
        { int(FlasherProgress::Programming), "Programming" },
        { int(FlasherProgress::Complete), "Complete" },
        { int(FlasherProgress::Failed), "Failed" },
        { int(FlasherProgress::PortFailed), "PortFailed" },
    };
    return nameOf(rows, code);
}

} // namespace McuCodes
