// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "release.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;
class RunRecorder;
class Settings;
struct FirmwareData;

// A flash run of a line's station: --released flashes the board's current release, fetched
// into the user's cache by its SHA-256; --released-only (or the setting releasedonly) refuses
// every container that is not its board's current release. A station that cannot reach the
// database uses the release it last saw as current, from its cache, and its records say so.
class ReleasedFlash
{
public:
    static void addOptions(QCommandLineParser &parser);

    // Before the container is read. With --released: puts the current release of --board in
    // the cache and sets *path to it (files must be empty). Returns 0 or the exit code, the
    // failure told and on record for each port.
    int resolve(const QCommandLineParser &parser, const Settings &settings, RunRecorder *recorder,
                const QStringList &ports, const QStringList &files, QString *path);
    // After the container is read: whether this station may flash it. The release's runs are
    // named in the records from here on. Returns 0 or the exit code, told and on record.
    int check(const FirmwareData &fw, const QString &path);

private:
    int refuse(const QString &path, const FirmwareData *fw, const char *code, const QString &text);
    // The current release from the database, else (unreachable) the one last seen: *source
    // "database" or "cache"; false with *why when there is none to go by.
    bool currentOf(const QString &board, Release *release, QString *source, QString *why,
                   bool *noRelease);

    QString m_url;
    RunRecorder *m_recorder = nullptr;
    QStringList m_ports;
    bool m_released = false;
    bool m_only = false;
    Release m_release; // with --released: the one fetched
    QString m_source;
};
