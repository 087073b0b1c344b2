// SPDX-License-Identifier: Apache-2.0
// The private runtime folder: without XDG_RUNTIME_DIR the sockets went to the shared
// temporary folder under fixed names, where another user could listen first and get the log.
#include "debuglogger.h"
#include "foreignpeer.h"
#include "logcategories.h"
#include "logframe.h"
#include "runtimedir.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each value is a way in which make() prepares the path before RuntimeDir::path looks at it.
enum Setup { Nothing, Symlink, OpenMode, OtherOwner, PlainFile };

// Filled by the handler installed in init, so a test can check that the runtime-folder code
// reported the path it refused.
QStringList g_warnings;
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    // Only warnings are kept, and nothing is passed on to the previous handler.
    if (type == QtWarningMsg)
        g_warnings << msg;
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    // lstat rather than stat, so a symbolic link reports its own mode and not its target's. A
    // missing path yields 0.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

class TstRuntimeDir : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fallbackFolder_data();
    void fallbackFolder();
    void unsafeXdgFallsBack_data();
    void unsafeXdgFallsBack();
    void noLogToSharedFolder();
    void logNotSentToOtherUsersConsole();

private:
    QString ownFallback() const
    {
        // With TMPDIR set in init this is "<test dir>/quorvane-<euid>", for example
        // ".../quorvane-1000" for euid 1000.
        return m_tmp->path() + QStringLiteral("/quorvane-") + QString::number(::geteuid());
    }
    // Makes path as the case asks; false (with the reason skipped) when it cannot here.
    bool make(const QString &path, int setup);

    // Made anew in init and removed in cleanup, so each data row starts with an empty folder.
    QScopedPointer<QTemporaryDir> m_tmp;
    QtMessageHandler m_previous = nullptr;
};

void TstRuntimeDir::init()
{
    m_tmp.reset(new QTemporaryDir);
    QVERIFY(m_tmp->isValid());
    // Without XDG_RUNTIME_DIR, RuntimeDir has to use its fallback under TMPDIR.
    qunsetenv("XDG_RUNTIME_DIR");
    // Points the shared temporary folder at this test's own folder.
    qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
    g_warnings.clear();
    m_previous = qInstallMessageHandler(collectWarnings);
}

void TstRuntimeDir::cleanup()
{
    // Restored before the folder goes, so later output is handled normally again.
    qInstallMessageHandler(m_previous);
    qunsetenv("TMPDIR");
    m_tmp.reset();
}

bool TstRuntimeDir::make(const QString &path, int setup)
{
    const QByteArray p = QFile::encodeName(path);
    switch (setup) {
    case Nothing:
        return true;
    case Symlink: {
        // A link to a folder that would pass every other check.
        const QString target = m_tmp->path() + QStringLiteral("/elsewhere");
        // The target is a fresh 0700 folder owned by the user, so the link itself is the only
        // thing wrong.
        return ::mkdir(QFile::encodeName(target).constData(), 0700) == 0
            && ::symlink(QFile::encodeName(target).constData(), p.constData()) == 0;
    }
    case OpenMode:
        // The mode given to mkdir is narrowed by the umask, so chmod sets 0777 exactly.
        return ::mkdir(p.constData(), 0700) == 0 && ::chmod(p.constData(), 0777) == 0;
    case OtherOwner:
        // chown to another uid needs privileges. Callers skip this case when
        // ForeignPeer::canSwitchUser is false.
        return ::mkdir(p.constData(), 0700) == 0
            && ::chown(p.constData(), ForeignPeer::OtherUid, ForeignPeer::OtherUid) == 0;
    case PlainFile: {
        QFile f(path);
        return f.open(QIODevice::WriteOnly);
    }
    }
    // Any other value fails, so QVERIFY(make(...)) stops the row.
    return false;
}

void TstRuntimeDir::fallbackFolder_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("made anew") << int(Nothing) << true;
    QTest::newRow("symbolic link") << int(Symlink) << false;
    QTest::newRow("mode 0777") << int(OpenMode) << false;
    QTest::newRow("another user's") << int(OtherOwner) << false;
    QTest::newRow("a plain file") << int(PlainFile) << false;
}

void TstRuntimeDir::fallbackFolder()
{
    QFETCH(int, setup);
    QFETCH(bool, accepted);
    if (setup == OtherOwner && !ForeignPeer::canSwitchUser())
        QSKIP("giving a folder to another user needs root");
    const QString own = ownFallback();
    // For Nothing no folder exists yet, and RuntimeDir::path has to create it.
    QVERIFY(make(own, setup));

    QString problem;
    const QString dir = RuntimeDir::path(&problem);
    if (accepted) {
        QCOMPARE(dir, own);
        QVERIFY(problem.isEmpty());
        // 07777 drops the file-type bits, leaving only the permissions.
        QCOMPARE(modeOf(own) & 07777, mode_t(0700));
        QCOMPARE(LogFrame::localServerName(), own + QStringLiteral("/quorvaneLogScope"));
        return;
    }
    QVERIFY(dir.isEmpty());
    QVERIFY2(problem.contains(own), qPrintable(problem));
    QVERIFY2(!g_warnings.filter(own).isEmpty(), qPrintable(g_warnings.join('\n')));
    // No socket name at all rather than one in the shared folder.
    QVERIFY(LogFrame::localServerName().isEmpty());
    // What was there is left as it was.
    if (setup == OpenMode)
        QCOMPARE(modeOf(own) & 07777, mode_t(0777));
}

void TstRuntimeDir::unsafeXdgFallsBack_data()
{
    QTest::addColumn<int>("setup");
    // The row is named after 0755, which unsafeXdgFallsBack sets after make's 0777. Read and
    // search access for others is already refused.
    QTest::newRow("mode 0755") << int(OpenMode);
    QTest::newRow("another user's") << int(OtherOwner);
    QTest::newRow("symbolic link") << int(Symlink);
}

void TstRuntimeDir::unsafeXdgFallsBack()
{
    QFETCH(int, setup);
    if (setup == OtherOwner && !ForeignPeer::canSwitchUser())
        QSKIP("giving a folder to another user needs root");
    const QString xdg = m_tmp->path() + QStringLiteral("/xdg");
    QVERIFY(make(xdg, setup));
    if (setup == OpenMode)
        QVERIFY(::chmod(QFile::encodeName(xdg).constData(), 0755) == 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(xdg));
    // The fallback does not exist beforehand, so this also checks that it is created when
    // XDG_RUNTIME_DIR is refused.
    QCOMPARE(RuntimeDir::path(), ownFallback());
    QVERIFY2(!g_warnings.filter(QStringLiteral("XDG_RUNTIME_DIR")).isEmpty(),
             qPrintable(g_warnings.join('\n')));
}

// The attack as it was: a listener at <temp>/quorvaneLogScope got the flash tool's lines.
// With the private folder unusable the client must not fall back to the shared one.
void TstRuntimeDir::noLogToSharedFolder()
{
    // With no XDG_RUNTIME_DIR and a link at the fallback path, no private folder can be used.
    QVERIFY(make(ownFallback(), Symlink));
    QLocalServer squatter;
    QVERIFY(squatter.listen(m_tmp->path() + QStringLiteral("/quorvaneLogScope")));
    DebugLogger::create();
    DebugLogger::log(lcApp(), DebugLogger::Info, QStringLiteral("port /dev/ttyUSB0 opened"));
    // Gives a queued connection attempt time to reach the listener.
    QTest::qWait(300);
    QVERIFY(!squatter.hasPendingConnections());
    // Removes the singleton so the next test's create() starts from nothing.
    delete DebugLogger::instance();
}

void TstRuntimeDir::logNotSentToOtherUsersConsole()
{
    if (!ForeignPeer::canSwitchUser())
        QSKIP("running a console as another user needs root");
    const QString xdg = m_tmp->path() + QStringLiteral("/xdg");
    QVERIFY(::mkdir(QFile::encodeName(xdg).constData(), 0700) == 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(xdg));

    ForeignPeer::Child console;
    // The socket name lies under the user's own 0700 folder, yet the listener belongs to another
    // uid.
    QVERIFY(console.listen(LogFrame::localServerName(), 1500));
    DebugLogger::create();
    for (int i = 0; i < 5; ++i)
        DebugLogger::log(lcApp(), DebugLogger::Info, QStringLiteral("step %1").arg(i));
    QTest::qWait(300);
    // Deleting the logger closes any connection, so the child can finish its tally.
    delete DebugLogger::instance();

    const ForeignPeer::Tally got = console.result();
    // Zero bytes, meaning not even the greeting was sent.
    QCOMPARE(got.bytes, 0);
    const QString warned = QStringLiteral("runs as user %1").arg(ForeignPeer::otherUserName());
    QVERIFY2(!g_warnings.filter(warned).isEmpty(), qPrintable(g_warnings.join('\n')));
}

QTEST_GUILESS_MAIN(TstRuntimeDir)
#include "tst_runtimedir.moc"
