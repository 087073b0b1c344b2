// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

// Millisecond tick counter seam. The programs use the system's monotonic clock;
// tests install a ManualTickSource and drive time themselves.
class TickSource
{
public:
    virtual ~TickSource() = default;
    virtual u32 now() const = 0;

    // The source in force (the system clock unless a test installed another).
    static TickSource *current();
    // Installs a source; nullptr restores the system clock. Not owned.
    static void install(TickSource *source);
};

class ManualTickSource : public TickSource
{
public:
    explicit ManualTickSource(u32 start = 0)
        : m_now(start)
    {
    }
    u32 now() const override { return m_now; }
    void set(u32 ms) { m_now = ms; }
    void advance(u32 ms) { m_now += ms; } // wraps like the real counter

private:
    u32 m_now;
};

inline u32 tickNow()
{
    return TickSource::current()->now();
}

// True when more than `limit` ms passed between `then` and `now`; safe across the 32-bit wrap.
inline bool tickElapsed(u32 now, u32 then, u32 limit)
{
    return u32(now - then) > limit;
}
