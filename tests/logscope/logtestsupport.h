// SPDX-License-Identifier: Apache-2.0
#pragma once

// Helpers shared by the console's tests.

#include "loglinemodel.h"
#include "logview.h"
#include "logwindow.h"

#include <QApplication>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <functional>

// A frame built from the wire table: level and length little-endian, then the text.
inline QByteArray wireFrame(qint32 level, const QByteArray &text, qint32 length = -2)
{
    char head[8];
    qToLittleEndian<qint32>(level, head);
    qToLittleEndian<qint32>(length == -2 ? text.size() : length, head + 4);
    return QByteArray(head, 8) + text;
}

// Private runtime directory (0700) and a free TCP port, set before anything listens.
inline void usePrivateEnvironment(QTemporaryDir &dir)
{
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir(dir.path()).mkpath(QStringLiteral("runtime"));
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    qputenv("QUOR_LOGSCOPE_TCP_PORT", QByteArray::number(probe.serverPort()));
}

struct ShownLine
{
    QString text;
    QColor colour;
};

// The window's lines as shown, with the colour each one was drawn in.
inline QVector<ShownLine> shownLines(LogWindow *w)
{
    w->flushPending();
    QVector<ShownLine> out;
    const LogLineModel *model = w->lines();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row);
        out.append({ model->data(index, Qt::DisplayRole).toString(),
                     model->data(index, Qt::ForegroundRole).value<QBrush>().color() });
    }
    return out;
}

inline QStringList shownTexts(LogWindow *w)
{
    QStringList out;
    for (const ShownLine &l : shownLines(w))
        out << l.text;
    return out;
}

inline bool waitForLines(LogWindow *w, int count, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (shownTexts(w).size() < count && t.elapsed() < ms)
        QTest::qWait(5);
    return shownTexts(w).size() >= count;
}

// Answers the next modal widget (message box or dialog) once it is up: the handler looks
// at it, then it is closed. Gives up after a few seconds so no test can hang.
class ModalAnswer : public QObject
{
public:
    explicit ModalAnswer(std::function<void(QWidget *)> handler)
        : m_handler(std::move(handler))
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this]() {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                m_timer.stop();
                ++m_answered;
                m_handler(modal);
                if (modal->isVisible())
                    modal->close();
            } else if (++m_ticks > 500) {
                m_timer.stop();
            }
        });
        m_timer.start();
    }
    int answered() const { return m_answered; }

private:
    std::function<void(QWidget *)> m_handler;
    QTimer m_timer;
    int m_answered = 0;
    int m_ticks = 0;
};
