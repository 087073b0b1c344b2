// The installation as a distribution sees it: `cmake --install` into a temporary prefix puts
// every program, manual page and shared file in place, and the Debian package holds the same
// list. Also the window programs' --help and --version, which must work without a display.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const int Deadline = 240000; // ms for one install or package build on a busy machine

struct Result
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Result run(const QString &program, const QStringList &args,
           const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
           const QString &workDir = QString())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    Result r;
    if (!p.waitForStarted(10000))
        return r;
    if (!p.waitForFinished(Deadline)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = "did not finish in time";
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString buildDir()
{
    return qEnvironmentVariable("QUOR_BINARY_DIR");
}

const QStringList Programs { "quorflash", "logscope", "quorflash-cli", "qfwtool", "quorsim" };

// Everything the installation must hold, relative to the prefix.
QStringList expectedFiles()
{
    QStringList files;
    for (const QString &p : Programs) {
        files << "bin/" + p;
        if (QUOR_HAVE_MAN_PAGES)
            files << "share/man/man1/" + p + ".1.gz";
    }
    files << "share/applications/quorflash.desktop"
          << "share/applications/logscope.desktop"
          << "share/mime/packages/quorflash-firmware.xml";
    for (int size : { 16, 32, 48, 64, 128, 256 }) {
        const QString dir = QStringLiteral("share/icons/hicolor/%1x%1/").arg(size);
        files << dir + "apps/quorflash.png"
              << dir + "mimetypes/application-x-quorflash-firmware.png";
    }
    for (const char *s : { "reset", "error", "success" })
        files << QStringLiteral("share/quorflash/sounds/%1.wav").arg(QLatin1String(s));
    for (const char *b : { "q_flash.272", "q_flash.355", "q_flash.467D" })
        files << QStringLiteral("share/quorflash/boot/%1").arg(QLatin1String(b));
    files << "share/quorflash/quorflash-cli-events.schema.json";
    files.sort();
    return files;
}

// Files below `root`, relative and sorted, without the caches that the install step makes
// for the desktop (these belong to the machine, not to the package).
QStringList listTree(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(root).relativeFilePath(it.next());
        if (rel.startsWith("share/mime/") && !rel.startsWith("share/mime/packages/"))
            continue;
        if (rel == "share/applications/mimeinfo.cache")
            continue;
        files << rel;
    }
    files.sort();
    return files;
}

QStringList missingFrom(const QStringList &have, const QStringList &want)
{
    QStringList missing;
    for (const QString &w : want)
        if (!have.contains(w))
            missing << w;
    return missing;
}

} // namespace

class TstInstall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void installsAndPackages();

private:
    QTemporaryDir m_prefix;
    QStringList m_installed;
};

void TstInstall::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    QVERIFY2(!buildDir().isEmpty(), "QUOR_BINARY_DIR is not set");
}

void TstInstall::answersWithoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected"); // a line of standard output
    for (const char *p : { "app/quorflash", "logscope/logscope" }) {
        const QString name = QFileInfo(QLatin1String(p)).fileName();
        QTest::newRow(qPrintable(name + " --help")) << p << "--help"
                                                    << "Usage: ";
        QTest::newRow(qPrintable(name + " -h")) << p << "-h"
                                                << "Usage: ";
        QTest::newRow(qPrintable(name + " --help-all")) << p << "--help-all"
                                                        << "Usage: ";
        QTest::newRow(qPrintable(name + " --version"))
            << p << "--version" << name + " " + QUOR_VERSION;
        // Qt's own options are left to Qt; the answer still comes first.
        QTest::newRow(qPrintable(name + " -platform xcb --version"))
            << p << "-platform xcb --version" << name + " " + QUOR_VERSION;
    }
}

void TstInstall::answersWithoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, expected);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
        env.remove(QLatin1String(v));
    // A private runtime folder: no running instance can take a hand-over.
    QTemporaryDir runtime;
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    const Result r = run(buildDir() + "/" + program, option.split(' '), env);
    QVERIFY2(r.code == 0, r.err.constData());
    const QStringList lines = QString::fromLocal8Bit(r.out).split('\n');
    QVERIFY2(
        !lines.filter(QRegularExpression("^" + QRegularExpression::escape(expected))).isEmpty(),
        r.out.constData());
}

void TstInstall::installsAndPackages()
{
    if (!QUOR_HAVE_MAN_PAGES)
        QSKIP("help2man was not found at configure time: no manual pages (run scripts/deps)");
    if (QStandardPaths::findExecutable("dpkg-deb").isEmpty())
        QSKIP("dpkg-deb is missing (run scripts/deps)");

    // The install into a temporary prefix.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DESTDIR");
    Result r = run(QUOR_CMAKE, { "--install", buildDir(), "--prefix", m_prefix.path() }, env);
    QVERIFY2(r.code == 0, r.err.constData());
    const QStringList installed = listTree(m_prefix.path());
    const QStringList missing = missingFrom(installed, expectedFiles());
    QVERIFY2(missing.isEmpty(), qPrintable("not installed: " + missing.join(' ')));
    for (const QString &f : installed)
        QVERIFY2(f.startsWith("bin/") || f.startsWith("share/"), qPrintable("stray file " + f));
    for (const QString &p : Programs)
        QVERIFY2(QFileInfo(m_prefix.filePath("bin/" + p)).isExecutable(), qPrintable(p));

    // The shipped files are what they claim to be.
    for (const QString &f : installed.filter(QRegularExpression("\\.wav$"))) {
        QFile wav(m_prefix.filePath(f));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray head = wav.read(44);
        QVERIFY2(head.startsWith("RIFF") && head.mid(8, 8) == "WAVEfmt ", qPrintable(f));
        QVERIFY2(wav.size() > 44 + 22050 / 10, qPrintable(f + " is too short to hear"));
    }
    for (const QString &f : installed.filter(QRegularExpression("\\.1\\.gz$"))) {
        const Result man = run("gzip", { "-dc", m_prefix.filePath(f) });
        QCOMPARE(man.code, 0);
        const QString prog = QFileInfo(f).fileName().section('.', 0, 0);
        QVERIFY2(man.out.startsWith(".\\\"")
                     && man.out.contains(".TH " + prog.toUpper().toLatin1()),
                 qPrintable(f));
        QVERIFY2(!man.out.contains(buildDir().toLocal8Bit()), qPrintable(f + " names the build"));
    }

    // The package: the same files below /usr, and the dependencies declared.
    QTemporaryDir out;
    r = run(QUOR_CPACK,
            { "-G", "DEB", "--config", buildDir() + "/CPackConfig.cmake", "-B", out.path() }, env,
            out.path());
    QVERIFY2(r.code == 0, (r.out + r.err).constData());
    const QStringList debs = QDir(out.path()).entryList({ "quorflash_" QUOR_VERSION "_*.deb" });
    QVERIFY2(debs.size() == 1, qPrintable(QDir(out.path()).entryList().join(' ')));
    const QString deb = out.filePath(debs.first());

    r = run("dpkg-deb", { "--contents", deb });
    QCOMPARE(r.code, 0);
    QStringList packaged;
    for (const QString &line : QString::fromLocal8Bit(r.out).split('\n', Qt::SkipEmptyParts)) {
        const QString path = line.section(' ', -1); // "-rwxr-xr-x root/root 1234 date ./usr/bin/x"
        if (path.endsWith('/'))
            continue;
        QVERIFY2(path.startsWith("./usr/"), qPrintable(line));
        packaged << path.mid(6);
    }
    packaged.sort();
    QCOMPARE(packaged, installed);

    r = run("dpkg-deb", { "--field", deb, "Package", "Version", "Depends" });
    QCOMPARE(r.code, 0);
    const QString fields = QString::fromLocal8Bit(r.out);
    QVERIFY2(fields.contains("Package: quorflash\n"), qPrintable(fields));
    QVERIFY2(fields.contains("Version: " QUOR_VERSION "\n"), qPrintable(fields));
    // From dpkg-shlibdeps (the Qt libraries) and the run-time plugins named by hand.
    for (const char *dep :
         { "libqt5core5a", "libqt5serialport5", "libqt5multimedia5-plugins", "libqt5sql5-sqlite" })
        QVERIFY2(fields.contains(QLatin1String(dep)), qPrintable(fields));
}

QTEST_GUILESS_MAIN(TstInstall)
#include "tst_install.moc"
