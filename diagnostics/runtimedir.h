// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QtGlobal>

// The user's private folder for sockets and lock files, and the check that a local socket's
// other end is the same user. Another user must neither take a socket name first nor talk to
// ours: a socket in a folder only the user can enter is safe from the first, the peer check
// from the second (on Windows the pipe's ACL does both).
class RuntimeDir
{
public:
    // XDG_RUNTIME_DIR when it is the user's own with no access for others, else
    // <temp>/quorvane-<uid>, made if missing. Empty when neither is safe; then *problem says
    // why (and a warning says it once per process), and the caller makes no socket at all.
    static QString path(QString *problem = nullptr);

    // Empty when dir is a real folder (not a link) of this user that no one else may enter;
    // else the reason it is not.
    static QString checkPrivate(const QString &dir);

    // True when the process at the other end of the connected local socket fd runs as this
    // user. On refusal *peer is the other user's name ("?" when the system does not
    // tell), for the warning the caller gives.
    static bool peerIsOwnUser(qintptr fd, QString *peer = nullptr);

    // A warning on standard error, given once per process for the same text: callers that
    // retry every few seconds would repeat it otherwise.
    static void warnOnce(const QString &text);

    // A user's name, or the number when the system knows no name for it.
    static QString userName(uint uid);
};
