// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

class RunRecorder;

// What every board of a line gets: the container's contents and the run's limits.
struct LineSetup
{
    int boardId = 0;
    QMap<u32, QByteArray> sectors;
    QByteArray ramFlasher;
    QList<QByteArray> images;
    QSet<int> allowedRates;
    int eraseStallMs = 30000, infoStallMs = 10000; // busy without progress: the upload ends
    int resetLimit = -1; // retries after the first reset of a phase (-1: no limit)
    int timeLimitSec = 0; // 0: the run's suggestion when resets are limited, else none
    bool confirmResets = false; // a person confirms each reset (one attended board)
    bool continuous = false; // after each board, wait on its port for the next one
    int maxBoards = 0; // continuous: stop a port after this many boards (0: until stopped)
    // The run history: every board's run goes to this recorder (owned by the caller, living
    // in the caller's thread, and outliving the session).
    RunRecorder *recorder = nullptr;
    QString containerPath, firmwareVersion, firmwareCode;
    QString containerSha256; // of the bytes loaded, which every board gets
    qint64 containerSize = -1;
    int tickMs = -1; // test seams; -1: the run's own
    int rtsMs = -1;
};
