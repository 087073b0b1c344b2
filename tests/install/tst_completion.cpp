// SPDX-License-Identifier: Apache-2.0
// The shipped bash completion offers only what the programs take: every option it completes
// after a verb, and every option whose value it knows how to complete, is accepted by that
// program's own parser. The completion runs in a real bash with bash-completion loaded,
// against the programs of this build.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

namespace {

const char *const BashCompletion = "/usr/share/bash-completion/bash_completion";

struct Result
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

QString buildDir()
{
    return qEnvironmentVariable("QUOR_BINARY_DIR");
}

QString completionFile(const QString &program)
{
    return qEnvironmentVariable("QUOR_SOURCE_DIR") + "/packaging/completions/" + program;
}

QString programPath(const QString &program)
{
    return buildDir() + "/tools/" + program + "/" + program;
}

QProcessEnvironment environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The completion calls the programs by name too (board names): this build's.
    QStringList path;
    for (const char *p : { "quorflash-cli", "qfwtool", "quorsim" })
        path << QFileInfo(programPath(QLatin1String(p))).path();
    env.insert("PATH", path.join(':') + ':' + env.value("PATH"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

Result run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program, args);
    Result r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// What the completion offers for the words typed so far (the last one is being completed).
QStringList offered(const QString &program, const QStringList &words)
{
    const QString script
        = QStringLiteral(
              "source %1\nsource \"$0\"\n"
              "COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
              "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
              "f=$(complete -p \"$(basename \"$1\")\" | sed -n 's/.*-F \\([^ ]*\\) .*/\\1/p')\n"
              "$f \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
              .arg(QLatin1String(BashCompletion));
    const Result r = run("bash",
                         QStringList { "-c", script, completionFile(program) }
                             + QStringList { programPath(program) } + words);
    if (r.code != 0)
        return { "bash failed: " + QString::fromLocal8Bit(r.err) };
    return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
}

// The parser takes the option: as a switch, or with a value, before --help (an unknown
// option is refused with the usage status 2; --version answers instead of the help).
bool accepted(const QString &program, const QStringList &verb, const QString &option)
{
    // With a value first: an option that takes one would take "--help" for it and run.
    for (const QString &form : { option + "=1", option }) {
        const Result r = run(programPath(program), verb + QStringList { form, "--help" });
        if (r.code == 0
            && (r.out.startsWith("Usage: ") || r.out.startsWith(program.toUtf8() + ' ')))
            return true;
    }
    return false;
}

// The options whose value the completion knows: the patterns of its `case $prev in`.
QStringList valueOptions(const QString &program)
{
    QFile f(completionFile(program));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList options;
    static const QRegularExpression pattern(QStringLiteral("^\\s*(-[-a-zA-Z0-9|]*)\\)\\s*$"),
                                            QRegularExpression::MultilineOption);
    auto it = pattern.globalMatch(QString::fromUtf8(f.readAll()));
    while (it.hasNext())
        options << it.next().captured(1).split('|');
    return options;
}

const QMap<QString, QStringList> Verbs {
    { "quorflash-cli", { "flash", "ports", "boards", "probe", "info", "history" } },
    { "qfwtool", { "info", "extract", "pack" } },
    { "quorsim", {} },
};

} // namespace

class TstCompletion : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void offeredOptionsExist_data();
    void offeredOptionsExist();
    void valueOptionsExist_data();
    void valueOptionsExist();
};

void TstCompletion::initTestCase()
{
    if (!QFile::exists(BashCompletion) || QStandardPaths::findExecutable("bash").isEmpty())
        QSKIP("bash-completion is missing (run scripts/deps)");
}

void TstCompletion::offeredOptionsExist_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("verb"); // empty: the program itself
    for (auto it = Verbs.begin(); it != Verbs.end(); ++it) {
        QTest::newRow(qPrintable(it.key())) << it.key() << QString();
        for (const QString &verb : it.value())
            QTest::newRow(qPrintable(it.key() + " " + verb)) << it.key() << verb;
    }
}

void TstCompletion::offeredOptionsExist()
{
    QFETCH(QString, program);
    QFETCH(QString, verb);
    const QStringList verbArgs = verb.isEmpty() ? QStringList() : QStringList { verb };
    const QStringList options = offered(program, verbArgs + QStringList { "--" });
    QVERIFY2(options.size() >= 2 && options.contains("--help"), qPrintable(options.join(' ')));
    QStringList refused;
    for (const QString &option : options) {
        if (!accepted(program, verbArgs, option))
            refused << option;
    }
    QVERIFY2(refused.isEmpty(), qPrintable("offered but refused: " + refused.join(' ')));
}

void TstCompletion::valueOptionsExist_data()
{
    QTest::addColumn<QString>("program");
    for (const QString &program : Verbs.keys())
        QTest::newRow(qPrintable(program)) << program;
}

// Each option the completion completes a value for is taken by the program or one of its verbs.
void TstCompletion::valueOptionsExist()
{
    QFETCH(QString, program);
    const QStringList options = valueOptions(program);
    QVERIFY(!options.isEmpty());
    QStringList unknown;
    for (const QString &option : options) {
        bool found = accepted(program, {}, option);
        for (const QString &verb : Verbs.value(program)) {
            if (found)
                break;
            found = accepted(program, { verb }, option);
        }
        if (!found)
            unknown << option;
    }
    QVERIFY2(unknown.isEmpty(), qPrintable("completed but unknown: " + unknown.join(' ')));
}

QTEST_GUILESS_MAIN(TstCompletion)
#include "tst_completion.moc"
