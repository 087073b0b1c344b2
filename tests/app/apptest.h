// SPDX-License-Identifier: Apache-2.0
#pragma once

// Shared pieces of the flash tool's window tests: a private user environment, an answerer
// for modal dialogs and hand-built firmware containers.

#include <QApplication>
#include <QByteArray>
#include <QDataStream>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

// Points the store (APPDATA), the settings (XDG_CONFIG_HOME), the run history and the user's
// data folder (XDG_DATA_HOME), the home folder, the system data folders and the runtime folder
// at a temporary tree, so that an installed copy of the tool's data is not seen. Must run
// before the application object exists.
class TestEnvironment
{
public:
    TestEnvironment()
    {
        const QString root = m_dir.path();
        for (const char *sub : { "appdata", "home", "config", "runtime", "system-data" })
            QDir(root).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(root + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("APPDATA", (root + "/appdata").toLocal8Bit());
        qputenv("HOME", (root + "/home").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit()); // the run history
        qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toLocal8Bit());
        qputenv("XDG_DATA_DIRS", (root + "/system-data").toLocal8Bit());
        qunsetenv("QUORFLASH_PORTS");
    }
    QString root() const { return m_dir.path(); }
    QString appData() const { return m_dir.path() + "/appdata"; }
    QString store() const { return appData() + "/quorvane/Firmware/"; }

private:
    QTemporaryDir m_dir;
};

#define QUOR_APP_TEST_MAIN(TestClass)                                                              \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        TestEnvironment env;                                                                       \
        QApplication app(argc, argv);                                                              \
        TestClass tc(&env);                                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// Answers every modal dialog that opens: message boxes with the next queued button text
// (or their escape button when nothing is queued), other dialogs through a handler.
class ModalAnswerer : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QString answer;
    };

    ModalAnswerer()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { poll(); });
        m_timer.start();
    }

    void answer(const QString &buttonText) { m_answers.append(buttonText); }
    void onDialog(std::function<void(QDialog *)> handler) { m_dialogHandler = handler; }
    // Runs while a message box is up, before it is answered.
    void beforeBox(std::function<void(QMessageBox *)> hook) { m_boxHook = hook; }

    QList<Seen> seen;

    QStringList titles() const
    {
        QStringList out;
        for (const Seen &s : seen)
            out << s.title;
        return out;
    }
    void reset()
    {
        seen.clear();
        m_answers.clear();
    }

private:
    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || w == m_handled)
            return;
        m_handled = w;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            if (m_boxHook)
                m_boxHook(box);
            Seen s { box->windowTitle(), box->text(), QString() };
            QAbstractButton *button = nullptr;
            if (!m_answers.isEmpty()) {
                s.answer = m_answers.takeFirst();
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == s.answer)
                        button = b;
            }
            if (!button)
                button = box->escapeButton() ? box->escapeButton() : box->buttons().value(0);
            seen.append(s);
            QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        } else if (auto *dialog = qobject_cast<QDialog *>(w)) {
            seen.append(Seen { dialog->windowTitle(), QString(), QString() });
            if (m_dialogHandler)
                m_dialogHandler(dialog);
            else
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        }
    }

    QTimer m_timer;
    QPointer<QWidget> m_handled;
    QStringList m_answers;
    std::function<void(QDialog *)> m_dialogHandler;
    std::function<void(QMessageBox *)> m_boxHook;
};

// Container bytes built by hand: u16 0xFACE, u16 CRC-16/X-25 of the payload,
// u32 (type << 24) | length, payload; all big-endian.
namespace Qfw {

inline QByteArray block(int type, const QByteArray &payload)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::BigEndian);
    s << quint16(0xFACE) << quint16(qChecksum(payload.constData(), uint(payload.size())))
      << quint32((quint32(type) << 24) | quint32(payload.size()));
    s.writeRawData(payload.constData(), payload.size());
    return out;
}

inline QByteArray header(int board, int require, int major, int minor, const QByteArray &code)
{
    QByteArray h;
    h.append(char(board)).append(char(require)).append(char(major)).append(char(minor));
    h.append(code.left(4));
    while (h.size() < 8)
        h.append('\0');
    return block(0, h);
}

inline QByteArray info(const QByteArray &text)
{
    return block(3, qCompress(text));
}

inline QByteArray sectors(const QMap<quint32, QByteArray> &map)
{
    QByteArray list;
    QDataStream s(&list, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::BigEndian);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        s << it.key() << quint32(it.value().size());
        s.writeRawData(it.value().constData(), it.value().size());
    }
    return block(2, qCompress(list));
}

inline QByteArray container(int board, int major, int minor, const QByteArray &code,
                            const QByteArray &infoText = QByteArray(), int require = 0)
{
    QByteArray out = header(board, require, major, minor, code);
    if (!infoText.isEmpty())
        out += info(infoText);
    return out;
}

inline bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace Qfw
