// SPDX-License-Identifier: Apache-2.0
#pragma once

// The other end of a local socket run by another user (nobody), in a forked child that uses
// only system calls. Needs root to switch users; canSwitchUser() says whether it can.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <poll.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ForeignPeer {

constexpr uid_t OtherUid = 65534;

inline bool canSwitchUser()
{
    return ::geteuid() == 0;
}

// The other user's name as the system knows it.
inline QString otherUserName()
{
    const passwd *pw = ::getpwuid(OtherUid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(OtherUid);
}

inline bool fillAddress(const QString &path, sockaddr_un *addr)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    if (size_t(p.size()) >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, p.constData(), size_t(p.size()));
    return true;
}

// Result of a child: connections it had and bytes it received.
struct Tally
{
    int connections = -1;
    int bytes = -1;
};

class Child
{
public:
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_pipe >= 0)
            ::close(m_pipe);
    }

    // A server at path that runs as the other user: bound while still root (the folder is
    // root's own), then listening as nobody, which is the user its clients see. Accepts and
    // reads for ms milliseconds. False when it did not come up.
    bool listen(const QString &path, int ms)
    {
        sockaddr_un addr;
        if (!fillAddress(path, &addr))
            return false;
        return start([addr, ms](int ready) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const bool up = fd >= 0
                && ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0
                && ::setgid(OtherUid) == 0 && ::setuid(OtherUid) == 0 && ::listen(fd, 16) == 0;
            signal(ready, up);
            return up ? serve(fd, ms) : Tally();
        });
    }

    // A client of the other user: connects to path (its effective user is nobody, its file
    // access root's, so it can reach a socket in root's folder), writes data and reads what
    // comes back for ms milliseconds (its tally's bytes).
    bool connectAndSend(const QString &path, const QByteArray &data, int ms)
    {
        sockaddr_un addr;
        if (!fillAddress(path, &addr))
            return false;
        return start([addr, data, ms](int ready) {
            Tally t;
            signal(ready, true);
            if (::setegid(OtherUid) != 0 || ::seteuid(OtherUid) != 0)
                return t;
            ::setfsuid(0);
            ::setfsgid(0);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0
                || ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
                return t;
            t.connections = 1;
            // The other end may have closed already: what counts is what comes back.
            ::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL);
            t.bytes = drain(fd, ms);
            return t;
        });
    }

    // Waits for the child's tally (its connections and the bytes it got).
    Tally result(int ms = 10000)
    {
        Tally t;
        pollfd p { m_pipe, POLLIN, 0 };
        if (m_pipe < 0 || ::poll(&p, 1, ms) != 1)
            return t;
        int values[2];
        if (::read(m_pipe, values, sizeof values) == sizeof values) {
            t.connections = values[0];
            t.bytes = values[1];
        }
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return t;
    }

private:
    template<typename Body> bool start(Body body)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            ::close(fds[0]);
            const Tally t = body(fds[1]);
            const int values[2] = { t.connections, t.bytes };
            ::_exit(::write(fds[1], values, sizeof values) == sizeof values ? 0 : 1);
        }
        ::close(fds[1]);
        m_pipe = fds[0];
        char ready = 0;
        return ::read(m_pipe, &ready, 1) == 1 && ready == 'y';
    }

    static void signal(int fd, bool up)
    {
        const char c = up ? 'y' : 'n';
        if (::write(fd, &c, 1) != 1)
            ::_exit(2);
    }

    static int drain(int fd, int ms)
    {
        int bytes = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 50) != 1)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes += int(n);
        }
        return bytes;
    }

    static Tally serve(int listener, int ms)
    {
        Tally t { 0, 0 };
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            pollfd p { listener, POLLIN, 0 };
            if (::poll(&p, 1, 50) != 1)
                continue;
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                continue;
            ++t.connections;
            t.bytes += drain(client, int(qMax<qint64>(1, ms - clock.elapsed())));
            ::close(client);
        }
        return t;
    }

    pid_t m_pid = -1;
    int m_pipe = -1;
};

} // namespace ForeignPeer
