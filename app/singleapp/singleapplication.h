// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QApplication>
#include <QLockFile>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLocalServer;
class QLocalSocket;

// One running instance per user and application id. The first process takes a lock file
// and listens on a local socket, both in the user's runtime directory; a later process
// finds the lock held and hands its message over the socket. A lock left by a crashed
// instance is recognised as stale (its process is gone), and only the holder of the lock
// may replace a leftover socket, so a live instance's socket is never taken over. Both ends
// check that the other runs as the same user; without a private runtime folder there is no
// lock or socket and every process runs on its own.
class SingleApplication : public QApplication
{
    Q_OBJECT
public:
    SingleApplication(int &argc, char **argv, const QString &appId);
    ~SingleApplication() override;

    QString id() const { return m_id; }
    bool isRunning() const { return m_running; }

    // Delivers the message to the running instance; true once it has confirmed receipt.
    bool sendMessage(const QString &message, int timeout = 5000);

    // Messages that arrive between holdMessages() and releaseMessages() are kept (up to a
    // bound) and emitted in order on release, so nothing is lost while the receiver is
    // still being built; its start-up dialogs run event loops that accept hand-overs.
    void holdMessages();
    void releaseMessages();
    bool isHoldingMessages() const { return m_holding; }

    void setActivationWindow(QWidget *window, bool activateOnMessage = true);
    QWidget *activationWindow() const { return m_window; }

    // Paths in use, for diagnostics and tests.
    QString lockFilePath() const { return m_lockPath; }
    QString serverName() const { return m_serverName; }

public slots:
    void activateWindow();

signals:
    void messageReceived(const QString &message);

private slots:
    void newConnection();

private:
    bool becomePrimary();
    void readMessage(QLocalSocket *socket);
    void deliver(const QString &message);

    QString m_id;
    QString m_lockPath;
    QString m_serverName;
    QLockFile *m_lock = nullptr;
    QLocalServer *m_server = nullptr;
    QPointer<QWidget> m_window;
    QStringList m_held;
    bool m_holding = false;
    bool m_releasing = false;
    bool m_running = false;
};
