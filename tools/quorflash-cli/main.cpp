// SPDX-License-Identifier: Apache-2.0
// quorflash-cli: the flash run of quorflash without a window, for production lines and test
// benches, and the verbs around it (ports, boards, probe, info). Same engines, retries and
// texts as the window; the exit status tells a script how it ended (exitcodes.h).

#include "appversion.h"
#include "buildversion.h"
#include "debuglogger.h"
#include "runjournal.h"
#include "toollogging.h"
#include "verbs.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t g_signal = 0;
volatile std::sig_atomic_t g_resized = 0;

void onSignal(int sig)
{
    g_signal = sig;
}

void onResize(int)
{
    g_resized = 1;
}

} // namespace

bool setUpLogging(bool verbose, const QString &logFile, QString *error)
{
    return ToolLogging::setUp(verbose, logFile, error);
}

int takeSignal()
{
    const int sig = g_signal;
    g_signal = 0;
    return sig;
}

bool takeResize()
{
    const bool resized = g_resized;
    g_resized = 0;
    return resized;
}

int main(int argc, char **argv)
{
    // Before anything else, so that an early Ctrl-C or SIGTERM still ends as an abort.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // A closed terminal or a dropped session ends the run as an abort, not the process.
    std::signal(SIGHUP, onSignal);
    // A reader that went away (| head) ends the output, not the run: writes fail instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGWINCH, onResize);
    // A log file at its size limit fails its writes instead of ending the run.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorflash-cli"));
    QCoreApplication::setApplicationVersion(BuildVersion::text());
    // Like the flash tool: a running log console gets the run's lines.
    DebugLogger::create();
    // Runs of any tool whose process died are put on record before this one starts any.
    const RunJournal::Swept swept = RunJournal::sweep();
    if (swept.records > 0)
        std::fprintf(stderr, "quorflash-cli: %d run(s) of a tool that stopped put on record\n",
                     swept.records);
    return Verbs::dispatch(QCoreApplication::arguments());
}
