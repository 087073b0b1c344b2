// SPDX-License-Identifier: Apache-2.0
#include "ticksource.h"

#include <QElapsedTimer>

namespace {

class SystemTickSource : public TickSource
{
public:
    SystemTickSource() { m_timer.start(); }
    // elapsed() counts 64-bit milliseconds. The cast keeps only the low 32 bits, so now() wraps
    // about every 49.7 days, which tickElapsed allows for.
    u32 now() const override { return u32(m_timer.elapsed()); }

private:
    QElapsedTimer m_timer;
};

SystemTickSource *systemSource()
{
    static SystemTickSource source;
    return &source;
}

// This is not owned, and it stays null until install is called, so current() falls back to the
// system clock.
TickSource *g_current = nullptr;

} // namespace

TickSource *TickSource::current()
{
    return g_current ? g_current : systemSource();
}

void TickSource::install(TickSource *source)
{
    g_current = source;
}
