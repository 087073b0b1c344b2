// SPDX-License-Identifier: Apache-2.0
#pragma once

// Runs the real quorflash program in a private user environment.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

// Unlike TestEnvironment it changes only a QProcessEnvironment for a child process, leaving this
// process's environment alone; XDG_DATA_HOME and XDG_DATA_DIRS are inherited unchanged.
class ProgramEnv
{
public:
    ProgramEnv()
    {
        const QString root = m_dir.path();
        for (const char *sub : { "appdata", "home", "config", "runtime" })
            QDir(root).mkpath(QString::fromLatin1(sub));
        // Owner-only rights, since Qt warns about a runtime directory with wider permissions.
        QFile::setPermissions(root + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("APPDATA", root + "/appdata");
        m_env.insert("HOME", root + "/home");
        m_env.insert("XDG_CONFIG_HOME", root + "/config");
        m_env.insert("XDG_RUNTIME_DIR", root + "/runtime");
        // The offscreen platform lets the window come up without a display.
        m_env.insert("QT_QPA_PLATFORM", "offscreen");
        // The tests see the window come up by its debug line "QFT: 340 x ...".
        m_env.insert("QT_LOGGING_RULES", "quorflash.app.debug=true");
        // Any QUORFLASH_PORTS from the caller's environment is removed so it cannot reach the
        // program.
        m_env.remove("QUORFLASH_PORTS");
    }

    static QString program()
    {
        // QUOR_BINARY_DIR has to be set by the runner; unset, the path becomes "/app/quorflash".
        return qEnvironmentVariable("QUOR_BINARY_DIR") + QStringLiteral("/app/quorflash");
    }
    QString root() const { return m_dir.path(); }
    QString store() const { return root() + "/appdata/quorvane/Firmware/"; }

    void start(QProcess &p, const QStringList &args) const
    {
        p.setProcessEnvironment(m_env);
        p.setWorkingDirectory(m_dir.path());
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(program(), args);
    }

    // Waits until the process has written text to standard error.
    static bool waitForStderr(QProcess &p, const QByteArray &text, QByteArray *seen, int ms = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // Polls in 100 ms steps so the deadline and the process's end are noticed even when it
            // writes nothing; seen accumulates, so text split across reads is still found.
            p.waitForReadyRead(100);
            *seen += p.readAllStandardError();
            if (seen->contains(text))
                return true;
            // Checked after reading, so output written just before the process ended is still
            // searched.
            if (p.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};
