// SPDX-License-Identifier: Apache-2.0
#include "apptest.h"
#include "installowner.h"
#include "procenv.h"
#include "uninstall.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>

class TestUninstall : public QObject
{
    Q_OBJECT
public:
    explicit TestUninstall(TestEnvironment *env)
        : m_env(env)
    {
    }

private slots:
    void init();
    void dialog_data();
    void dialog();
    void packageOwner_data();
    void packageOwner();
    void nothingToAsk_data();
    void nothingToAsk();
    void argument_data();
    void argument();
    void dialogFitsItsText_data();
    void dialogFitsItsText();

private:
    TestEnvironment *m_env;
};

void TestUninstall::init()
{
    // Runs before every test function and every data row, so that firmware or folders left by one
    // row cannot change what the next row finds; the ticked dialog row depends on this, since it
    // expects the whole quorvane folder to be gone.
    QDir(m_env->appData() + "/quorvane").removeRecursively();
}

// Leaving the package empty means no package manager installed the program; the "foreign file" row
// adds a non-firmware file that uninstall must leave in place.
void TestUninstall::dialog_data()
{
    QTest::addColumn<bool>("tick");
    QTest::addColumn<bool>("otherFile");
    QTest::addColumn<QString>("package"); // the package that installed the program
    QTest::newRow("ticked") << true << false << QString();
    QTest::newRow("ticked, foreign file stays") << true << true << QString();
    QTest::newRow("not ticked") << false << false << QString();
    QTest::newRow("packaged, ticked") << true << false << "quorflash";
}

void TestUninstall::dialog()
{
    QFETCH(bool, tick);
    QFETCH(bool, otherFile);
    QFETCH(QString, package);
    const QString store = m_env->store();
    QDir().mkpath(store);
    // The second name starts with a dot and is a hidden file, so the later entryList needs
    // QDir::Hidden; in the unticked row, both files remain and the count is 2.
    Qfw::write(store + "a.qfw", "a");
    Qfw::write(store + ".v1.00.x.qfw", "b");
    if (otherFile)
        Qfw::write(store + "notes.txt", "keep");

    ModalAnswerer answers;
    QString boxTitle, text;
    Qt::WindowFlags flags;
    // The callback reads the dialog's texts and flags before it changes anything, then sets the
    // tick box as the row requires.
    answers.onDialog([&](QDialog *d) {
        boxTitle = d->findChild<QGroupBox *>("box")->title();
        text = d->findChild<QLabel *>("label")->text();
        flags = d->windowFlags();
        d->findChild<QCheckBox *>("removeAll")->setChecked(tick);
        // The click is queued, so it is delivered from the event loop after this callback has
        // returned, not inside it.
        QMetaObject::invokeMethod(d->findChild<QPushButton *>("Bok"), "click",
                                  Qt::QueuedConnection);
    });
    // The exit value is 0 whether or not anything was removed.
    QCOMPARE(runUninstall(package), 0);
    QCOMPARE(answers.titles(), QStringList { "Uninstall" });
    QCOMPARE(boxTitle, QString("Uninstall quorflash V2.33"));
    // An install without a package gets the plain opening sentence; a packaged one must instead
    // point the user to the package manager.
    if (package.isEmpty())
        QVERIFY2(text.startsWith("quorflash will be uninstalled."), qPrintable(text));
    else
        QVERIFY2(text.contains("remove it with the package manager, for example \"sudo apt "
                               "remove quorflash\", not by deleting its files."),
                 qPrintable(text));
    QVERIFY2(text.contains("remove all imported firmware files"), qPrintable(text));
    QVERIFY(flags & Qt::WindowStaysOnTopHint);

    // Three outcomes are expected. Unticked: both firmware files stay. Ticked with a foreign file:
    // only that file stays, so the store folder survives. Ticked alone: the whole quorvane folder
    // under appData is removed.
    const QStringList left = QDir(store).entryList(QDir::Files | QDir::Hidden);
    if (!tick)
        QCOMPARE(left.size(), 2);
    else if (otherFile)
        QCOMPARE(left, QStringList { "notes.txt" });
    else
        QVERIFY(!QDir(m_env->appData() + "/quorvane").exists());
    // Removal stops at quorvane; the appData folder above it must survive in every row.
    QVERIFY(QDir(m_env->appData()).exists()); // never the user's own folder
}

// The package manager owns the program only where its record lists that very path below /usr.
void TestUninstall::packageOwner_data()
{
    // With no record file, the package lookup finds an empty info folder.
    QTest::addColumn<QString>("listName"); // the dpkg record's file name, empty for none
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("package");
    QTest::newRow("packaged") << "quorflash.list"
                              << "/usr/bin/quorflash"
                              << "quorflash";
    // An architecture suffix after a colon in the record's file name still yields the bare package
    // name.
    QTest::newRow("multi-arch record") << "quorflash:amd64.list"
                                       << "/usr/bin/quorflash"
                                       << "quorflash";
    QTest::newRow("no record") << QString() << "/usr/bin/quorflash" << QString();
    QTest::newRow("path not in the record") << "quorflash.list"
                                            << "/usr/local/bin/quorflash" << QString();
    // The lookup matches whole listed lines, so a path that is only a prefix of
    // "/usr/bin/quorflash" has no owner.
    QTest::newRow("only a prefix of a listed path") << "quorflash.list"
                                                    << "/usr/bin/quorfl" << QString();
    // A build tree or a home install, even if some record named the same path.
    QTest::newRow("outside /usr") << "quorflash.list"
                                  << "/opt/quorflash/bin/quorflash" << QString();
    // This record lists exactly the same paths, yet the row expects no owner: a record named for
    // another package does not count.
    QTest::newRow("another package's record") << "quorflash-extra.list"
                                              << "/usr/bin/quorflash" << QString();
}

void TestUninstall::packageOwner()
{
    QFETCH(QString, listName);
    QFETCH(QString, program);
    QFETCH(QString, package);
    // The temporary folder stands in for the dpkg info folder and is passed to the lookup as its
    // second argument.
    QTemporaryDir info;
    if (!listName.isEmpty()) {
        QFile list(info.filePath(listName));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // The record holds directory lines, the program, another tool and an /opt path; the
        // "outside /usr" row needs that last line to show a listed path is still refused.
        list.write("/.\n/usr\n/usr/bin\n/usr/bin/quorflash\n/usr/bin/qfwtool\n"
                   "/opt/quorflash/bin/quorflash\n");
    }
    QCOMPARE(InstallOwner::package(program, info.path()), package);
}

void TestUninstall::nothingToAsk_data()
{
    QTest::addColumn<bool>("makeStore");
    QTest::newRow("missing store") << false;
    QTest::newRow("empty store") << true;
}

// Uninstall asks nothing when the store is missing or holds no firmware file; the readme.txt makes
// the store non-empty without making it firmware.
void TestUninstall::nothingToAsk()
{
    QFETCH(bool, makeStore);
    if (makeStore) {
        QDir().mkpath(m_env->store());
        Qfw::write(m_env->store() + "readme.txt", "not firmware");
    }
    ModalAnswerer answers;
    QCOMPARE(runUninstall(), 0);
    // An empty seen list means no dialog ever reached the answerer.
    QVERIFY(answers.seen.isEmpty());
    // Uninstall neither creates a missing store nor deletes one that holds no firmware.
    QCOMPARE(QDir(m_env->store()).exists(), makeStore);
}

void TestUninstall::argument_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("uninstall");
    // The match ignores case and looks only at the first argument, so the extra "more" does not
    // stop uninstall; "/uninstallx" is not the switch and leads to a normal start.
    QTest::newRow("mixed case, extra argument") << QStringList { "/UnInstall", "more" } << true;
    QTest::newRow("lower case") << QStringList { "/uninstall" } << true;
    QTest::newRow("one character more") << QStringList { "/uninstallx" } << false;
}

void TestUninstall::argument()
{
    QFETCH(QStringList, args);
    QFETCH(bool, uninstall);
    ProgramEnv env;
    QProcess p;
    env.start(p, args);
    QByteArray log;
    if (uninstall) {
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitCode(), 0);
        // An uninstall run must exit with 0 without ever writing the normal-start marker to
        // stderr.
        QVERIFY(!p.readAllStandardError().contains("QFT: 340 x"));
    } else {
        // The stderr read while waiting is kept in log and shown if the marker never comes.
        QVERIFY2(ProgramEnv::waitForStderr(p, "QFT: 340 x", &log), log.constData()); // normal start
        // The normally started program is killed, then reaped with a bounded wait.
        p.kill();
        p.waitForFinished(5000);
    }
}

// Every text of the dialog is shown whole: the wrapped label gets the height its text needs
// at its width, the other widgets at least their minimum size; a larger font grows the dialog.
void TestUninstall::dialogFitsItsText_data()
{
    QTest::addColumn<qreal>("fontScale");
    QTest::addColumn<QString>("package");
    QTest::newRow("default font") << 1.0 << QString();
    QTest::newRow("larger font") << 1.6 << QString();
    QTest::newRow("packaged, larger font") << 1.6 << "quorflash"; // the longer text
}

void TestUninstall::dialogFitsItsText()
{
    QFETCH(qreal, fontScale);
    QFETCH(QString, package);
    const QFont original = QApplication::font();
    QFont font = original;
    // For example, with a 10 pt application font, the 1.6 row sets 16 pt; the original font is
    // restored after the run.
    font.setPointSizeF(original.pointSizeF() * fontScale);
    QApplication::setFont(font);

    QDir().mkpath(m_env->store());
    // One firmware file is needed for the dialog to appear at all.
    Qfw::write(m_env->store() + "a.qfw", "a");
    ModalAnswerer answers;
    QStringList clipped;
    answers.onDialog([&](QDialog *d) {
        // Sizes are checked only after the dialog has been exposed, so its layout has been
        // applied.
        if (!QTest::qWaitForWindowExposed(d))
            clipped << "not shown";
        auto *label = d->findChild<QLabel *>("label");
        // A word-wrapped label is clipped when it is shorter than the height its text needs at its
        // present width.
        if (label->height() < label->heightForWidth(label->width()))
            clipped << "label";
        for (QWidget *w : d->findChildren<QWidget *>()) {
            const QSize need = w->minimumSizeHint();
            // Hidden widgets are skipped; each visible widget smaller than its minimum size hint
            // in either direction is reported by object name.
            if (w->isVisible() && (w->width() < need.width() || w->height() < need.height()))
                clipped << w->objectName();
        }
        // Rejecting closes the dialog without removing anything; runUninstall still returns 0.
        d->reject();
    });
    QCOMPARE(runUninstall(package), 0);
    QApplication::setFont(original);
    QCOMPARE(answers.titles(), QStringList { "Uninstall" });
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(", ")));
}

QUOR_APP_TEST_MAIN(TestUninstall)
#include "tst_uninstall.moc"
