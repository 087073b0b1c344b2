// SPDX-License-Identifier: Apache-2.0
#pragma once

// A private PostgreSQL server for a test: initdb in a temporary folder, listening on a Unix
// socket in that folder only, with password authentication. Run as an unprivileged user when
// the test runs as root (initdb refuses root). Nothing outside the folder is touched.
// With useTls() it listens on 127.0.0.1 as well, and takes TCP connections only over TLS.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtGlobal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class PgCluster
{
public:
    // The folder name is kept short because a Unix socket path inside it must fit the socket
    // address limit. The password is random for each cluster.
    PgCluster()
        : m_dir(QStringLiteral("/tmp/qpg-XXXXXX")) // short: a socket path has a length limit
        , m_password(QStringLiteral("pw-") + QUuid::createUuid().toString(QUuid::Id128).left(20))
    {
        // Each version folder with an initdb replaces the one before, so the last in the listing's
        // name order is used.
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                                         .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &v : versions) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(v);
            if (QFile::exists(bin + QStringLiteral("/initdb")))
                m_bin = bin;
        }
    }
    ~PgCluster() { stop(); }

    // Before start(): TLS with this server certificate and key (copied into the folder), on a
    // free TCP port of 127.0.0.1 (tcpPort()). False when no port or copy could be had.
    bool useTls(const QString &certFile, const QString &keyFile)
    {
        // Port comes from freePort(); the server binds it only later, at start().
        m_port = freePort();
        const QString cert = m_dir.path() + QStringLiteral("/server.pem");
        const QString key = m_dir.path() + QStringLiteral("/server.key");
        // The key is made readable by its owner only, since PostgreSQL refuses a server key that
        // others can read.
        if (m_port <= 0 || !QFile::copy(certFile, cert) || !QFile::copy(keyFile, key)
            || !QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner))
            return false;
        // These options are added to the ones start() builds, which lets the server listen on TCP
        // as well as on the socket.
        m_tlsOptions = QStringLiteral(" -c listen_addresses=127.0.0.1 -c port=%1 -c ssl=on "
                                      "-c ssl_cert_file=%2 -c ssl_key_file=%3")
                           .arg(m_port)
                           .arg(cert, key);
        return true;
    }
    int tcpPort() const { return m_port; }

    // Why the cluster is not there (for QSKIP), or empty once it runs.
    QString start()
    {
        if (m_bin.isEmpty())
            return QStringLiteral("no PostgreSQL server binaries (scripts/deps installs them)");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        // initdb runs only on the first successful start; a start() after stop() reuses the data
        // folder.
        if (!m_initialised) {
            const QString pwfile = m_dir.path() + QStringLiteral("/pwfile");
            QFile pw(pwfile);
            if (!pw.open(QIODevice::WriteOnly) || pw.write(m_password.toUtf8() + '\n') < 0
                || !pw.flush())
                return QStringLiteral("cannot write the password file");
            pw.close();
            // As root the server tools run as uid and gid 65534 (see runServer), so the folder and
            // password file must belong to that user first.
            if (geteuid() == 0) {
                // The server runs as nobody: the folder and the password file become its own.
                if (!run(QStringLiteral("/bin/chown"),
                         { QStringLiteral("-R"), QStringLiteral("65534:65534"), m_dir.path() }))
                    return QStringLiteral("chown failed: ") + m_lastOutput;
            }
            // Creates the cluster with superuser user() and SCRAM password authentication, taking
            // the password from the file. --no-sync skips waiting for the disk.
            if (!runServer(QStringLiteral("initdb"),
                           { QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), user(),
                             QStringLiteral("--auth=scram-sha-256"),
                             QStringLiteral("--pwfile=") + pwfile, QStringLiteral("-E"),
                             QStringLiteral("UTF8"), QStringLiteral("--no-sync") }))
                return QStringLiteral("initdb failed: ") + m_lastOutput;
            // The password file is needed only by initdb.
            QFile::remove(pwfile);
            if (!m_tlsOptions.isEmpty()) {
                // TCP only over TLS, so that a connection that gets in has used it.
                QFile hba(dataDir() + QStringLiteral("/pg_hba.conf"));
                if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)
                    || hba.write("local all all scram-sha-256\n"
                                 "hostssl all all 127.0.0.1/32 scram-sha-256\n"
                                 "hostnossl all all all reject\n")
                        < 0
                    || !hba.flush())
                    return QStringLiteral("cannot write pg_hba.conf");
            }
            m_initialised = true;
        }
        // Without TLS, an empty listen_addresses leaves only the socket in the folder. The last
        // arg() fills %1 with the folder in both cases, because m_tlsOptions had its own numbers
        // filled in useTls().
        const QString options
            = (m_tlsOptions.isEmpty()
                   ? QStringLiteral("-c listen_addresses='' -c unix_socket_directories=%1 "
                                    "-c fsync=off -c max_connections=40")
                   : QStringLiteral("-c unix_socket_directories=%1 -c fsync=off "
                                    "-c max_connections=40")
                       + m_tlsOptions)
                  .arg(m_dir.path());
        // -w with -t 60 makes pg_ctl wait up to 60 seconds until the server takes connections, so
        // start() returns only once it is usable.
        if (!runServer(QStringLiteral("pg_ctl"),
                       { QStringLiteral("-D"), dataDir(), QStringLiteral("-l"),
                         m_dir.path() + QStringLiteral("/server.log"), QStringLiteral("-w"),
                         QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), options,
                         QStringLiteral("start") }))
            return QStringLiteral("pg_ctl start failed: ") + m_lastOutput;
        m_running = true;
        return QString();
    }

    void stop()
    {
        // Does nothing unless start() succeeded, so the destructor may always call it.
        if (!m_running)
            return;
        // Fast mode ends open sessions instead of waiting for them.
        runServer(QStringLiteral("pg_ctl"),
                  { QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), QStringLiteral("fast"),
                    QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                    QStringLiteral("stop") });
        m_running = false;
    }

    // A fresh database of the cluster.
    bool createDb(const QString &name)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The password is handed to createdb through its environment; run() removes this variable
        // for the tools it starts.
        env.insert(QStringLiteral("PGPASSWORD"), m_password);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args { QStringLiteral("-h"), m_dir.path(), QStringLiteral("-U"), user(), name };
        // With a TCP port set the server's socket file is named after that port, so createdb must
        // be told the port to find it.
        if (m_port > 0)
            args << QStringLiteral("-p") << QString::number(m_port);
        p.start(m_bin + QStringLiteral("/createdb"), args);
        const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit
            && p.exitCode() == 0;
        if (!ok)
            qWarning("createdb: %s", p.readAll().constData());
        return ok;
    }

    QString url(const QString &db) const
    {
        // The host parameter names the socket folder, so the URL reaches the server through the
        // Unix socket. The password is not part of the URL.
        return QStringLiteral("postgresql://%1@/%2?host=%3").arg(user(), db, m_dir.path());
    }
    QString user() const { return QStringLiteral("quortest"); }
    QString password() const { return m_password; }
    QString socketDir() const { return m_dir.path(); }
    bool running() const { return m_running; }

private:
    QString dataDir() const { return m_dir.path() + QStringLiteral("/data"); }

    // A port nobody listens on now, from the system.
    static int freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return -1;
        // Binding port 0 on loopback lets the system choose a free port, which getsockname() then
        // reports.
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        int port = -1;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        return port;
    }

    bool runServer(const QString &tool, const QStringList &args)
    {
        const QString program = m_bin + QLatin1Char('/') + tool;
        if (geteuid() != 0)
            return run(program, args);
        // As root, setpriv runs the tool with real and effective uid and gid 65534 and no extra
        // groups, because initdb refuses root.
        return run(QStringLiteral("/usr/bin/setpriv"),
                   QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                 QStringLiteral("--clear-groups"), QStringLiteral("--") }
                       + QStringList { program } + args);
    }

    bool run(const QString &program, const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL=C keeps the tools' messages in one fixed locale, and they end up in m_lastOutput.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        env.remove(QStringLiteral("PGPASSWORD"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        // A tool counts as successful only if it ends normally within 120 seconds with exit code
        // 0.
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit
            && p.exitCode() == 0;
        // Kept so start() can add the tool's output to its failure reason.
        m_lastOutput = QString::fromLocal8Bit(p.readAll()).trimmed();
        // A tool that is still running after the timeout is killed, so it does not outlive the
        // call.
        if (!ok && p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        return ok;
    }

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_password;
    QString m_lastOutput;
    QString m_tlsOptions;
    // Stays -1 unless useTls() found a port; createDb() passes it only when it is positive.
    int m_port = -1;
    bool m_initialised = false;
    bool m_running = false;
};
