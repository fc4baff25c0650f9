// The fixture of the suites that start the built server as COM starts it: once per suite no
// server of an earlier suite left and no stored tasks, and this build registered; per test an
// initialised apartment, the server activated on demand (with the bounded retry of COM's
// "class not registered" race), and at the end every running server ended, so that the next
// test meets a fresh one.
#pragma once

#include <gtest/gtest.h>

#include "ServerTestClient.h"

namespace KelvoTest
{
class RealServerTest : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        EndRunningServers();
        ClearStoredTasks();
        ASSERT_TRUE(RegisterBuiltServer());
    }

    void SetUp() override { ASSERT_TRUE(SUCCEEDED(m_com.hr())); }

    void TearDown() override
    {
        ReleaseServer();
        EndRunningServers();
    }

    // The server and its task manager. Call through ASSERT_NO_FATAL_FAILURE.
    void StartServer()
    {
        ASSERT_EQ(Activate(m_server), S_OK);
        ASSERT_EQ(m_server.query(IID_IKelvoTaskManager, m_tasks), S_OK);
    }
    // The same, and the server's process and window.
    void StartServerProcess()
    {
        ASSERT_NO_FATAL_FAILURE(StartServer());
        m_process = ServerProcessOf(m_server.get());
        ASSERT_TRUE(m_process);
        ASSERT_EQ(m_server->GetWindow(&m_window), S_OK);
    }
    void ReleaseServer()
    {
        m_tasks.reset();
        m_server.reset();
    }

    Kelvo::unique_couninitialize m_com{COINIT_APARTMENTTHREADED};
    Kelvo::com_ptr<IKelvoServer> m_server;
    Kelvo::com_ptr<IKelvoTaskManager> m_tasks;
    Kelvo::unique_handle m_process;
    HWND m_window = nullptr;
};
} // namespace KelvoTest
