// SPDX-License-Identifier: Apache-2.0
// The instruction wizard: paging, the buttons' states at the ends, accepting and cancelling.

#include "soundplayer.h"
#include "wizard.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class TstWizard : public QObject
{
    Q_OBJECT
private slots:
    void onePageHasNoPaging();
    void pagingIsClamped();
    void texts();
    void result_data();
    void result();
    void soundsWithoutFileOrDeviceAreQuiet();

private:
    QPushButton *button(Wizard &w, const char *name) { return w.findChild<QPushButton *>(name); }
};

void TstWizard::onePageHasNoPaging()
{
    Wizard w;
    w.setPages({ { "  only page \n", QString() } });
    QVERIFY(!button(w, "Bback")->isEnabled());
    QVERIFY(!button(w, "Bnext")->isEnabled());
    QCOMPARE(w.findChild<QLabel *>("instruction")->text(), QStringLiteral("only page"));
    QVERIFY(w.findChild<QLabel *>("image")->pixmap(Qt::ReturnByValue).isNull());
}

void TstWizard::pagingIsClamped()
{
    Wizard w;
    w.setPages({ { "one", ":/icons/1-plover.jpg" }, { "two", ":icons/no-such.jpg" } });
    QCOMPARE(w.page(), 0);
    QVERIFY(!button(w, "Bback")->isEnabled());
    QVERIFY(button(w, "Bnext")->isEnabled());
    QVERIFY(!w.findChild<QLabel *>("image")->pixmap(Qt::ReturnByValue).isNull());

    button(w, "Bnext")->click();
    QCOMPARE(w.page(), 1);
    QCOMPARE(w.findChild<QLabel *>("instruction")->text(), QStringLiteral("two"));
    QVERIFY(button(w, "Bback")->isEnabled());
    QVERIFY(!button(w, "Bnext")->isEnabled());
    QVERIFY(w.findChild<QLabel *>("image")->pixmap(Qt::ReturnByValue).isNull());
    QMetaObject::invokeMethod(&w, "slotNext"); // beyond the last page: stays there
    QCOMPARE(w.page(), 1);

    button(w, "Bback")->click();
    QMetaObject::invokeMethod(&w, "slotPrev");
    QCOMPARE(w.page(), 0);

    // New pages start at the first one again.
    button(w, "Bnext")->click();
    w.setPages({ { "a", QString() }, { "b", QString() }, { "c", QString() } });
    QCOMPARE(w.page(), 0);
    QCOMPARE(w.findChild<QLabel *>("instruction")->text(), QStringLiteral("a"));
}

void TstWizard::texts()
{
    Wizard w;
    w.setFirmware("Plover v2.51 demo [8 Sectors]");
    w.setInfo("line 1\nline 2");
    w.setAcceptText("&Start!");
    QCOMPARE(w.findChild<QLineEdit *>("firmware")->text(),
             QStringLiteral("Plover v2.51 demo [8 Sectors]"));
    QVERIFY(w.findChild<QLineEdit *>("firmware")->isReadOnly());
    QCOMPARE(w.findChild<QPlainTextEdit *>("info")->toPlainText(),
             QStringLiteral("line 1\nline 2"));
    QCOMPARE(button(w, "Baccept")->text(), QStringLiteral("&Start!"));
    QVERIFY(button(w, "Baccept")->isDefault());
    QVERIFY(!button(w, "Bnext")->autoDefault());
    QCOMPARE(w.windowTitle(), QStringLiteral("Instructions"));
}

void TstWizard::result_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("accept on the first page") << "accept" << 1;
    QTest::newRow("cancel button") << "cancel" << 0;
    QTest::newRow("escape") << "escape" << 0;
    QTest::newRow("window closed") << "close" << 0;
}

void TstWizard::result()
{
    QFETCH(QString, how);
    Wizard w;
    w.setPages({ { "one", QString() }, { "two", QString() } });
    QTimer::singleShot(50, &w, [&] {
        if (how == "accept")
            button(w, "Baccept")->click();
        else if (how == "cancel")
            button(w, "Bcancel")->click();
        else if (how == "escape")
            QTest::keyClick(&w, Qt::Key_Escape);
        else
            w.close();
    });
    QTEST(w.exec(), "result");
    QCOMPARE(w.page(), 0);
}

namespace {
QStringList g_warnings;
void collect(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << text;
}

// 10 ms of silence, 8 kHz mono 8 bit.
QByteArray tinyWav()
{
    QByteArray d;
    QDataStream s(&d, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    const quint32 samples = 80;
    s.writeRawData("RIFF", 4);
    s << quint32(36 + samples);
    s.writeRawData("WAVEfmt ", 8);
    s << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(8000) << quint16(1)
      << quint16(8);
    s.writeRawData("data", 4);
    s << samples;
    s.writeRawData(QByteArray(int(samples), char(0x80)).constData(), int(samples));
    return d;
}
} // namespace

void TstWizard::soundsWithoutFileOrDeviceAreQuiet()
{
    QTemporaryDir dir;
    QFile f(dir.filePath("reset.wav"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(tinyWav());
    f.close();
    g_warnings.clear();
    const QtMessageHandler old = qInstallMessageHandler(collect);
    SoundPlayer player;
    player.play(dir.filePath("no-such.wav"));
    player.play(dir.filePath("reset.wav")); // plays where there is an audio output
    QTest::qWait(100);
    qInstallMessageHandler(old);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

QTEST_MAIN(TstWizard)
#include "tst_wizard.moc"
