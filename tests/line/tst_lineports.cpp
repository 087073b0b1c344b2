// SPDX-License-Identifier: Apache-2.0
// The names of a line's ports: two names of one device found (a link, "..", the same name
// twice) and none found among distinct ones; and the command line's progress line at any
// width, which keeps its bar and percent and gives up the port name's path first.

#include "lineportnames.h"
#include "progressline.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class TstLinePorts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void clash_data();
    void clash();
    void progressLine_data();
    void progressLine();
    void resultLine();

private:
    // Holds dev-a, dev-b and the links folder for the whole test; clash rows refer to it through
    // "DIR".
    QTemporaryDir m_dir;
};

void TstLinePorts::initTestCase()
{
    // Two "devices" (plain files do: the names are what is checked) and links to them.
    QVERIFY(m_dir.isValid());
    const QString d = m_dir.path();
    for (const char *name : { "/dev-a", "/dev-b" }) {
        QFile f(d + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(d).mkdir("links"));
    // Link targets are relative to the links folder, so "../dev-a" names DIR/dev-a.
    QVERIFY(QFile::link("../dev-a", d + "/links/a"));
    QVERIFY(QFile::link("../dev-b", d + "/links/b"));
    // a2 points to the link a, giving a two-step chain to dev-a.
    QVERIFY(QFile::link("a", d + "/links/a2"));
}

void TstLinePorts::clash_data()
{
    QTest::addColumn<QStringList>("ports"); // DIR: the fixture's folder
    QTest::addColumn<int>("first"); // -1: no clash
    QTest::addColumn<int>("second");
    QTest::newRow("distinct devices") << QStringList { "DIR/dev-a", "DIR/dev-b" } << -1 << -1;
    QTest::newRow("links to distinct devices")
        << QStringList { "DIR/links/a", "DIR/links/b" } << -1 << -1;
    QTest::newRow("missing, distinct") << QStringList { "DIR/gone1", "DIR/gone2" } << -1 << -1;
    // Indices are positions in the list: the first clash is at 1 and 2, and distinct dev-b at 0 is
    // passed over.
    QTest::newRow("the same name twice")
        << QStringList { "DIR/dev-b", "DIR/dev-a", "DIR/dev-a" } << 1 << 2;
    // The middle distinct port is skipped, so the pair reported is 0 and 2.
    QTest::newRow("a link and its device")
        << QStringList { "DIR/links/a", "DIR/dev-b", "DIR/dev-a" } << 0 << 2;
    QTest::newRow("a path through ..")
        << QStringList { "DIR/dev-a", "DIR/links/../dev-a" } << 0 << 1;
    QTest::newRow("a link to a link") << QStringList { "DIR/links/a2", "DIR/links/a" } << 0 << 1;
    // Paths that do not exist still clash when ".." folds them to one name, so the comparison
    // cannot rely on the devices existing.
    QTest::newRow("missing, through ..")
        << QStringList { "DIR/gone/x", "DIR/gone/../gone/x" } << 0 << 1;
}

void TstLinePorts::clash()
{
    QFETCH(QStringList, ports);
    // Every "DIR" in the row becomes the fixture's absolute path before the check.
    ports.replaceInStrings(QStringLiteral("DIR"), m_dir.path());
    int first = -1, second = -1;
    const bool found = LinePortNames::findClash(ports, &first, &second);
    QTEST(first, "first");
    QTEST(second, "second");
    // Ties the return value to the indices: true exactly when a first index was reported.
    QCOMPARE(found, first >= 0);
}

void TstLinePorts::progressLine_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("line");
    // In the expected lines the label is padded to eight columns and the percent right-aligned in
    // three. At 80 columns the bar has 20 cells, one '#' per 5%.
    QTest::newRow("80 columns, the whole name")
        << "/dev/ttyUSB0"
        << "MCU" << 50 << 80 << "/dev/ttyUSB0 MCU     [##########..........]  50% Programming";
    // The path is dropped and the final component kept; the bar narrows to 11 cells.
    QTest::newRow("30 columns, a long path: the device's own name")
        << "/tmp/quor-rig-0123456789/rig/links/s1"
        << "Slot 1" << 100 << 30 << "s1 Slot 1  [###########] 100%";
    // The ellipsis is one QString character, so the cut name takes eight columns.
    QTest::newRow("30 columns, a long device name: cut with an ellipsis")
        << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP1X-if00-port0"
        << "MCU" << 5 << 30 << QStringLiteral("usb-FTD\u2026 MCU     [.....]   5%");
    QTest::newRow("80 columns, 16 long paths: own name, whole bar")
        << "/tmp/quorline-rig-0123456789/links/station-07-port-15"
        << "Slot 2" << 35 << 80
        << "station-07-port-15 Slot 2  [#######.............]  35% Programming";
    // With an empty port there is no name and no leading space; the line starts at the label.
    QTest::newRow("one port names none: 30 columns narrow the bar")
        << ""
        << "MCU" << 42 << 30 << "MCU     [#####.........]  42%";
}

void TstLinePorts::progressLine()
{
    QFETCH(QString, port);
    QFETCH(QString, label);
    QFETCH(int, percent);
    QFETCH(int, width);
    const QString line
        = ProgressLine::progress(port, label, percent, QStringLiteral("Programming"), width);
    QTEST(line, "line");
    // Strictly shorter than the width, so the last column always stays free.
    QVERIFY(line.size() < width);
    // Wherever the bar fits at all, its percent is there too.
    if (width >= 30)
        QVERIFY2(QRegularExpression("\\[[#.]{5,20}\\] +\\d+%").match(line).hasMatch(),
                 qPrintable(line));
}

void TstLinePorts::resultLine()
{
    // When the path does not fit in 30 columns it shrinks to its final component; a short path
    // stays whole; an empty port leaves the result alone.
    QCOMPARE(ProgressLine::result("/tmp/quor-rig-0123456789/rig/links/s1", "board-refused", 30),
             QStringLiteral("s1 board-refused"));
    QCOMPARE(ProgressLine::result("/dev/ttyUSB0", "ok", 30), QStringLiteral("/dev/ttyUSB0 ok"));
    QCOMPARE(ProgressLine::result(QString(), "ok", 30), QStringLiteral("ok"));
}

QTEST_GUILESS_MAIN(TstLinePorts)
#include "tst_lineports.moc"
