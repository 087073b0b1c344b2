// SPDX-License-Identifier: Apache-2.0
// The build's version as cmake/QuorVersion.cmake makes it: from a git checkout, from an
// archive made by `git archive` (the shipped VERSION file and .gitattributes), or from
// neither; dpkg must sort a later build above an earlier one, and the generated source is
// rewritten only when HEAD moved (so a build without a new commit recompiles nothing).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Result
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Result run(const QString &program, const QStringList &args, const QString &workDir = QString(),
           const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    Result r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A commit (empty, or holding what is in the folder) with its committer date set.
bool commit(const QString &repo, const QString &date)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GIT_COMMITTER_DATE", date);
    env.insert("GIT_AUTHOR_DATE", date);
    if (run("git", { "add", "-A" }, repo).code != 0)
        return false;
    return run("git",
               { "-c", "user.name=Test", "-c", "user.email=test@example.invalid", "-c",
                 "commit.gpgsign=false", "commit", "-q", "--allow-empty", "-m", date },
               repo, env)
               .code
        == 0;
}

QString shortHead(const QString &repo)
{
    return QString::fromUtf8(run("git", { "rev-parse", "--short", "HEAD" }, repo).out).trimmed();
}

// Runs the version script as the build does; returns the version it wrote.
QString versionOf(const QString &source, const QString &outDir)
{
    const Result r
        = run(QUOR_CMAKE,
              { "-DSOURCE=" + source, "-DBASE=" QUOR_VERSION_BASE, "-DOUT_DIR=" + outDir, "-P",
                qEnvironmentVariable("QUOR_SOURCE_DIR") + "/cmake/QuorVersion.cmake" });
    if (r.code != 0)
        return "script failed: " + QString::fromLocal8Bit(r.err);
    QFile f(outDir + "/buildversion.txt");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readLine()).trimmed() : QString();
}

// dpkg's own order of two package versions.
bool dpkgLess(const QString &a, const QString &b)
{
    return run("dpkg", { "--compare-versions", a, "lt", b }).code == 0;
}

const QString Base = QStringLiteral(QUOR_VERSION_BASE);

} // namespace

class TstBuildVersion : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void laterCommitSortsAbove_data();
    void laterCommitSortsAbove();
    void withoutGit_data();
    void withoutGit();
    void rewrittenOnlyWhenHeadMoves();
};

void TstBuildVersion::initTestCase()
{
    for (const char *tool : { "git", "dpkg", "tar" })
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is missing (run scripts/deps)").arg(tool)));
}

void TstBuildVersion::laterCommitSortsAbove_data()
{
    QTest::addColumn<QString>("firstDate");
    QTest::addColumn<QString>("secondDate");
    QTest::addColumn<QString>("firstDay"); // the date in the version, in UTC
    QTest::addColumn<QString>("secondDay");
    QTest::newRow("next day") << "2026-12-16T10:00:00Z"
                              << "2026-12-17T09:00:00Z"
                              << "20261216"
                              << "20261217";
    // Same second: only the count of commits can order them, never the hash.
    QTest::newRow("same second") << "2026-12-17T08:00:00Z"
                                 << "2026-12-17T08:00:00Z"
                                 << "20261217"
                                 << "20261217";
    // In the committers' own zones the first is the 17th and the second the 16th.
    QTest::newRow("zones") << "2026-12-17T00:30:00+01:00"
                           << "2026-12-16T23:45:00-01:00"
                           << "20261216"
                           << "20261217";
}

void TstBuildVersion::laterCommitSortsAbove()
{
    QFETCH(QString, firstDate);
    QFETCH(QString, secondDate);
    QFETCH(QString, firstDay);
    QFETCH(QString, secondDay);
    QTemporaryDir repo, out;
    QCOMPARE(run("git", { "init", "-q" }, repo.path()).code, 0);

    QVERIFY(commit(repo.path(), firstDate));
    const QString first = versionOf(repo.path(), out.path());
    QCOMPARE(first, Base + "+git" + firstDay + ".1." + shortHead(repo.path()));

    QVERIFY(commit(repo.path(), secondDate));
    const QString second = versionOf(repo.path(), out.path());
    QCOMPARE(second, Base + "+git" + secondDay + ".2." + shortHead(repo.path()));

    QVERIFY2(dpkgLess(first, second), qPrintable(first + " does not sort below " + second));
    QVERIFY2(dpkgLess(Base, first), qPrintable(first)); // above the plain program version
}

void TstBuildVersion::withoutGit_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("git archive") << "archive";
    QTest::newRow("VERSION with a whole version") << "whole";
    QTest::newRow("nothing") << "nothing";
}

// A tarball: no .git beside the source. It is unpacked inside another checkout, whose history
// must not be taken for its own.
void TstBuildVersion::withoutGit()
{
    QFETCH(QString, kind);
    QTemporaryDir repo, out;
    const QString source = QDir(repo.path()).filePath("unpacked");
    QCOMPARE(run("git", { "init", "-q" }, repo.path()).code, 0);
    QVERIFY(QDir().mkpath(source));
    QString expected;
    if (kind == "archive") {
        // The shipped VERSION and .gitattributes, as `git archive` fills them in.
        const QString top = qEnvironmentVariable("QUOR_SOURCE_DIR");
        QTemporaryDir other;
        QCOMPARE(run("git", { "init", "-q" }, other.path()).code, 0);
        for (const char *f : { "VERSION", ".gitattributes" })
            QVERIFY(QFile::copy(top + "/" + f, other.path() + "/" + f));
        QVERIFY(commit(other.path(), "2026-12-15T12:00:00Z"));
        QVERIFY(commit(other.path(), "2026-12-16T12:00:00Z"));
        const QString tar = out.path() + "/src.tar";
        QCOMPARE(run("git", { "archive", "--format=tar", "-o", tar, "HEAD" }, other.path()).code,
                 0);
        QCOMPARE(run("tar", { "-xf", tar, "-C", source }).code, 0);
        QFile::remove(tar);
        expected = Base + "+git20261216.0." + shortHead(other.path());
    } else if (kind == "whole") {
        QFile f(source + "/VERSION");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write((Base + "+git20261201.5.abcdef0\n").toUtf8());
        f.close();
        expected = Base + "+git20261201.5.abcdef0";
    } else {
        expected = Base + "+0unknown";
    }
    QVERIFY(commit(repo.path(), "2026-12-20T12:00:00Z")); // the outer checkout's own history

    const QString version = versionOf(source, out.path());
    QCOMPARE(version, expected);
    QFile cpp(out.path() + "/buildversion.cpp");
    QVERIFY(cpp.open(QIODevice::ReadOnly));
    QVERIFY(cpp.readAll().contains("QStringLiteral(\"" + version.toUtf8() + "\")"));
    // Any git build of a later day upgrades it; an unknown build upgrades nothing.
    QVERIFY2(dpkgLess(version, Base + "+git20261217.1.0000000"), qPrintable(version));
    if (kind != "nothing")
        QVERIFY2(dpkgLess(Base + "+0unknown", version), qPrintable(version));
}

void TstBuildVersion::rewrittenOnlyWhenHeadMoves()
{
    QTemporaryDir repo, out;
    QCOMPARE(run("git", { "init", "-q" }, repo.path()).code, 0);
    QVERIFY(commit(repo.path(), "2026-12-17T08:00:00Z"));
    versionOf(repo.path(), out.path());
    const QString cpp = out.path() + "/buildversion.cpp";
    const QString txt = out.path() + "/buildversion.txt";
    const QDateTime old = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    for (const QString &f : { cpp, txt }) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    }

    versionOf(repo.path(), out.path());
    QCOMPARE(QFileInfo(cpp).lastModified().toUTC(), old);
    QCOMPARE(QFileInfo(txt).lastModified().toUTC(), old);

    QVERIFY(commit(repo.path(), "2026-12-17T09:00:00Z"));
    const QString moved = versionOf(repo.path(), out.path());
    QVERIFY(moved.endsWith(".2." + shortHead(repo.path())));
    QVERIFY(QFileInfo(cpp).lastModified().toUTC() > old);
    QVERIFY(QFileInfo(txt).lastModified().toUTC() > old);
}

QTEST_GUILESS_MAIN(TstBuildVersion)
#include "tst_buildversion.moc"
