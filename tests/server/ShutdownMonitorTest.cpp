// The delayed-shutdown rule of the server module, run on a clock of the test's own: the exit
// comes exactly 5000 ms after the lock count last dropped to 0, never while a lock is held,
// and a lock taken during the wait puts the exit off until 5000 ms after it went.
#include "server/KelvoSrvModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Kelvo::IShutdownWaits;
using Kelvo::ShutdownMonitor;

constexpr DWORD kTimeout = 5000;

struct LockEvent
{
    ULONGLONG at;
    int delta; // +1 a lock is taken, -1 one is released
};

// Wait moves the clock on to the next lock event within its time-out and applies it; a drop
// of the count to 0 wakes the monitor as the module's event does. A wait without bound and
// without an event left would never end: it stops the monitor instead, as the module's stop
// request does. earlyWakeups makes every bounded wait that meets no event return after half
// its time, as a wait that returns early would.
class ScriptedWaits final : public IShutdownWaits
{
  public:
    ScriptedWaits(ShutdownMonitor& monitor, LONG count, std::vector<LockEvent> events, bool earlyWakeups = false)
        : m_monitor(monitor), m_count(count), m_events(std::move(events)), m_early(earlyWakeups)
    {
    }

    ULONGLONG Now() noexcept override { return m_now; }
    LONG LockCount() noexcept override { return m_count; }

    bool Wait(DWORD timeoutMs) noexcept override
    {
        if (++m_waits > 10000)
            return false; // a monitor that spins is a fault; end it
        const ULONGLONG end = timeoutMs == INFINITE ? ~0ull : m_now + timeoutMs;
        while (m_next < m_events.size() && m_events[m_next].at <= end)
        {
            const LockEvent e = m_events[m_next++];
            m_now = std::max(m_now, e.at);
            m_count += e.delta;
            if (e.delta < 0 && m_count == 0)
            {
                m_lastRelease = m_now;
                m_monitor.CountDroppedToZero(m_now);
                return true;
            }
        }
        if (timeoutMs == INFINITE)
            return false;
        m_now = m_early && timeoutMs > 1 ? m_now + timeoutMs / 2 : end;
        return true;
    }

    // The first drop, made by the thread that releases the start-up lock.
    void DropAt(ULONGLONG t)
    {
        m_now = t;
        m_count = 0;
        m_lastRelease = t;
        m_monitor.CountDroppedToZero(t);
    }

    ShutdownMonitor& m_monitor;
    LONG m_count;
    std::vector<LockEvent> m_events;
    bool m_early;
    std::size_t m_next = 0;
    ULONGLONG m_now = 0;
    ULONGLONG m_lastRelease = 0;
    int m_waits = 0;
};

struct Script
{
    const char* name;
    std::vector<LockEvent> events; // after the first drop at 100 ms
    long long exitAt;              // -1: no exit
};

const Script kScripts[] = {
    {"no lock after the first drop", {}, 5100},
    {"a lock taken and released during the wait", {{3000, +1}, {3500, -1}}, 8500},
    {"a lock taken 1 ms before the exit was due", {{5099, +1}, {5099, -1}}, 10099},
    {"a lock held past the time the exit was due", {{4000, +1}, {7000, -1}}, 12000},
    {"two locks, released one after the other", {{1000, +1}, {1200, +1}, {2000, -1}, {6500, -1}}, 11500},
    {"a lock every second for ten seconds", {{1000, +1}, {1001, -1}, {2000, +1}, {2001, -1}, {3000, +1},
                                             {3001, -1}, {4000, +1}, {4001, -1}, {5000, +1}, {5001, -1},
                                             {6000, +1}, {6001, -1}, {7000, +1}, {7001, -1}, {8000, +1},
                                             {8001, -1}, {9000, +1}, {9001, -1}, {10000, +1}, {10001, -1}},
     15001},
    {"a lock taken during the wait and never released", {{2000, +1}}, -1},
};

TEST(ShutdownMonitor, ExitComesExactlyTheTimeOutAfterTheLastLockWent)
{
    for (const bool early : {false, true})
    {
        for (const Script& s : kScripts)
        {
            const std::string what = std::string(s.name) + (early ? " (waits that return early)" : "");
            ShutdownMonitor monitor(kTimeout);
            ScriptedWaits waits(monitor, 1, s.events, early);
            waits.DropAt(100);
            const bool exited = monitor.Run(waits);
            if (s.exitAt < 0)
            {
                EXPECT_FALSE(exited) << what << ": exit at " << waits.m_now;
                EXPECT_EQ(waits.m_next, s.events.size()) << what;
                continue;
            }
            ASSERT_TRUE(exited) << what;
            EXPECT_EQ(waits.m_now, static_cast<ULONGLONG>(s.exitAt)) << what;
            EXPECT_EQ(waits.m_count, 0) << what;
            EXPECT_EQ(waits.m_now - waits.m_lastRelease, kTimeout) << what;
            EXPECT_EQ(waits.m_next, s.events.size()) << what << ": exit before every lock was seen";
        }
    }
}

TEST(ShutdownMonitor, NoExitBeforeTheCountFirstDrops)
{
    // A server whose start-up lock is still held (or whose tasks hold locks) waits without
    // bound; the stop request ends the monitor without an exit.
    ShutdownMonitor monitor(kTimeout);
    ScriptedWaits waits(monitor, 1, {});
    EXPECT_FALSE(monitor.Run(waits));
    EXPECT_EQ(waits.m_now, 0u);

    // The count released late, long after the monitor began: the time-out runs from then.
    ShutdownMonitor late(kTimeout);
    ScriptedWaits lateWaits(late, 2, {{60000, -1}, {90000, -1}});
    ASSERT_TRUE(late.Run(lateWaits));
    EXPECT_EQ(lateWaits.m_now, 95000u);
}

TEST(ShutdownMonitor, NextWaitAtTheBoundaries)
{
    // lastZero is the time of the drop plus 1; 0 means no drop yet.
    const struct
    {
        ULONGLONG now, lastZero;
        LONG count;
        DWORD wait;
    } cases[] = {
        {1000, 0, 0, INFINITE},    // no drop seen yet
        {9000, 1001, 1, INFINITE}, // a lock is held
        {1000, 1001, 0, 5000},     // just dropped
        {5999, 1001, 0, 1},        // 1 ms short
        {6000, 1001, 0, 0},        // due
        {99000, 1001, 0, 0},       // overdue
        {900, 1001, 0, 5000},      // a drop read with a later tick than the clock's
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShutdownMonitor::NextWait(c.now, c.lastZero, c.count, kTimeout), c.wait)
            << "now " << c.now << ", drop+1 " << c.lastZero << ", count " << c.count;
}
} // namespace
