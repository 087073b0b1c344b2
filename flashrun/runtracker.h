// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "flashrun.h"
#include "runrecord.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class BLMaster;

class FR30Flasher;
class SerialPort;

// Fills a run's record from what the run and its engines report, from the start to the
// result, and hands it over once the run has ended.
class RunTracker : public QObject
{
    Q_OBJECT
public:
    RunTracker(FlashRun *run, BLMaster *master, FR30Flasher *flasher, SerialPort *port);

    // containerSha256 and containerSize: of the bytes the run was loaded from; when empty,
    // the file is hashed as it is at the run's start.
    void setSource(const QString &portName, const QString &containerPath,
                   const QString &firmwareVersion, const QString &firmwareCode,
                   const QString &containerSha256 = QString(), qint64 containerSize = -1);
    // A new record for the run that starts now.
    void begin();
    const RunRecord &record() const { return m_record; }

signals:
    void recorded(const RunRecord &record);

private:
    void onState(State state);
    void onEvent(FlashRun::Engine engine, int code, int value, int image);
    void onResult(int outcome, int code, const QString &text);
    RunRecord::SlotPhase *phase(int image);

    FlashRun *m_run;
    BLMaster *m_master;
    FR30Flasher *m_flasher;
    SerialPort *m_port;
    QString m_portName, m_containerPath, m_firmwareVersion, m_firmwareCode, m_containerSha256;
    qint64 m_containerSize = -1;
    RunRecord m_record;
    bool m_active = false;
    bool m_mcuDone = false;
    bool m_writing = false; // slot data had begun to go to the board
    int m_timedOut = 0; // the image whose bootloader just did not answer, until its reset
    QElapsedTimer m_mcuClock;
    QList<QElapsedTimer> m_slotClocks;
};
