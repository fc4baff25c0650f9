// The server window's message table.
#include "server/MessageTable.h"

#include "server/ServerCreationTable.h"
#include "tray/TrayManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Keeps the arguments of the latest call and counts the calls. Recorders that are given the same
// vector append their tags to it, so the test can read the order of calls across several targets.
// With no vector, a recorder just counts.
struct Recorder final : Kelvo::IServerMessageTarget
{
    explicit Recorder(std::vector<int>* order = nullptr, int tag = 0) : order(order), tag(tag) {}
    void OnServerMessage(UINT m, WPARAM w, LPARAM l) noexcept override
    {
        ++calls;
        message = m;
        wParam = w;
        lParam = l;
        if (order)
            order->push_back(tag);
    }
    std::vector<int>* order;
    int tag;
    std::atomic<int> calls{0};
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

TEST(MessageTable, DispatchesInEntryOrderToTheWatchersOfTheNumber)
{
    Kelvo::MessageTable table;
    std::vector<int> order;
    Recorder a(&order, 1), b(&order, 2), other(&order, 3);
    // b is entered before a, against the order of their declaration and tags, so {2, 1} can come
    // from the order of entry alone.
    ASSERT_TRUE(table.RegisterMessageTask(0x8001, &b));
    ASSERT_TRUE(table.RegisterMessageTask(0x8001, &a));
    ASSERT_TRUE(table.RegisterMessageTask(0x8002, &other));

    // The wParam needs more than 32 bits and the lParam is negative, so in a 64-bit build a table
    // that passed either through a 32-bit type or dropped the sign would fail the checks below.
    table.Dispatch(0x8001, static_cast<WPARAM>(0x1234567890ull), -5);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(a.message, 0x8001u);
    EXPECT_EQ(a.wParam, static_cast<WPARAM>(0x1234567890ull));
    EXPECT_EQ(a.lParam, -5);
    EXPECT_EQ(other.calls, 0);

    // A number nobody watches reaches no one.
    table.Dispatch(0x8003, 0, 0);
    EXPECT_EQ(order.size(), 2u);
}

TEST(MessageTable, UnregisterRemovesOneEntryAndEmptyNumbers)
{
    Kelvo::MessageTable table;
    Recorder a, b;
    ASSERT_TRUE(table.RegisterMessageTask(7, &a));
    ASSERT_TRUE(table.RegisterMessageTask(7, &a)); // entered twice: two entries
    ASSERT_TRUE(table.RegisterMessageTask(7, &b));
    EXPECT_EQ(table.CountFor(7), 3u);

    // Takes out one of the two entries for a: the count drops from 3 to 2, and the next dispatch
    // reaches a once and b once.
    table.UnregisterMessageTask(7, &a);
    EXPECT_EQ(table.CountFor(7), 2u);
    table.Dispatch(7, 0, 0);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);

    table.UnregisterMessageTask(7, &a);
    table.UnregisterMessageTask(7, &b);
    EXPECT_EQ(table.CountFor(7), 0u);
    table.UnregisterMessageTask(7, &b); // unknown pairs are ignored
    table.UnregisterMessageTask(8, &b);
    EXPECT_FALSE(table.RegisterMessageTask(7, nullptr));
}

// After UnregisterMessageTask returns, no dispatch may still be inside the monitor, so the
// monitor can close what OnServerMessage uses. A watcher that poisons itself right after
// leaving the table must never be called while poisoned.
TEST(MessageTable, NoCallReachesAMonitorAfterItLeft)
{
    struct Watcher final : Kelvo::IServerMessageTarget
    {
        std::atomic<bool> gone{false};
        std::atomic<int> lateCalls{0};
        void OnServerMessage(UINT, WPARAM, LPARAM) noexcept override
        {
            // gone is set after UnregisterMessageTask has returned, so a call that sees it set has
            // outlived the removal.
            if (gone)
                ++lateCalls;
        }
    };
    Kelvo::MessageTable table;
    std::atomic<bool> stop{false};
    // Dispatches without a pause, so that removals on the test's thread often meet a dispatch that
    // is under way.
    std::thread dispatcher([&] {
        while (!stop)
            table.Dispatch(42, 0, 0);
    });
    Watcher watchers[8];
    for (int round = 0; round < 500; ++round)
    {
        Watcher& w = watchers[round % 8];
        // Must be cleared before the watcher is entered again. Otherwise a rightful call in this
        // round would be counted as late.
        w.gone = false;
        ASSERT_TRUE(table.RegisterMessageTask(42, &w));
        table.UnregisterMessageTask(42, &w);
        w.gone = true;
    }
    stop = true;
    // The counts are final once the dispatcher has ended, so they are read after the join.
    dispatcher.join();
    for (const Watcher& w : watchers)
        EXPECT_EQ(w.lateCalls, 0);
}

// What watches the server window's messages enters the table that the window dispatches
// from: the process's tray is there for "TaskbarCreated", and a dispatch through that table
// reaches it (it hands the message to its own window).
TEST(MessageTable, TheServerWindowsTableIsOneForTheProcess)
{
    Kelvo::MessageTable& table = Kelvo::MessageTable::ForServerWindow();
    const UINT taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
    ASSERT_NE(taskbarCreated, 0u);
    EXPECT_EQ(table.CountFor(taskbarCreated), 0u);
    HWND trayWindow = Kelvo::ServerTray().Window();
    ASSERT_NE(trayWindow, nullptr);
    EXPECT_EQ(table.CountFor(taskbarCreated), 1u) << "the tray watches another table";

    table.Dispatch(taskbarCreated, 0, 0);
    MSG msg;
    bool handed = false;
    while (::PeekMessageW(&msg, trayWindow, 0, 0, PM_REMOVE))
        handed = handed || msg.message > WM_APP;
    EXPECT_TRUE(handed) << "the tray did not receive the dispatched message";
}
} // namespace
