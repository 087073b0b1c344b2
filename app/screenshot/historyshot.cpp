// SPDX-License-Identifier: Apache-2.0
// Renders the run history dialog over a made-up week of runs and saves it as PNG.
// Usage: quorhistoryshot OUTPUT.png   (run under a real X server, e.g. xvfb-run)
#include "historydb.h"
#include "historydialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

// Builds a throwaway history database of 45 runs over eight days, shows the history dialog on it
// and saves the dialog as an image; the exit code is 0 when the image was saved and 1 when it was
// not.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // With no argument the image is written as history.png in the working directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("history.png");
    // The temporary folder, and the database file in it, is removed when main returns.
    QTemporaryDir dir;
    const QString url = dir.path() + QStringLiteral("/history.sqlite");
    HistoryTarget target;
    QString error;
    HistoryTarget::parse(url, &target, &error);
    {
        // The database is confined to this block, so it is destroyed before the dialog opens the
        // same URL.
        HistoryDb db(target);
        const QStringList boards { "Wren", "Heron", "Plover" };
        const QDateTime first(QDate(2026, 12, 7), QTime(7, 30), Qt::UTC);
        int n = 0;
        for (int day = 0; day < 8; ++day) {
            // Runs per day cycle through 3 + (day * 5) % 7: day 0 gives 3, day 1 gives 8, day 2
            // gives 6, and all eight days together give 45.
            const int runs = 3 + (day * 5) % 7;
            for (int i = 0; i < runs; ++i, ++n) {
                RunRecord r = RunRecord::begin(QStringLiteral("V2.33"));
                // Runs of one day start 1700 s apart; at most nine a day (i up to 8) ends 13600 s
                // after the first, within the same day.
                r.started = first.addDays(day).addSecs(i * 1700);
                r.ended = r.started.addSecs(95 + i * 7);
                r.station = QStringLiteral("line1-st%1").arg(1 + n % 3);
                r.user = QStringLiteral("tech");
                r.port = QStringLiteral("ttyUSB%1").arg(n % 2);
                r.boardName = boards.at(n % 3);
                r.boardId = 1 + n % 3;
                r.firmwareVersion = QStringLiteral("v2.33");
                r.firmwareCode = QStringLiteral("rel1");
                r.containerFile = r.boardName + QStringLiteral(".v2.33.rel1.qfw");
                r.containerSha256 = QStringLiteral(
                    "9f2c41d0a7e5b3c8e6d1f4a2b7c9e0d3f5a8b1c4d7e2f6a9b3c5d8e1f4a7b2c6");
                // Because 7 and 9 share no factor, this holds exactly when n is a multiple of 9,
                // so runs 0, 9, 18, 27 and 36 fail. Runs 5, 22 and 39 are aborted, and none of
                // them is a multiple of 9.
                const bool bad = (n * 7) % 9 == 0;
                r.result = bad
                    ? QStringLiteral("failed")
                    : (n % 17 == 5 ? QStringLiteral("aborted") : QStringLiteral("completed"));
                if (bad) {
                    r.failureCode = QStringLiteral("board-silent");
                    r.failureDetail = QStringLiteral("RetryLimit");
                    r.failureText = QStringLiteral(
                        "Retry limit reached: board did not answer after 3 resets");
                } else if (r.result == QLatin1String("aborted")) {
                    r.failureCode = QStringLiteral("interrupted");
                    r.failureDetail = QStringLiteral("Aborted");
                    r.failureText = QStringLiteral("Aborted: The flash process was cancelled by "
                                                   "the user while uploading (slot image 1 of 1).");
                }
                db.write(r);
            }
        }
    }
    HistoryDialog dialog(url);
    dialog.show();
    // Once every query is answered (or after ten seconds, as it is then).
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        // The check runs every 100 ms; while the dialog still loads and less than 10000 ms have
        // passed, it simply waits for the next tick.
        if (dialog.isLoading() && clock.elapsed() < 10000)
            return;
        poll.stop();
        // grab() paints the widget into a pixmap, so the dialog's content is captured rather than
        // the screen.
        const bool saved = dialog.grab().save(out);
        std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(out));
        app.exit(saved ? 0 : 1);
    });
    poll.start(100);
    return app.exec();
}
