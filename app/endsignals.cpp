// SPDX-License-Identifier: Apache-2.0
#include "endsignals.h"

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

#ifdef Q_OS_UNIX
volatile std::sig_atomic_t g_arrived = 0;

void onSignal(int sig)
{
    g_arrived = sig;
}
#endif

} // namespace

EndSignals::EndSignals(QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_UNIX
    g_arrived = 0;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGHUP, onSignal);
    // A handler only sets a flag; the event loop looks at it.
    connect(&m_poll, &QTimer::timeout, this, &EndSignals::poll);
    m_poll.start(50);
#endif
}

EndSignals::~EndSignals()
{
#ifdef Q_OS_UNIX
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
#endif
}

void EndSignals::poll()
{
#ifdef Q_OS_UNIX
    const int sig = g_arrived;
    if (sig == 0)
        return;
    g_arrived = 0;
    emit arrived(sig == SIGHUP);
#endif
}
