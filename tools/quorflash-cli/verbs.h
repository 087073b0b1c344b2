// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;
class QJsonObject;
struct FirmwareData;

// The verbs of quorflash-cli. Each takes the arguments after its name (a leading program name
// included, as QCommandLineParser wants) and returns the exit status.
namespace Verbs {

struct Verb
{
    const char *name;
    const char *summary;
    int (*run)(const QStringList &args);
};

// The dispatch table, in the order --help lists it.
const QList<Verb> &table();
// The verb for args[1], or "flash" when args[1] is no verb's name (today's command line).
int dispatch(const QStringList &args);

int flash(const QStringList &args);
int ports(const QStringList &args);
int boards(const QStringList &args);
int probe(const QStringList &args);
int info(const QStringList &args);

// Shared by the verbs.
// Parses with the options -v/--verbose, --log and --help added; on a bad option prints the
// error and returns false with *exit set (2; 0 after --help or --version).
bool parse(QCommandLineParser &parser, const QStringList &args, const QString &help, int *exit);
// Prints one failure line on stderr ("title: text") and returns exit. With JSON failures on
// (the flash verb's --json), also the result event with the failure's stable name.
int fail(const QString &title, const QString &text, int exit, const char *code = "usage");
void setJsonFailures(bool on);
// The ports a failure before any run stands for: one result event each (none: port null).
void setFailurePorts(const QStringList &ports);
// A result event for a run that never began: every field of the schema, the unknown null.
QJsonObject failureEvent(const QString &port, int exit, const char *code, const QString &title,
                         const QString &text);
// One line on standard output. Once the reader has gone (a closed pipe), output stops and
// the run goes on; returns false from then on.
bool printOut(const QByteArray &line);
// The ports of --port (repeatable, or comma-separated) and, withPorts, of --ports; else those
// of QUORFLASH_PORT. A name given twice is there twice.
// given: each port as it was written, before paths were made absolute.
QStringList portsOf(const QCommandLineParser &parser, bool withPorts, QStringList *given = nullptr);
// Why a port could not be opened: one that is not there says so, instead of blaming another
// program; holder names the process that has it, when known. One line.
QString portFailureText(const QString &port, const QString &holder = QString());
// Reads a container; on failure prints why and returns its exit code (with the failure's
// line and stable name in *failure and *code when given), else 0.
int loadContainer(const QString &path, FirmwareData *fw, QString *failure = nullptr,
                  const char **code = nullptr);
// The verbs list and the exit codes, for every --help.
QString helpFooter();

} // namespace Verbs

// main.cpp: where the trace lines go (-v, --log FILE). Returns false with a reason when the
// log file cannot be written.
bool setUpLogging(bool verbose, const QString &logFile, QString *error);
// main.cpp: the signal (SIGINT, SIGTERM, SIGHUP) caught since the last call, or 0.
int takeSignal();
// main.cpp: whether the terminal was resized (SIGWINCH) since the last call.
bool takeResize();
