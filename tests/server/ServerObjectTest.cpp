// The server object in-process, with a host of the test's own and a sandboxed registry.
#include "server/KelvoServer.h"

#include "TestBlocks.h"
#include "support/RegistrySandbox.h"
#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskManager.h"

#include <gtest/gtest.h>

namespace
{
using Kelvo::com_ptr;
using Kelvo::GlobalTaskManager;

// Runs the COM server object inside the test process and checks what its interfaces answer, with
// no server executable involved. The host below stands in for the process around the server: it
// supplies a made-up window handle and counts shutdown requests, and the tests compare both with
// what the server object does. NewServer binds its objects to that host. The global task manager
// is shared between server objects, so it must be absent when a test begins and is released when
// it ends.
struct TestHost final : Kelvo::IServerHost
{
    // Not a real window: the value is there to be compared with what GetWindow hands back.
    HWND ServerWindow() const noexcept override { return reinterpret_cast<HWND>(0x1234); }
    // Counting in place of acting lets a test call Shutdown without ending its own process.
    void RequestShutdown() noexcept override { ++shutdowns; }
    int shutdowns = 0;
};

class ServerObject : public testing::Test
{
  protected:
    // A manager left by an earlier test could bring its tasks along, so the test stops at once.
    void SetUp() override { ASSERT_FALSE(GlobalTaskManager::Get()); }
    // A manager that holds a task outlives the last server object, so a test that fails halfway
    // needs this. It runs before the members are destroyed, while the sandbox is still in place.
    void TearDown() override { GlobalTaskManager::Release(); }

    // ASSERT macros need a void function, so a failed Create is recorded here and the caller goes
    // on with the pointer it got.
    com_ptr<IKelvoServer> NewServer()
    {
        com_ptr<IKelvoServer> server;
        EXPECT_EQ(Kelvo::CKelvoServer::Create(m_host, IID_IKelvoServer, server.put_void()), S_OK);
        return server;
    }

    KelvoTest::RegistrySandbox m_sandbox;
    TestHost m_host;
};

TEST_F(ServerObject, VersionWindowShutdownAndFreeSlots)
{
    com_ptr<IKelvoServer> server = NewServer();
    ULONG version = 0;
    EXPECT_EQ(server->GetVersion(0, &version), S_OK);
    EXPECT_EQ(version, 0x013E0000u);
    EXPECT_EQ(server->GetVersion(1, &version), E_NOTIMPL);
    HWND hwnd = nullptr;
    EXPECT_EQ(server->GetWindow(&hwnd), S_OK);
    EXPECT_EQ(hwnd, reinterpret_cast<HWND>(0x1234));
    EXPECT_EQ(server->Reserved1(), E_NOTIMPL);
    EXPECT_EQ(server->Reserved2(), E_NOTIMPL);
    EXPECT_EQ(server->Shutdown(), S_OK);
    // Exactly 1 shows that Shutdown was passed on to the host, and not twice.
    EXPECT_EQ(m_host.shutdowns, 1);
}

TEST_F(ServerObject, ThreeInterfacesOneIdentity)
{
    com_ptr<IKelvoServer> server = NewServer();
    com_ptr<IKelvoTaskManager> manager;
    com_ptr<IKelvoSystemTray> tray;
    com_ptr<IUnknown> a, b;
    ASSERT_EQ(server.query(IID_IKelvoTaskManager, manager), S_OK);
    ASSERT_EQ(server.query(IID_IKelvoSystemTray, tray), S_OK);
    ASSERT_EQ(manager.query(IID_IUnknown, a), S_OK);
    ASSERT_EQ(tray.query(IID_IUnknown, b), S_OK);
    // COM identity: asking for IUnknown through different interfaces of one object must give the
    // same pointer.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.get(), static_cast<IUnknown*>(server.get()));
    com_ptr<IKelvoTaskInfo> info;
    EXPECT_EQ(server.query(IID_IKelvoTaskInfo, info), E_NOINTERFACE);
    EXPECT_FALSE(info);
    // The tray's methods reach the tray (tests/tray): no tray task uses icon 1, and the
    // notification area does not know it.
    EXPECT_EQ(tray->ShowIcon(1), E_FAIL);
    EXPECT_EQ(tray->HideIcon(1), E_FAIL);
    EXPECT_EQ(tray->ClearBalloon(1), E_FAIL);
    for (HRESULT hr : {tray->Reserved1(), tray->Reserved2(), tray->Reserved3(), tray->Reserved4(), tray->Reserved5()})
        EXPECT_EQ(hr, E_NOTIMPL);
}

TEST_F(ServerObject, MachineTaskManagerArguments)
{
    com_ptr<IKelvoServer> server = NewServer();
    EXPECT_EQ(server->GetMachineTaskManager(0, IID_IKelvoTaskManager, nullptr), E_INVALIDARG);
    // A non-null start value makes the later null check meaningful: the failing call itself must
    // have cleared the pointer. It is set again below for the same reason.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(server->GetMachineTaskManager(1, IID_IKelvoTaskManager, &p), E_FAIL);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(server->GetMachineTaskManager(0, IID_IKelvoTaskInfo, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST_F(ServerObject, EveryLiveServerObjectHasAGlobalTaskManager)
{
    com_ptr<IKelvoServer> first = NewServer();
    ASSERT_TRUE(GlobalTaskManager::Get());
    com_ptr<IKelvoServer> second = NewServer();
    first.reset();
    // The manager is empty, but a server object is still alive and forwards to it.
    ASSERT_TRUE(GlobalTaskManager::Get());
    com_ptr<IKelvoTaskManager> tm;
    ASSERT_EQ(second.query(IID_IKelvoTaskManager, tm), S_OK);
    const auto monitor = KelvoTest::MessageMonitorBlock(WM_APP + 1);
    const auto action = KelvoTest::NoActionBlock();
    ULONG id = 0;
    ASSERT_EQ(tm->CreateTask(TF_NOSAVE | TF_NOSTART, static_cast<ULONG>(monitor.size()), monitor.data(),
                             static_cast<ULONG>(action.size()), action.data(), &id),
              S_OK);
    EXPECT_TRUE(GlobalTaskManager::Get()->Find(id));

    // The last server object leaves a manager that holds a task in place...
    tm.reset();
    second.reset();
    ASSERT_TRUE(GlobalTaskManager::Get());
    EXPECT_EQ(GlobalTaskManager::Get()->DeleteTask(id), S_OK);

    // ...and lets an empty one go.
    com_ptr<IKelvoServer> third = NewServer();
    third.reset();
    EXPECT_FALSE(GlobalTaskManager::Get());
}

TEST_F(ServerObject, ClientListThroughTheServer)
{
    com_ptr<IKelvoServer> server = NewServer();
    EXPECT_EQ(server->AddClient(0, L"a"), S_OK);
    EXPECT_EQ(server->AddClient(0, L"a"), HRESULT_FROM_WIN32(ERROR_DUP_NAME));
    EXPECT_EQ(server->RemoveClient(0, L"b"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    // This succeeds only if the refused calls above left the name in the list.
    EXPECT_EQ(server->RemoveClient(0, L"a"), S_OK);
    EXPECT_EQ(server->AddClient(0, nullptr), E_FAIL);
}
} // namespace
