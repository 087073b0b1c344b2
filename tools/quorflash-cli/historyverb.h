// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QStringList>

#include <memory>

class QCommandLineParser;
class RunRecorder;
class Settings;
struct FirmwareData;

// "quorflash-cli history ...": the run history as a table, CSV or JSON. arguments: the
// program's, the verb among them. Returns the exit code.
int historyMain(const QStringList &arguments);

// --db URL of a flash run.
void addHistoryOptions(QCommandLineParser &parser);

// The recorder for the database that --db (else the settings) names, or null with *error set
// when that is no database URL. It waits for its last record when it is destroyed; a record
// that is not recorded (or recorded late) is told on stderr, or as a "record" event with
// json, and in the --log file.
std::unique_ptr<RunRecorder> makeRecorder(const QCommandLineParser &parser,
                                          const Settings &settings, bool json, QString *error);

// The firmware version as the records show it ("v2.51").
QString recordedVersion(const FirmwareData &fw);

// A run that failed before it began (no port, an unreadable container): a record too, with
// no phases. fw may be null.
void recordEarlyFailure(RunRecorder *recorder, const QString &portName,
                        const QString &containerPath, const FirmwareData *fw, const char *code,
                        const QString &text);
