// quorflash-cli: the flash run of quorflash without a window, for production lines and test
// benches, and the verbs around it (ports, boards, probe, info). Same engines, retries and
// texts as the window; the exit status tells a script how it ended (exitcodes.h).

#include "appversion.h"
#include "verbs.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t g_signal = 0;

void onSignal(int sig)
{
    g_signal = sig;
}

// The engines trace every step as debug lines; a terminal gets them only with -v, a log
// file always. Warnings and worse always reach the terminal.
bool g_verbose = false;
FILE *g_log = nullptr;

void cliMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QByteArray line = message.toLocal8Bit();
    if (g_log && (std::fprintf(g_log, "%s\n", line.constData()) < 0 || std::fflush(g_log) != 0)) {
        // A full disk or a size limit: the run goes on, the user is told once.
        std::fclose(g_log);
        g_log = nullptr;
        std::fprintf(stderr, "The log file could not be written further; the trace stops here.\n");
    }
    if ((type == QtDebugMsg || type == QtInfoMsg) && !g_verbose)
        return;
    std::fprintf(stderr, "%s\n", line.constData());
}

} // namespace

bool setUpLogging(bool verbose, const QString &logFile, QString *error)
{
    g_verbose = verbose;
    if (logFile.isEmpty())
        return true;
    g_log = std::fopen(QFile::encodeName(logFile).constData(), "a");
    if (!g_log) {
        *error = QStringLiteral("Cannot write the log file %1.").arg(logFile);
        return false;
    }
    return true;
}

int takeSignal()
{
    const int sig = g_signal;
    g_signal = 0;
    return sig;
}

int main(int argc, char **argv)
{
    // Before anything else, so that an early Ctrl-C or SIGTERM still ends as an abort.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // A log file at its size limit fails its writes instead of ending the run.
    std::signal(SIGXFSZ, SIG_IGN);
    qInstallMessageHandler(cliMessageHandler);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorflash-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORFLASH_VERSION));
    const int code = Verbs::dispatch(QCoreApplication::arguments());
    if (g_log)
        std::fclose(g_log);
    return code;
}
