// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// What one flash run leaves on record: who flashed what onto which board, when, how each phase
// went and how the run ended. Filled by the run engine as the run goes.
struct RunRecord
{
    struct SlotPhase
    {
        int image = 0; // from 1, in the container's order
        qint64 slot = -1; // as the bootloader reported it; -1 when it never did
        qint64 type = -1;
        qint64 version = -1;
        qint64 bytes = 0;
        int rate = 0; // line speed the image went at
        qint64 ms = 0;
        int retries = 0; // resets asked because the bootloader did not answer
        bool done = false;
    };

    QString runId; // unique; a record written twice (spool and database) is kept once
    QDateTime started; // UTC
    QDateTime ended;
    QString station;
    QString user;
    QString toolVersion;

    QString port;
    QString usbVendor; // four hex digits, empty when the system does not say
    QString usbProduct;
    QString usbSerial;

    QString boardName;
    int boardId = 0;

    QString containerFile; // file name without folder
    qint64 containerSize = -1;
    QString containerSha256; // lower-case hex
    QString firmwareVersion;
    QString firmwareCode;

    bool mcuRan = false;
    int mcuPagesWritten = 0; // pages the flasher acknowledged
    int mcuPagesSkipped = 0;
    qint64 mcuMs = 0;
    QList<SlotPhase> slotPhases;

    // "completed", "failed", "aborted", or "lost": the tool stopped (killed, the station's
    // power) before it could tell; the record is the run's journal, ending at its last step.
    QString result;
    QString failureCode; // the stable name quorflash-cli reports ("board-silent", ...)
    QString failureText;
    QString failureDetail; // the engine's own name of it ("UploadFailed/Timeout")

    // The line's release the container is (0: a file that was not checked against one), and
    // where the station saw it as current: "database", or "cache" when it could not reach
    // the database and flashed the release it last saw there.
    qint64 releaseId = 0;
    QString releaseSource;

    // A new record: a fresh id, the start time, this station, user and tool version.
    static RunRecord begin(const QString &toolVersion);
    // File name, size and SHA-256 of the container; false when it cannot be read.
    bool setContainer(const QString &path);
    // Whether a database can take it: an id, a start and one of the three results.
    bool isComplete() const;

    QJsonObject toJson() const;
    static RunRecord fromJson(const QJsonObject &o);
    bool operator==(const RunRecord &o) const;
    bool operator!=(const RunRecord &o) const { return !(*this == o); }

    static QString stationName();
    static QString userName();
};

Q_DECLARE_METATYPE(RunRecord)
