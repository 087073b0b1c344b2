// SPDX-License-Identifier: Apache-2.0
#pragma once

// A virtual board (quorsim on a pty) and demo containers (quorflash-mkdemo) for the flash
// run's end-to-end tests, and the checks of what the board ended up with.

#include "boardcatalogue.h"
#include "flashimage.h"
#include "srecords.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class SimRig
{
public:
    SimRig()
    {
        m_bin = qEnvironmentVariable("QUOR_BINARY_DIR");
        m_sim.setProcessChannelMode(QProcess::SeparateChannels);
    }
    ~SimRig() { stop(); }

    QString tool(const QString &rel) const { return m_bin + QStringLiteral("/") + rel; }
    QString dir() const { return m_dir.path(); }
    QString simOut() const { return m_dir.path() + QStringLiteral("/sim"); }

    // Makes <dir>/<name>/demo.qfw with the given quorflash-mkdemo options.
    QString makeDemo(const QString &name, const QStringList &options)
    {
        const QString out = m_dir.path() + QStringLiteral("/") + name;
        QProcess p;
        p.start(tool(QStringLiteral("tools/quorflash-cli/quorflash-mkdemo")),
                QStringList { QStringLiteral("--out"), out } + options);
        if (!p.waitForFinished(20000) || p.exitCode() != 0) {
            qWarning("mkdemo failed: %s", p.readAllStandardError().constData());
            return QString();
        }
        return out + QStringLiteral("/demo.qfw");
    }

    // The board of the demos: MB91F467 MCU and two slots (types 1 and 2).
    static QStringList boardArgs()
    {
        return { QStringLiteral("--mcu"),  QStringLiteral("467"),
                 QStringLiteral("--slot"), QStringLiteral("1:1:0x40000:0x8000"),
                 QStringLiteral("--slot"), QStringLiteral("2:2:0x40000:0x8000") };
    }

    // Starts quorsim; returns its device path or an empty string.
    QString start(const QStringList &extra = QStringList())
    {
        stop();
        QDir(simOut()).removeRecursively();
        m_sim.setProgram(tool(QStringLiteral("tools/quorsim/quorsim")));
        // A slot table of the caller's replaces the two slots of the demo board.
        QStringList board = boardArgs();
        if (extra.contains(QStringLiteral("--slot")))
            board = board.mid(0, 2);
        m_sim.setArguments(board + QStringList { QStringLiteral("--out"), simOut() } + extra);
        m_sim.start();
        if (!m_sim.waitForStarted(5000))
            return QString();
        QByteArray out;
        while (!out.contains('\n')) {
            if (!m_sim.waitForReadyRead(5000))
                return QString();
            out += m_sim.readAllStandardOutput();
        }
        const QString line = QString::fromLocal8Bit(out.left(out.indexOf('\n')));
        if (!line.startsWith(QStringLiteral("quorsim: device ")))
            return QString();
        return line.mid(16).trimmed();
    }

    qint64 simProcessId() const { return m_sim.processId(); }

    // Ends quorsim, which writes what the board holds into simOut().
    void stop()
    {
        if (m_sim.state() == QProcess::NotRunning)
            return;
        m_sim.terminate();
        if (!m_sim.waitForFinished(5000)) {
            m_sim.kill();
            m_sim.waitForFinished(2000);
        }
    }

    // The MCU flash as the demo's S-records say it must be after a run.
    static QByteArray expectedMcuFlash(const QString &demoDir,
                                       const QString &boardName = QStringLiteral("Plover"))
    {
        const BoardInfo b = getBoard(getBoardIdFromName(boardName));
        SectorMap sectors;
        QString error;
        if (!loadSRecords(demoDir + QStringLiteral("/mcu.mhx"), 512, &sectors, &error))
            return QByteArray();
        FlashImage image;
        image.init(b.flashStart, b.flashEnd, 512);
        image.fill(sectors);
        return image.data;
    }

    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // After stop(): the emulated MCU flash and both slots equal the demo's inputs.
    bool boardHolds(const QString &demoDir, bool mcu, int images) const
    {
        if (mcu) {
            const QByteArray flash = readAll(simOut() + QStringLiteral("/mcu-flash.bin"));
            if (flash.isEmpty() || flash != expectedMcuFlash(demoDir)) {
                qWarning("MCU flash differs (%d bytes)", int(flash.size()));
                return false;
            }
        }
        for (int n = 1; n <= images; ++n) {
            const QByteArray slot = readAll(simOut() + QStringLiteral("/slot%1.bin").arg(n));
            const QByteArray want = readAll(demoDir + QStringLiteral("/image%1.bin").arg(n));
            if (want.isEmpty() || slot != want) {
                qWarning("slot %d differs (%d vs %d bytes)", n, int(slot.size()), int(want.size()));
                return false;
            }
        }
        return true;
    }

private:
    QString m_bin;
    QTemporaryDir m_dir;
    QProcess m_sim;
};
