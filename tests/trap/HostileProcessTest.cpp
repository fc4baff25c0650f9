// The trap server against hostile and broken local processes (trap_hostile.exe, real programs
// of their own): an application that crashed and registers its name again, a process that
// holds the record's mutex, applications that register and never read, a process that
// unregisters another's name, garbage records. Beside the library's applications, a reader
// that follows only the shared record's layout (as a program built against the record alone
// would) must lose nothing either.
#include <winsock2.h>

#include <atomic>
#include <thread>

#include "TrapTestSupport.h"

#include "snmp/SNMPManager.h"
#include "snmp/SnmpTestSupport.h"
#include "snmp/TrapTables.h"

using namespace KelvoTrapTest;
using Kelvo::Snmp::SNMPManager;

namespace
{
// A reader that knows only the shared record: a bare register request, then each trap copied
// out of the record under the mutex with the end event signalled while the mutex is held.
class RecordReader
{
  public:
    explicit RecordReader(std::string name) : m_name(std::move(name))
    {
        m_start.reset(::CreateEventA(nullptr, FALSE, FALSE, (m_name + Names::kReadStartSuffix).c_str()));
        m_end.reset(::CreateEventA(nullptr, FALSE, FALSE, (m_name + Names::kReadEndSuffix).c_str()));
    }
    ~RecordReader()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // The code of the bare request: 0 success, 1 failure answer, 2 no answer.
    int request(std::int32_t kind)
    {
        unique_handle success(
            ::CreateEventA(nullptr, FALSE, FALSE, (m_name + Names::kRegSuccessSuffix).c_str()));
        unique_handle failure(
            ::CreateEventA(nullptr, FALSE, FALSE, (m_name + Names::kRegFailureSuffix).c_str()));
        TrapRecord r;
        r.setKind(kind);
        EXPECT_TRUE(r.setName(m_name.c_str()));
        if (!writeShared(r, Names::kRegEvent))
            return 3;
        const HANDLE h[2] = {success.get(), failure.get()};
        const DWORD w = ::WaitForMultipleObjects(2, h, FALSE, 10000);
        return w == WAIT_OBJECT_0 ? 0 : w == WAIT_OBJECT_0 + 1 ? 1 : 2;
    }
    bool start()
    {
        if (!m_start || !m_end || request(TrapRecord::RegisterRequest) != 0)
            return false;
        m_thread = std::thread([this] { read(); });
        return true;
    }
    int count() const { return m_count; }
    bool waitFor(int n, std::chrono::milliseconds cap) const
    {
        const auto deadline = std::chrono::steady_clock::now() + cap;
        while (m_count < n && std::chrono::steady_clock::now() < deadline)
            ::Sleep(20);
        return m_count >= n;
    }

  private:
    void read()
    {
        unique_handle mapping(::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Names::kMapping));
        unique_handle mutex(::CreateMutexA(nullptr, FALSE, Names::kAccessMutex));
        void* view =
            mapping ? ::MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, TrapRecord::kSize) : nullptr;
        if (!view || !mutex)
            return;
        while (!m_stop)
        {
            if (::WaitForSingleObject(m_start.get(), 250) != WAIT_OBJECT_0)
                continue;
            const DWORD w = ::WaitForSingleObject(mutex.get(), 5000);
            if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED)
                continue;
            TrapRecord r;
            std::memcpy(r.bytes(), view, TrapRecord::kSize);
            ::SetEvent(m_end.get());
            ::ReleaseMutex(mutex.get());
            TrapPDU trap;
            if (r.kind() == TrapRecord::Trap && r.name() && m_name == r.name() && r.decodeTrap(trap) == 0)
                ++m_count;
        }
        ::UnmapViewOfFile(view);
    }

    std::string m_name;
    unique_handle m_start, m_end;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_count{0};
    std::thread m_thread;
};

// One trap_hostile.exe run; killed by the destructor if it still runs.
class Hostile
{
  public:
    Hostile(const std::string& arguments)
    {
        static int s_count = 0;
        const std::string event =
            "KelvoHostileReady" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++s_count);
        m_ready.reset(::CreateEventA(nullptr, TRUE, FALSE, event.c_str()));
        char path[MAX_PATH] = {};
        ::GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string exe = path;
        exe = exe.substr(0, exe.find_last_of("\\/") + 1) + "trap_hostile.exe";
        std::string command = "\"" + exe + "\" " + arguments + " " + event;
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (::CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                             &pi))
        {
            m_process.reset(pi.hProcess);
            ::CloseHandle(pi.hThread);
        }
    }
    ~Hostile() { kill(); }
    // True once the program signalled that it is in place.
    bool ready(DWORD ms = 20000)
    {
        if (!m_process || !m_ready)
            return false;
        const HANDLE h[2] = {m_ready.get(), m_process.get()};
        return ::WaitForMultipleObjects(2, h, FALSE, ms) == WAIT_OBJECT_0;
    }
    void kill()
    {
        if (m_process && ::WaitForSingleObject(m_process.get(), 0) != WAIT_OBJECT_0)
        {
            ::TerminateProcess(m_process.get(), 99);
            ::WaitForSingleObject(m_process.get(), 10000);
        }
    }
    // The exit code, or -1 when it did not end within the cap.
    int exitCode(DWORD ms = 20000)
    {
        DWORD code = 0;
        if (!m_process || ::WaitForSingleObject(m_process.get(), ms) != WAIT_OBJECT_0 ||
            !::GetExitCodeProcess(m_process.get(), &code))
            return -1;
        return static_cast<int>(code);
    }

  private:
    unique_handle m_ready, m_process;
};

// A burst of the same valid trap, as fast as the socket takes it.
void sendBurst(int count)
{
    const auto trap = KelvoTest::fromHex(KelvoTest::TrapTables::kEnterpriseSpecific17);
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(162);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i)
        (void)::sendto(s, reinterpret_cast<const char*>(trap.data()), static_cast<int>(trap.size()), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::closesocket(s);
}

int sendTraps(int count, int firstTime)
{
    for (int i = 0; i < count; ++i)
        if (runLinuxProgram("/usr/bin/snmptrap -v 1 -c public -M /dev/null 127.0.0.1:162 1.3.6.1.4.1.9 "
                            "10.1.2.3 1 0 " +
                            std::to_string(firstTime + i)) != 0)
            return i;
    return count;
}

class TrapServerUnderHostileProcesses : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
        sink<30>().clear();
        sink<31>().clear();
        sink<32>().clear();
    }
    void TearDown() override { ::WSACleanup(); }
};
} // namespace

TEST_F(TrapServerUnderHostileProcesses, CrashedApplicationRegistersItsNameAgainAtOnce)
{
    // A server must run before the crash, so that the crashed program is not the one that
    // started it.
    SNMPManager witness;
    ASSERT_EQ(witness._register("KelvoWitness", &onTrap<30>), 0);
    // Through the library (the server knows the process) and by a bare request (it knows
    // only the reader's events).
    for (const char* mode : {"register", "ghost"})
    {
        SCOPED_TRACE(mode);
        const std::string name = std::string("KelvoCrash") + mode;
        Hostile crashed(std::string(mode) + " " + name);
        ASSERT_TRUE(crashed.ready());
        SNMPManager taken;
        EXPECT_EQ(taken._register(name.c_str(), &onTrap<31>), -95) << "the name is still in use";
        crashed.kill();
        SNMPManager again;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(again._register(name.c_str(), &onTrap<31>), 0) << "no trap has arrived since the crash";
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(again.unregister(), 0);
    }
    EXPECT_EQ(witness.unregister(), 0);
}

TEST_F(TrapServerUnderHostileProcesses, HeldMutexCostsNoTrapAndNoApplication)
{
    SNMPManager app;
    ASSERT_EQ(app._register("KelvoHeld", &onTrap<30>), 0);
    RecordReader reader("KelvoHeldRecord");
    ASSERT_TRUE(reader.start());
    {
        // 16 s: longer than three of the server's 5 s waits for the mutex.
        Hostile holder("hold 16000");
        ASSERT_TRUE(holder.ready());
        ASSERT_EQ(sendTraps(4, 1), 4);
        EXPECT_EQ(holder.exitCode(30000), 0);
    }
    ASSERT_EQ(sendTraps(2, 5), 2);
    EXPECT_TRUE(sink<30>().waitFor(6, std::chrono::seconds(30))) << sink<30>().received().size();
    EXPECT_TRUE(reader.waitFor(6, std::chrono::seconds(30))) << reader.count();
    ::Sleep(500);
    EXPECT_EQ(sink<30>().received().size(), 6u) << "each trap once";
    EXPECT_EQ(reader.count(), 6);
    EXPECT_EQ(app.unregister(), 0) << "the application was never dropped";
    EXPECT_EQ(reader.request(TrapRecord::UnregisterRequest), 0);
}

TEST_F(TrapServerUnderHostileProcesses, ApplicationsThatNeverReadDelayOnlyThemselves)
{
    std::vector<std::unique_ptr<Hostile>> ghosts;
    for (int i = 0; i < 6; ++i)
    {
        ghosts.push_back(std::make_unique<Hostile>("ghost KelvoSilent" + std::to_string(i)));
        ASSERT_TRUE(ghosts.back()->ready());
    }
    // And one through the library whose callback never returns: its ring fills up.
    Hostile stuck("stuck KelvoStuck");
    ASSERT_TRUE(stuck.ready());
    SNMPManager app;
    ASSERT_EQ(app._register("KelvoBusy", &onTrap<31>), 0);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(sendTraps(20, 1), 20);
    // Six silent readers at 2 s each would hold every trap for 12 s, for ever or until they
    // are dropped; this application's traps wait for nobody.
    EXPECT_TRUE(sink<31>().waitFor(20, std::chrono::seconds(10))) << sink<31>().received().size();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    // More than the stuck one's ring holds.
    sendBurst(2000);
    EXPECT_TRUE(sink<31>().waitFor(2020, std::chrono::seconds(30))) << sink<31>().received().size();
    // The silent ones are alive: they keep their names.
    RecordReader same("KelvoSilent0");
    EXPECT_EQ(same.request(TrapRecord::RegisterRequest), 1);
    EXPECT_EQ(app.unregister(), 0);
}

TEST_F(TrapServerUnderHostileProcesses, OnlyTheRegisteringProcessUnregisters)
{
    SNMPManager app;
    ASSERT_EQ(app._register("KelvoVictim", &onTrap<32>), 0);
    Hostile other("unregister KelvoVictim");
    EXPECT_EQ(other.exitCode(), 1) << "refused";
    ASSERT_EQ(sendTraps(1, 77), 1);
    ASSERT_TRUE(sink<32>().waitFor(1, std::chrono::seconds(30)));
    EXPECT_EQ(sink<32>().received().front().time, 77u);
    EXPECT_EQ(app.unregister(), 0);
}

TEST_F(TrapServerUnderHostileProcesses, RegistrationsNeverCostATrap)
{
    SNMPManager app;
    ASSERT_EQ(app._register("KelvoSteadyApp", &onTrap<33>), 0);
    sink<33>().clear();
    RecordReader reader("KelvoSteadyRecord");
    ASSERT_TRUE(reader.start());
    const auto trap = KelvoTest::fromHex(KelvoTest::TrapTables::kEnterpriseSpecific17);
    constexpr int kTraps = 1000;
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(162);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < kTraps; ++i)
        {
            (void)::sendto(s, reinterpret_cast<const char*>(trap.data()), static_cast<int>(trap.size()), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (i % 20 == 19)
                ::Sleep(5);
        }
        ::closesocket(s);
        sending = false;
    });
    int rounds = 0;
    // Requests from the library and bare ones, while the traps flow.
    while (sending || rounds < 8)
    {
        SNMPManager passing;
        const std::string name = "KelvoPassing" + std::to_string(rounds);
        EXPECT_EQ(passing._register(name.c_str(), &onTrap<34>), 0) << name;
        EXPECT_EQ(passing.unregister(), 0) << name;
        RecordReader bare("KelvoBare" + std::to_string(rounds));
        EXPECT_EQ(bare.request(TrapRecord::RegisterRequest), 0);
        EXPECT_EQ(bare.request(TrapRecord::UnregisterRequest), 0);
        ++rounds;
    }
    sender.join();
    EXPECT_TRUE(sink<33>().waitFor(kTraps, std::chrono::seconds(60))) << sink<33>().received().size();
    EXPECT_TRUE(reader.waitFor(kTraps, std::chrono::seconds(60)))
        << reader.count() << " in " << rounds << " rounds";
    ::Sleep(500);
    EXPECT_EQ(sink<33>().received().size(), static_cast<std::size_t>(kTraps));
    EXPECT_EQ(reader.count(), kTraps);
    EXPECT_EQ(app.unregister(), 0);
    EXPECT_EQ(reader.request(TrapRecord::UnregisterRequest), 0);
}

TEST_F(TrapServerUnderHostileProcesses, GarbageRecordsLeaveTheServerServing)
{
    SNMPManager app;
    ASSERT_EQ(app._register("KelvoAfterGarbage", &onTrap<35>), 0);
    sink<35>().clear();
    Hostile garbage("garbage");
    ASSERT_TRUE(garbage.ready(60000));
    EXPECT_EQ(garbage.exitCode(), 0);
    // Noise over the application's own ring, its counts included.
    Hostile scribble("scribble KelvoAfterGarbage");
    ASSERT_TRUE(scribble.ready());
    EXPECT_EQ(scribble.exitCode(), 0);
    ASSERT_EQ(sendTraps(1, 5), 1);
    ASSERT_TRUE(sink<35>().waitFor(1, std::chrono::seconds(30)));
    const auto after = sink<35>().received();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().time, 5u) << "the noise delivered nothing";
    // Whatever names the noise registered, they hold no room that a real application needs.
    std::vector<std::unique_ptr<SNMPManager>> many;
    for (int i = 0; i < 40; ++i)
    {
        many.push_back(std::make_unique<SNMPManager>());
        EXPECT_EQ(many.back()->_register(("KelvoMany" + std::to_string(i)).c_str(), &onTrap<36>), 0) << i;
    }
    for (auto& m : many)
        EXPECT_EQ(m->unregister(), 0);
    EXPECT_EQ(app.unregister(), 0);
}
