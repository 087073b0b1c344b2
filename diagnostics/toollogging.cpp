// SPDX-License-Identifier: Apache-2.0
#include "toollogging.h"

#include "logcategories.h"
#include "terminaltext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>

#include <csignal>
#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct State
{
    QMutex mutex;
    bool verbose = false;
    std::unique_ptr<QFile> file;
    QString fileName;
    // Whether each category's debug lines are on by the rules alone (-v and QT_LOGGING_RULES),
    // before the log file turns every quorflash category on for itself.
    QHash<QByteArray, bool> debugByRules;
    QLoggingCategory::CategoryFilter previousFilter = nullptr;
};

// Never destroyed: Qt may still log while the program's statics go away.
State &state()
{
    static State *s = new State;
    return *s;
}

bool isOurs(const char *name)
{
    return qstrncmp(name, "quorflash.", 10) == 0;
}

void categoryFilter(QLoggingCategory *category)
{
    State &s = state();
    if (s.previousFilter)
        s.previousFilter(category);
    const bool byRules = category->isDebugEnabled();
    bool toFile = false;
    {
        QMutexLocker lock(&s.mutex);
        s.debugByRules.insert(QByteArray(category->categoryName()), byRules);
        toFile = s.file != nullptr;
    }
    if (toFile && isOurs(category->categoryName()))
        category->setEnabled(QtDebugMsg, true);
}

const char *typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "";
    case QtInfoMsg:
        return "Info: ";
    case QtWarningMsg:
        return "Warning: ";
    case QtCriticalMsg:
        return "Critical: ";
    case QtFatalMsg:
        return "Fatal: ";
    }
    return "";
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    State &s = state();
    const char *name = context.category ? context.category : "default";
    const bool isDefault = qstrcmp(name, "default") == 0;
    QString text = message;
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));

    QMutexLocker lock(&s.mutex);
    bool toStderr = true;
    if (type == QtDebugMsg || type == QtInfoMsg) {
        // The tool's own plain qDebug lines only with -v; a category as its rules say.
        toStderr = s.debugByRules.value(QByteArray(name), true) && (!isDefault || s.verbose);
    }
    const QString line = isDefault
        ? QString::fromLatin1(typeName(type)) + text
        : QStringLiteral("%1: %2%3").arg(QLatin1String(name), QLatin1String(typeName(type)), text);
    if (toStderr) {
        // Trace lines quote ports and boards: no byte of theirs drives the terminal.
        std::fprintf(stderr, "%s\n", TerminalText::escaped(line).toLocal8Bit().constData());
        std::fflush(stderr);
    }
    if (s.file && (!isDefault || toStderr || type != QtDebugMsg)) {
        const QByteArray bytes
            = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz "))
               + line + QLatin1Char('\n'))
                  .toUtf8();
        if (s.file->write(bytes) != bytes.size() || !s.file->flush()) {
            // Said once; the tool goes on without its log rather than failing its real work.
            std::fprintf(stderr, "%s: cannot write the log file %s: %s\n",
                         qPrintable(QCoreApplication::applicationName()), qPrintable(s.fileName),
                         qPrintable(s.file->errorString()));
            std::fflush(stderr);
            s.file.reset();
        }
    }
}

// Opens the log for appending. A link at the path is not followed: in a folder others may
// write it could point at any file of the user running the tool. Anything but a regular file
// is refused too; the log is appended to, never replaced.
bool openLog(QFile &file, QString *reason)
{
    const QIODevice::OpenMode mode
        = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(file.fileName());
    int fd;
    do {
        fd = ::open(name.constData(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *reason = errno == ELOOP ? QStringLiteral("it is a symbolic link") : qt_error_string(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *reason = QStringLiteral("not a regular file");
        return false;
    }
    // Non-blocking only so that opening a pipe cannot hang; a regular file does not care.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *reason = file.errorString();
        return false;
    }
    return true;
#else
    if (!file.open(mode)) {
        *reason = file.errorString();
        return false;
    }
    return true;
#endif
}

} // namespace

bool ToolLogging::setUp(bool verbose, const QString &logFile, QString *error)
{
    State &s = state();
    std::unique_ptr<QFile> file;
    if (!logFile.isEmpty()) {
        file = std::make_unique<QFile>(logFile);
        QString reason;
        if (!openLog(*file, &reason)) {
            if (error)
                *error = QStringLiteral("cannot open the log file %1: %2").arg(logFile, reason);
            return false;
        }
#ifdef SIGXFSZ
        // A file size limit then fails the write (reported once) instead of ending the tool.
        std::signal(SIGXFSZ, SIG_IGN);
#endif
    }
    {
        QMutexLocker lock(&s.mutex);
        s.verbose = verbose;
        s.file = std::move(file);
        s.fileName = logFile;
    }
    qInstallMessageHandler(handler);
    QLoggingCategory::setFilterRules(verbose ? QString::fromLatin1(LogCategories::allDebugRule())
                                             : QString());
    // Installing (again) runs the filter over every category there is; later ones pass it as
    // they are created.
    QLoggingCategory::CategoryFilter previous = QLoggingCategory::installFilter(categoryFilter);
    if (previous != categoryFilter)
        s.previousFilter = previous;
    return true;
}
