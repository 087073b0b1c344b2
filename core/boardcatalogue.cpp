// SPDX-License-Identifier: Apache-2.0
#include "boardcatalogue.h"

#include "boardfile.h"
#include "datafiles.h"
#include "logcategories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

// The steps of the shipped boards.conf, for the translators (lupdate reads this list; the
// catalogue test checks that every shipped step is in it).
static const char *const shippedSteps[] = {
    QT_TRANSLATE_NOOP("QuorFlash", "Successfully flashed!"),
    QT_TRANSLATE_NOOP("QuorFlash", "Disconnect the %1 from power."),
    QT_TRANSLATE_NOOP("QuorFlash", "Remove the program jumper."),
    QT_TRANSLATE_NOOP("QuorFlash", "Place the program jumper on the shown pins."),
    QT_TRANSLATE_NOOP("QuorFlash", "Connect the power and the serial port."),
    QT_TRANSLATE_NOOP("QuorFlash", "Press \"Start!\" to begin the flash process."),
    QT_TRANSLATE_NOOP("QuorFlash", "Connect the serial port and press \"Start!\"."),
    QT_TRANSLATE_NOOP("QuorFlash", "Connect the power within 15 seconds to start flashing."),
    QT_TRANSLATE_NOOP("QuorFlash", "Check for MCU Type 273"),
};

// Outside any namespace, as Q_INIT_RESOURCE needs; the library is static.
static void initBoardResources()
{
    Q_INIT_RESOURCE(boards);
}

namespace BoardCatalogue {

QStringList translatedSteps()
{
    QStringList list;
    for (const char *step : shippedSteps)
        list << QString::fromUtf8(step);
    return list;
}

namespace {

    struct Catalogue
    {
        QList<BoardInfo> rows;
        QList<BoardInfo> boards;
        QStringList problems;
        QStringList files;
    };

    const Catalogue &catalogue()
    {
        static const Catalogue c = [] {
            Catalogue c;
            // The shipped rows come from the data folders; the copy built into the program
            // stands in when none is installed, so a program always knows its boards.
            QString shipped = DataFiles::locate(QStringLiteral("boards.conf"));
            if (shipped.isEmpty()) {
                initBoardResources();
                shipped = QStringLiteral(":/quorflash/boards.conf");
            }
            c.files << shipped;
            QStringList folders;
            for (const QString &folder : DataFiles::searchPath())
                folders << QDir(folder).filePath(QStringLiteral("boards.d"));
            const QString extra = qEnvironmentVariable("QUORFLASH_BOARDS_DIR");
            if (!extra.isEmpty())
                folders << extra;
            folders.removeDuplicates();
            for (const QString &folder : folders) {
                const QDir dir(folder);
                for (const QString &name : dir.entryList({ QStringLiteral("*.conf") },
                                                         QDir::Files | QDir::Readable, QDir::Name))
                    c.files << dir.filePath(name);
            }
            for (const QString &file : c.files)
                BoardFile::read(file, &c.rows, &c.problems);
            for (const BoardInfo &b : c.rows) {
                if (b.boardId != 0)
                    c.boards << b;
            }
            // In the trace only: "quorflash-cli boards" says it where it was asked for.
            for (const QString &p : c.problems)
                qCDebug(lcBoards).noquote() << "board refused:" << p;
            return c;
        }();
        return c;
    }

} // namespace

const QList<BoardInfo> &boards()
{
    return catalogue().boards;
}

const QList<BoardInfo> &rows()
{
    return catalogue().rows;
}

const QStringList &problems()
{
    return catalogue().problems;
}

const QStringList &files()
{
    return catalogue().files;
}

} // namespace BoardCatalogue

BoardInfo getBoard(const QList<BoardInfo> &boards, int id)
{
    for (const BoardInfo &c : boards) {
        if (c.boardId == id && id != 0)
            return c;
    }
    return BoardInfo();
}

QString getBoardHWString(const QList<BoardInfo> &boards, int id)
{
    for (const BoardInfo &c : boards) {
        if (c.boardId == id && id != 0)
            return c.name;
    }
    return QStringLiteral("Unknown Board %1").arg(id);
}

int getBoardIdFromName(const QList<BoardInfo> &boards, const QString &name)
{
    for (const BoardInfo &c : boards) {
        if (c.name == name)
            return c.boardId;
    }
    static const QString prefix = QStringLiteral("Unknown Board ");
    if (name.startsWith(prefix))
        return name.mid(prefix.size()).toInt(); // 0 when not a number
    return 0;
}

QList<InstructionPage> instructionPages(const QList<BoardInfo> &boards, int boardId, bool after)
{
    const BoardInfo board = getBoard(boards, boardId);
    const QList<StepPage> &rows = after ? board.after : board.before;
    QList<InstructionPage> pages;
    int number = 1;
    for (const StepPage &row : rows) {
        QStringList lines;
        for (const QString &step : row.steps) {
            // A user's own step that no catalogue knows stays as written.
            QString text = QCoreApplication::translate("QuorFlash", step.toUtf8().constData());
            text.replace(QLatin1String("%1"), board.name);
            // Before a run the steps are numbered across the pages.
            lines << (after ? text : QStringLiteral("%1. %2").arg(number++).arg(text));
        }
        pages << InstructionPage { lines.join(QLatin1Char('\n')), row.picture };
    }
    if (pages.isEmpty())
        pages << InstructionPage();
    return pages;
}
