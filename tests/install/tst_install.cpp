// SPDX-License-Identifier: Apache-2.0
// The installation as a distribution sees it: `cmake --install` into a temporary prefix puts
// every program, manual page and shared file in place, the Debian package holds the same list
// and passes lintian without an error or a warning, and the desktop files pass
// desktop-file-validate. Also the window programs' --help and --version, which must work
// without a display, and manual pages that list every option of every program and verb.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Only the wait for the end uses this; starting gets its own ten seconds, and a process that is
// killed gets five more to end.
const int Deadline = 240000; // ms for one install or package build on a busy machine

// A code of -1 means the program did not start, ran past the deadline or did not exit normally;
// each test compares it against 0 or 2, so any of these cases fails that comparison.
struct Result
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Waits for the process to start and then to end, and only then reads the output, so out and err
// hold everything it wrote. If it never starts, the result keeps -1 and empty output. On timeout
// the process is killed, and err holds a message for the failing check.
Result run(const QString &program, const QStringList &args,
           const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
           const QString &workDir = QString())
{
    QProcess p;
    p.setProcessEnvironment(env);
    // An empty workDir leaves the process in the test's own working directory.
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
    // A crash counts as -1 rather than as whatever exit code QProcess reports for it.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// This is empty when the variable is unset; initTestCase refuses to go on in that case.
QString buildDir()
{
    return qEnvironmentVariable("QUOR_BINARY_DIR");
}

// The build's whole version as the build wrote it (cmake/QuorVersion.cmake).
QString buildVersion()
{
    // Only the first line is used, trimmed. If the file cannot be opened the result is empty,
    // which initTestCase rejects because it holds no '+'. The expected --version lines, the
    // package file name, its Version field and the changelog head are all built from this value.
    QFile f(buildDir() + "/buildversion.txt");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readLine()).trimmed() : QString();
}

// Each of these must be installed under bin/, be executable there, have a manual page when pages
// are built, and be stripped in the package.
const QStringList Programs { "quorflash", "logscope", "quorflash-cli", "qfwtool", "quorsim" };

// Everything the installation must hold, relative to the prefix.
QStringList expectedFiles()
{
    // The prefix must hold at least these files: missingFrom reports the absent ones, and the
    // package check then compares the full installed list, extras included.
    QStringList files;
    for (const QString &p : Programs) {
        files << "bin/" + p;
        // Pages are expected only when manual pages are built; installsAndPackages skips entirely
        // otherwise.
        if (QUOR_HAVE_MAN_PAGES)
            files << "share/man/man1/" + p + ".1.gz";
    }
    for (const char *t : { "quorflash_de.qm", "logscope_de.qm" })
        files << QStringLiteral("share/quorflash/translations/%1").arg(QLatin1String(t));
    for (const char *d : { "copyright", "changelog.gz", "README.md", "events.schema.json",
                          "history.schema.json" })
        files << QStringLiteral("share/doc/quorflash/%1").arg(QLatin1String(d));
    for (const char *c : { "quorflash-cli", "qfwtool", "quorsim" })
        files << QStringLiteral("share/bash-completion/completions/%1").arg(QLatin1String(c));
    files << "share/applications/quorflash.desktop"
          << "share/applications/logscope.desktop"
          << "share/mime/packages/quorflash-firmware.xml";
    // Six sizes times two icons make twelve paths, for example
    // share/icons/hicolor/16x16/apps/quorflash.png.
    for (int size : { 16, 32, 48, 64, 128, 256 }) {
        const QString dir = QStringLiteral("share/icons/hicolor/%1x%1/").arg(size);
        files << dir + "apps/quorflash.png"
              << dir + "mimetypes/application-x-quorflash-firmware.png";
    }
    for (const char *s : { "reset", "error", "success" })
        files << QStringLiteral("share/quorflash/sounds/%1.wav").arg(QLatin1String(s));
    files << QStringLiteral("share/quorflash/boards.conf");
    for (const char *b : { "flasher-272.bin", "flasher-355.bin", "flasher-465.bin",
                           "flasher-467.bin", "flasher-662.bin" })
        files << QStringLiteral("share/quorflash/boot/%1").arg(QLatin1String(b));
    // Sorting only orders the failure message; missingFrom does not depend on the order.
    files.sort();
    return files;
}

// Files below `root`, relative and sorted, without the caches that the install step makes
// for the desktop (these belong to the machine, not to the package).
QStringList listTree(const QString &root)
{
    QStringList files;
    // Hidden and system entries are listed too, so a stray dotfile or special file still shows up
    // in the comparison with the package.
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(root).relativeFilePath(it.next());
        // For example share/mime/mime.cache is skipped, while
        // share/mime/packages/quorflash-firmware.xml is kept.
        if (rel.startsWith("share/mime/") && !rel.startsWith("share/mime/packages/"))
            continue;
        if (rel == "share/applications/mimeinfo.cache")
            continue;
        files << rel;
    }
    files.sort();
    return files;
}

// Reports the wanted entries in their own order. A name that appears twice in want and is absent
// is reported twice.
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
    void refusesUnknownOptions_data();
    void refusesUnknownOptions();
    void installsAndPackages();
    void desktopFilesValidate_data();
    void desktopFilesValidate();
    void manPagesListEveryOption_data();
    void manPagesListEveryOption();
    void manPagesHaveEachTableOnce_data();
    void manPagesHaveEachTableOnce();

private:
    // One prefix serves the whole run; installsAndPackages installs into it and it is removed with
    // the test object.
    QTemporaryDir m_prefix;
    QStringList m_installed;
};

void TstInstall::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    QVERIFY2(!buildDir().isEmpty(), "QUOR_BINARY_DIR is not set");
    // The version must carry a build part after a '+', because the --version rows and the package
    // name compare against the whole string.
    QVERIFY2(buildVersion().contains('+'), qPrintable("no build part: " + buildVersion()));
}

// In each row, program is a path below the build folder, option is split on spaces into arguments,
// and expected must begin some line of standard output.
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
        // For example, quorflash must print the line "quorflash " followed by the build version.
        QTest::newRow(qPrintable(name + " --version"))
            << p << "--version" << name + " " + buildVersion();
        // The usage line names the program, not the path it was started by; -v is verbose.
        QTest::newRow(qPrintable(name + " usage")) << p << "--help"
                                                   << "Usage: " + name + " [options]";
        // This row runs --help and looks for the short and long verbose option at the start of a
        // help line.
        QTest::newRow(qPrintable(name + " -v")) << p << "--help"
                                                << "  -v, --verbose";
        // Qt's own options are left to Qt; the answer still comes first.
        QTest::newRow(qPrintable(name + " -platform xcb --version"))
            << p << "-platform xcb --version" << name + " " + buildVersion();
    }
    // Every program names the build in the same form, as the package and the records do.
    for (const char *p : { "tools/quorflash-cli/quorflash-cli", "tools/qfwtool/qfwtool",
                           "tools/quorsim/quorsim" }) {
        // For example, tools/qfwtool/qfwtool gives qfwtool.
        const QString name = QFileInfo(QLatin1String(p)).fileName();
        QTest::newRow(qPrintable(name + " --version"))
            << p << "--version" << name + " " + buildVersion();
    }
    // A verb's --version is the tool's too, pack's included (its firmware's is another option).
    QTest::newRow("qfwtool pack --version") << "tools/qfwtool/qfwtool"
                                            << "pack --version"
                                            << "qfwtool " + buildVersion();
    QTest::newRow("quorflash-cli history --version") << "tools/quorflash-cli/quorflash-cli"
                                                     << "history --version"
                                                     << "quorflash-cli " + buildVersion();
}

void TstInstall::answersWithoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, expected);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these variables Qt has no display to reach, so a program that needed one before
    // answering would fail and exit with a nonzero code.
    for (const char *v : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
        env.remove(QLatin1String(v));
    // A private runtime folder: no running instance can take a hand-over.
    QTemporaryDir runtime;
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    // A row such as "-platform xcb --version" becomes three separate arguments.
    const Result r = run(buildDir() + "/" + program, option.split(' '), env);
    QVERIFY2(r.code == 0, r.err.constData());
    const QStringList lines = QString::fromLocal8Bit(r.out).split('\n');
    // The expected text is escaped, so "[options]" is matched literally, and it is anchored to the
    // start of a line.
    QVERIFY2(
        !lines.filter(QRegularExpression("^" + QRegularExpression::escape(expected))).isEmpty(),
        r.out.constData());
}

void TstInstall::refusesUnknownOptions_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    for (const char *p : { "app/quorflash", "logscope/logscope" }) {
        const QString name = QFileInfo(QLatin1String(p)).fileName();
        // Neither program takes --lines, so this row is an unknown long option and -x an unknown
        // short one.
        QTest::newRow(qPrintable(name + " --lines")) << p << "--lines";
        QTest::newRow(qPrintable(name + " -x")) << p << "-x";
        // Qt's own option without its value is a mistake too.
        QTest::newRow(qPrintable(name + " -platform")) << p << "-platform";
    }
    // An option is never taken for a file, wherever it stands.
    QTest::newRow("quorflash FILE --lines") << "app/quorflash"
                                           << "demo.qfw --lines";
}

// Without a display: the usage on standard error and exit 2, before any window or hand-over.
void TstInstall::refusesUnknownOptions()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
        env.remove(QLatin1String(v));
    QTemporaryDir runtime;
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    const Result r = run(buildDir() + "/" + program, option.split(' '), env);
    // Exit 2 is the usage status. Zero, a crash (-1) or a timeout all fail here.
    QCOMPARE(r.code, 2);
    QVERIFY2(r.out.isEmpty(), r.out.constData());
    const QString name = QFileInfo(program).fileName();
    // For example, logscope's error must begin with "logscope: " and carry the usage line further
    // down.
    QVERIFY2(r.err.startsWith((name + ": ").toLocal8Bit()), r.err.constData());
    QVERIFY2(r.err.contains("\nUsage: " + name.toLocal8Bit() + " [options]"), r.err.constData());
}

// The steps run in order and share state: install into the prefix, check the tree and its files,
// build the package, and compare it with that tree. A missing lintian skips only the last step,
// after everything else has passed.
void TstInstall::installsAndPackages()
{
    if (!QUOR_HAVE_MAN_PAGES)
        QSKIP("help2man was not found at configure time: no manual pages (run scripts/deps)");
    if (QStandardPaths::findExecutable("dpkg-deb").isEmpty())
        QSKIP("dpkg-deb is missing (run scripts/deps)");

    // The install into a temporary prefix.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With DESTDIR set, cmake --install would put it in front of the prefix, and the tree would
    // not be found where listTree looks.
    env.remove("DESTDIR");
    Result r = run(QUOR_CMAKE, { "--install", buildDir(), "--prefix", m_prefix.path() }, env);
    QVERIFY2(r.code == 0, r.err.constData());
    const QStringList installed = listTree(m_prefix.path());
    const QStringList missing = missingFrom(installed, expectedFiles());
    QVERIFY2(missing.isEmpty(), qPrintable("not installed: " + missing.join(' ')));
    // Anything outside bin/ and share/, for example a lib/ or etc/ folder, fails the test.
    for (const QString &f : installed)
        QVERIFY2(f.startsWith("bin/") || f.startsWith("share/"), qPrintable("stray file " + f));
    for (const QString &p : Programs)
        QVERIFY2(QFileInfo(m_prefix.filePath("bin/" + p)).isExecutable(), qPrintable(p));

    // The installed README's pictures are there, where its links point.
    {
        QFile readme(m_prefix.filePath("share/doc/quorflash/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        // Captures the target of a Markdown link ending in .png, such as "docs/a.png" from
        // "](docs/a.png)". The target is resolved relative to the installed README.
        static const QRegularExpression picture(QStringLiteral("\\]\\(([^)]+\\.png)\\)"));
        auto it = picture.globalMatch(QString::fromUtf8(readme.readAll()));
        int pictures = 0;
        // The loop counts matches, and the README must link at least one picture.
        for (; it.hasNext(); ++pictures) {
            const QString link = it.next().captured(1);
            QVERIFY2(installed.contains("share/doc/quorflash/" + link), qPrintable(link));
        }
        QVERIFY(pictures > 0);
    }

    // The shipped files are what they claim to be.
    for (const QString &f : installed.filter(QRegularExpression("\\.wav$"))) {
        QFile wav(m_prefix.filePath(f));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray head = wav.read(44);
        // A WAV file starts with "RIFF" at byte 0 and "WAVEfmt " at bytes 8 to 15.
        QVERIFY2(head.startsWith("RIFF") && head.mid(8, 8) == "WAVEfmt ", qPrintable(f));
        // The file must be larger than 44 + 2205 = 2249 bytes: the header plus at least that much
        // sound data.
        QVERIFY2(wav.size() > 44 + 22050 / 10, qPrintable(f + " is too short to hear"));
    }
    for (const QString &f : installed.filter(QRegularExpression("\\.1\\.gz$"))) {
        const Result man = run("gzip", { "-dc", m_prefix.filePath(f) });
        QCOMPARE(man.code, 0);
        // For example, quorflash-cli.1.gz gives quorflash-cli, so the page must carry ".TH
        // QUORFLASH-CLI".
        const QString prog = QFileInfo(f).fileName().section('.', 0, 0);
        QVERIFY2(man.out.startsWith(".\\\"")
                     && man.out.contains(".TH " + prog.toUpper().toLatin1()),
                 qPrintable(f));
        // A page must not embed the build path, which would differ on every machine.
        QVERIFY2(!man.out.contains(buildDir().toLocal8Bit()), qPrintable(f + " names the build"));
    }

    // The package: the same files below /usr, and the dependencies declared.
    QTemporaryDir out;
    r = run(QUOR_CPACK,
            { "-G", "DEB", "--config", buildDir() + "/CPackConfig.cmake", "-B", out.path() }, env,
            out.path());
    QVERIFY2(r.code == 0, (r.out + r.err).constData());
    // Exactly one package must match, named quorflash_<version>_<architecture>.deb.
    const QStringList debs
        = QDir(out.path()).entryList({ "quorflash_" + buildVersion() + "_*.deb" });
    QVERIFY2(debs.size() == 1, qPrintable(QDir(out.path()).entryList().join(' ')));
    const QString deb = out.filePath(debs.first());

    r = run("dpkg-deb", { "--contents", deb });
    QCOMPARE(r.code, 0);
    QStringList packaged;
    for (const QString &line : QString::fromLocal8Bit(r.out).split('\n', Qt::SkipEmptyParts)) {
        // Directory lines end in '/' and are skipped.
        const QString path = line.section(' ', -1); // "-rwxr-xr-x root/root 1234 date ./usr/bin/x"
        if (path.endsWith('/'))
            continue;
        QVERIFY2(path.startsWith("./usr/"), qPrintable(line));
        // Strips "./usr/", so "./usr/bin/qfwtool" becomes "bin/qfwtool". The package must then
        // equal the installed tree file for file, with no desktop caches.
        packaged << path.mid(6);
    }
    packaged.sort();
    QCOMPARE(packaged, installed);

    // With several fields requested, dpkg-deb prints "Field: value" lines, so the trailing newline
    // makes each check match the whole value.
    r = run("dpkg-deb", { "--field", deb, "Package", "Version", "Depends" });
    QCOMPARE(r.code, 0);
    const QString fields = QString::fromLocal8Bit(r.out);
    QVERIFY2(fields.contains("Package: quorflash\n"), qPrintable(fields));
    QVERIFY2(fields.contains("Version: " + buildVersion() + "\n"), qPrintable(fields));
    const Result changelog
        = run("gzip", { "-dc", m_prefix.filePath("share/doc/quorflash/changelog.gz") });
    // The changelog's first entry must name the package and this exact build version.
    QVERIFY2(changelog.out.startsWith("quorflash (" + buildVersion().toUtf8() + ") "),
             changelog.out.left(200).constData());
    // From dpkg-shlibdeps (the Qt libraries) and the run-time plugins named by hand.
    for (const char *dep :
         { "libqt5core5a", "libqt5serialport5", "libqt5multimedia5-plugins", "libqt5sql5-sqlite" })
        QVERIFY2(fields.contains(QLatin1String(dep)), qPrintable(fields));

    // The packaged binaries are stripped of their symbols and of the sections Debian removes.
    QTemporaryDir unpacked;
    r = run("dpkg-deb", { "-x", deb, unpacked.path() });
    QCOMPARE(r.code, 0);
    for (const QString &p : Programs) {
        // objdump -h lists the section headers, and a stripped binary has neither .comment nor
        // .symtab.
        r = run("objdump", { "-h", unpacked.filePath("usr/bin/" + p) });
        if (r.code != 0)
            break; // binutils missing: lintian below reports the same
        QVERIFY2(!r.out.contains(" .comment ") && !r.out.contains(" .symtab "), qPrintable(p));
    }

    // Debian's own checks: no error and no warning.
    if (QStandardPaths::findExecutable("lintian").isEmpty())
        QSKIP("lintian is missing (run scripts/deps)");
    r = run("lintian", { "--no-tag-display-limit", deb });
    const QStringList complaints = QString::fromLocal8Bit(r.out + r.err)
                                       .split('\n', Qt::SkipEmptyParts)
                                       .filter(QRegularExpression("^[EW]: "));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints.join('\n')));
    // A nonzero lintian status fails the test even when no line was tagged.
    QVERIFY2(r.code == 0, (r.out + r.err).constData());
}

void TstInstall::desktopFilesValidate_data()
{
    QTest::addColumn<QString>("file");
    const QString source = qEnvironmentVariable("QUOR_SOURCE_DIR");
    // The desktop files are validated in the source tree, not as installed.
    QTest::newRow("quorflash") << source + "/app/desktop/quorflash.desktop";
    QTest::newRow("logscope") << source + "/logscope/logscope.desktop";
}

void TstInstall::desktopFilesValidate()
{
    QFETCH(QString, file);
    if (QStandardPaths::findExecutable("desktop-file-validate").isEmpty())
        QSKIP("desktop-file-validate is missing (run scripts/deps)");
    const Result r = run("desktop-file-validate", { file });
    // Any output, even a hint, fails the test, not just a nonzero status.
    QVERIFY2(r.code == 0 && r.out.isEmpty() && r.err.isEmpty(), (r.out + r.err).constData());
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The leading newline requires each key at the start of a line below the first.
    QVERIFY2(text.contains("\nKeywords="), "no Keywords");
    QVERIFY2(text.contains("\nName[de]="), "no German name");
}

// Programs with verbs are checked only per verb: quorflash-cli and qfwtool have no row of their
// own.
void TstInstall::manPagesListEveryOption_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("verb");
    for (const char *p : { "app/quorflash", "logscope/logscope", "tools/quorsim/quorsim" })
        QTest::newRow(p) << p << QString();
    for (const char *v : { "flash", "ports", "boards", "probe", "info", "history" })
        QTest::newRow(qPrintable(QStringLiteral("quorflash-cli %1").arg(QLatin1String(v))))
            << "tools/quorflash-cli/quorflash-cli" << v;
    for (const char *v : { "info", "extract", "pack" })
        QTest::newRow(qPrintable(QStringLiteral("qfwtool %1").arg(QLatin1String(v))))
            << "tools/qfwtool/qfwtool" << v;
}

void TstInstall::manPagesListEveryOption()
{
    QFETCH(QString, program);
    QFETCH(QString, verb);
    if (!QUOR_HAVE_MAN_PAGES)
        QSKIP("help2man was not found at configure time: no manual pages (run scripts/deps)");
    const QString name = QFileInfo(program).fileName();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Unlike answersWithoutDisplay, the help here comes from the offscreen platform; only the
    // page's coverage is checked.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime;
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    const Result help
        = run(buildDir() + "/" + program,
              verb.isEmpty() ? QStringList { "--help" } : QStringList { verb, "--help" }, env);
    QCOMPARE(help.code, 0);
    // Every verb's usage line names the program and the verb, and the common options.
    const QString text = QString::fromLocal8Bit(help.out);
    const QString usage = "Usage: " + name + (verb.isEmpty() ? QString() : " " + verb);
    // For example, "Usage: qfwtool info " is required. Only flash may print "Usage: quorflash-cli"
    // without naming the verb.
    QVERIFY2(text.startsWith(usage + " ") || (verb == "flash" && text.startsWith("Usage: " + name)),
             qPrintable(text.section('\n', 0, 0)));
    for (const char *common : { "--help", "--version", "--verbose" })
        QVERIFY2(text.contains(QLatin1String(common)),
                 qPrintable(name + " " + verb + ": " + common));
    if (name == "quorflash-cli") {
        QVERIFY2(text.contains("--log") && text.contains("Exit status:"), qPrintable(text));
        QVERIFY2(!text.contains("--help-all"), qPrintable(text));
    }

    // The page comes from the build folder, so this test does not need an install.
    const Result man = run("gzip", { "-dc", buildDir() + "/data/man/" + name + ".1.gz" });
    QCOMPARE(man.code, 0);
    // Removing backslashes turns roff's "\-\-verbose" into "--verbose", so it can match the help
    // text.
    const QString page = QString::fromUtf8(man.out).remove(QLatin1Char('\\'));
    // Matches indented help lines. For example, "  -v, --verbose  ..." captures --verbose.
    static const QRegularExpression option(QStringLiteral("^\\s+(?:-\\w, )?(--[\\w-]+)"),
                                           QRegularExpression::MultilineOption);
    QStringList missing;
    auto it = option.globalMatch(text);
    int count = 0;
    while (it.hasNext()) {
        const QString o = it.next().captured(1);
        ++count;
        if (!page.contains(o))
            missing << o;
    }
    // At least the three common options must have been found, or the pattern missed the help
    // layout.
    QVERIFY2(count >= 3, qPrintable(text));
    QVERIFY2(missing.isEmpty(), qPrintable(name + " " + verb + ": " + missing.join(' ')));
}

void TstInstall::manPagesHaveEachTableOnce_data()
{
    QTest::addColumn<QString>("name");
    // Each row lists the lines of tables that the help of every verb repeats. The page must hold
    // each of them only once.
    QTest::addColumn<QStringList>("once"); // lines of the tables every verb's help repeats
    QTest::newRow("quorflash-cli")
        << "quorflash-cli"
        << QStringList { "interrupted by SIGINT", "Show what a container holds",
                         "The port defaults to" };
    QTest::newRow("qfwtool") << "qfwtool"
                             << QStringList { "a container could not be read or written" };
    QTest::newRow("quorsim") << "quorsim" << QStringList { "could not be made" };
    QTest::newRow("quorflash") << "quorflash" << QStringList { "does not take" };
    QTest::newRow("logscope") << "logscope" << QStringList { "does not take" };
}

// A page has the sections a reader looks for, and each table on it once.
void TstInstall::manPagesHaveEachTableOnce()
{
    QFETCH(QString, name);
    QFETCH(QStringList, once);
    if (!QUOR_HAVE_MAN_PAGES)
        QSKIP("help2man was not found at configure time: no manual pages (run scripts/deps)");
    const Result man = run("gzip", { "-dc", buildDir() + "/data/man/" + name + ".1.gz" });
    QCOMPARE(man.code, 0);
    const QString page = QString::fromUtf8(man.out);
    for (const char *section : { "ENVIRONMENT", "FILES", "EXIT STATUS", "SEE ALSO" }) {
        // The title may be quoted, for example .SH "EXIT STATUS", and the heading must appear
        // exactly once.
        const QRegularExpression heading(
            QStringLiteral("^\\.SH \"?%1\"?$").arg(QLatin1String(section)),
            QRegularExpression::MultilineOption);
        QCOMPARE(page.count(heading), 1);
    }
    // Joined up: roff may break a line where the help text did not.
    const QString flat = QString(page).remove(QLatin1Char('\\')).replace('\n', ' ');
    // A count of zero means the table is missing; two or more mean it was copied in once per verb.
    for (const QString &text : once)
        QVERIFY2(flat.count(text) == 1,
                 qPrintable(text + ": " + QString::number(flat.count(text))));
    // Checked after the backslashes are removed, so an escaped path is found too.
    QVERIFY2(!flat.contains(buildDir()), "the page names the build folder");
}

// The test runs with a core application only, with no GUI of its own.
QTEST_GUILESS_MAIN(TstInstall)
#include "tst_install.moc"
