#pragma once

#include <QStringList>

#include <memory>

class FlashRun;
class QCommandLineParser;
class RunRecorder;
class Settings;
struct FirmwareData;

// "quorflash-cli history ...": the run history as a table, CSV or JSON. arguments: the
// program's, the verb among them. Returns the exit code.
int historyMain(const QStringList &arguments);

// --db URL of a flash run.
void addHistoryOptions(QCommandLineParser &parser);

// Records the run in the database that --db (else the settings) names. The recorder waits for
// its last record when it is destroyed; a record that cannot be written is told on stderr.
std::unique_ptr<RunRecorder> attachHistory(FlashRun *run, const QCommandLineParser &parser,
                                           const Settings &settings, const QString &portName,
                                           const QString &containerPath, const FirmwareData &fw);
