// Registration with the real trap server (DadAziv.exe, started by the library from the
// system directory): the server's start and the time-out when it never becomes ready, names
// it refuses, unregistering, a second _register, a mutex left abandoned by a thread that
// died holding it, the reader thread's events that cannot be made, and request records that
// the server must drop.
#include <winsock2.h>

#include <thread>

#include "TrapTestSupport.h"

#include "snmp/SNMPManager.h"
#include "snmp/SnmpTestSupport.h"

using namespace KelvoTrapTest;
using Kelvo::Snmp::SNMPManager;

namespace
{
class TrapServerRegistration : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { ::WSACleanup(); }

    static int count(const std::vector<std::string>& lines, const char* text)
    {
        int n = 0;
        for (const auto& l : lines)
            n += l == text;
        return n;
    }
};

// Both answer events of an application, made before a request so that the test sees an
// answer the server gives (or does not give).
struct AnswerEvents
{
    explicit AnswerEvents(const std::string& name)
        : success(::CreateEventA(nullptr, FALSE, FALSE, (name + Names::kRegSuccessSuffix).c_str())),
          failure(::CreateEventA(nullptr, FALSE, FALSE, (name + Names::kRegFailureSuffix).c_str()))
    {
    }
    // WAIT_OBJECT_0 success, +1 failure, WAIT_TIMEOUT none.
    DWORD wait(DWORD ms) const
    {
        const HANDLE h[2] = {success.get(), failure.get()};
        return ::WaitForMultipleObjects(2, h, FALSE, ms);
    }
    unique_handle success, failure;
};

TrapRecord request(std::int32_t kind, const char* name)
{
    TrapRecord r;
    r.setKind(kind);
    EXPECT_TRUE(r.setName(name));
    return r;
}
} // namespace

TEST_F(TrapServerRegistration, StartedWhenNotRunningAndKeptAcrossRegistrations)
{
    ASSERT_TRUE(stopServers());
    KelvoTest::TraceCapture trace;
    SNMPManager manager;
    ASSERT_EQ(manager._register("KelvoReg", &onTrap<10>), 0);
    EXPECT_EQ(count(trace.lines(), "SNMPManager - TrapServer not running\n"), 1);
    EXPECT_EQ(count(trace.lines(), "SNMPManager - Starting TrapServer...\n"), 1);
    EXPECT_EQ(count(trace.lines(), "SNMPManager - TrapServer Started\n"), 1);
    EXPECT_EQ(count(trace.lines(), "SNMPManager - Registration Successful\n"), 1);
    EXPECT_TRUE(mappingExists());
    EXPECT_EQ(serverProcesses().size(), 1u);

    // A second _register on a registered manager sends no request.
    EXPECT_EQ(manager._register("KelvoRegOther", &onTrap<10>), 0);
    EXPECT_EQ(count(trace.lines(), "SNMPManager - Sending Reg. Event\n"), 1);

    EXPECT_EQ(manager.unregister(), 0);
    EXPECT_EQ(manager.unregister(), 0) << "no longer registered: nothing to do";
    // The server stays for the next application, which finds it running.
    EXPECT_TRUE(mappingExists());
    ASSERT_EQ(manager._register("KelvoReg", &onTrap<10>), 0) << "the name is free again";
    EXPECT_EQ(count(trace.lines(), "SNMPManager - Starting TrapServer...\n"), 1);
    EXPECT_EQ(manager.unregister(), 0);
}

TEST_F(TrapServerRegistration, NeverReadyServerGivesTheStartTimeOut)
{
    ASSERT_TRUE(stopServers());
    // Port 162 taken: the server cannot receive traps and never reports itself ready.
    SOCKET blocker = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(blocker, INVALID_SOCKET);
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(162);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    {
        SNMPManager manager;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(manager._register("KelvoNeverReady", &onTrap<11>), -94);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
        EXPECT_FALSE(mappingExists());
        EXPECT_EQ(manager.unregister(), 0);
    }
    ::closesocket(blocker);
    SNMPManager manager;
    EXPECT_EQ(manager._register("KelvoNeverReady", &onTrap<11>), 0) << "with the port free the server starts";
    EXPECT_EQ(manager.unregister(), 0);
}

TEST_F(TrapServerRegistration, InvalidParametersTouchNothing)
{
    ASSERT_TRUE(stopServers());
    SNMPManager manager;
    const std::string tooLong(TrapRecord::kMaxNameLength + 1, 'n');
    EXPECT_EQ(manager._register("", &onTrap<12>), -85);
    EXPECT_EQ(manager._register(nullptr, &onTrap<12>), -85);
    EXPECT_EQ(manager._register("KelvoNoCallback", nullptr), -85);
    EXPECT_EQ(manager._register(tooLong.c_str(), &onTrap<12>), -85);
    EXPECT_FALSE(mappingExists()) << "no server was started";
    EXPECT_TRUE(serverProcesses().empty());
}

TEST_F(TrapServerRegistration, NamesTheServerRefuses)
{
    SNMPManager first, second;
    ASSERT_EQ(first._register("KelvoDup", &onTrap<13>), 0);
    EXPECT_EQ(second._register("KelvoDup", &onTrap<14>), -95);
    EXPECT_EQ(second.unregister(), 0) << "the refused manager is not registered";
    // An empty name, from a program that does not check it as the library does: -110 in a
    // failure answer that carries the (empty) name.
    {
        AnswerEvents empty("");
        ASSERT_TRUE(writeShared(request(TrapRecord::RegisterRequest, ""), Names::kRegEvent));
        ASSERT_EQ(empty.wait(10000), WAIT_OBJECT_0 + 1);
        TrapRecord answer;
        ASSERT_TRUE(readShared(answer));
        EXPECT_EQ(answer.kind(), TrapRecord::FailureAnswer);
        EXPECT_EQ(answer.failureCode(), -110);
        ASSERT_NE(answer.name(), nullptr);
        EXPECT_STREQ(answer.name(), "");
    }

    // Another program cannot take the name back: the library's requests name their process.
    {
        AnswerEvents answers("KelvoDup");
        ASSERT_TRUE(writeShared(request(TrapRecord::UnregisterRequest, "KelvoDup"), Names::kRegEvent));
        ASSERT_EQ(answers.wait(10000), WAIT_OBJECT_0 + 1);
        TrapRecord answer;
        ASSERT_TRUE(readShared(answer));
        EXPECT_EQ(answer.failureCode(), -87);
    }
    EXPECT_EQ(first.unregister(), 0);
    // A name the server does not know: -111.
    {
        AnswerEvents answers("KelvoNobody");
        ASSERT_TRUE(writeShared(request(TrapRecord::UnregisterRequest, "KelvoNobody"), Names::kRegEvent));
        ASSERT_EQ(answers.wait(10000), WAIT_OBJECT_0 + 1);
        TrapRecord answer;
        ASSERT_TRUE(readShared(answer));
        EXPECT_EQ(answer.failureCode(), -111);
    }

    ASSERT_EQ(second._register("KelvoDup", &onTrap<14>), 0) << "the name is free";
    EXPECT_EQ(second.unregister(), 0);
}

TEST_F(TrapServerRegistration, ReaderEventsThatCannotBeMade)
{
    // An object of another kind holds the name of the reader's end event.
    unique_handle squatter(::CreateMutexA(nullptr, FALSE, "KelvoBlockedTrapReadEndEvent"));
    ASSERT_TRUE(squatter);
    {
        SNMPManager manager;
        const auto started = std::chrono::steady_clock::now();
        // The server cannot make the events either, and refuses the name.
        EXPECT_EQ(manager._register("KelvoBlocked", &onTrap<15>), -110);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
        EXPECT_EQ(manager.unregister(), 0);
    }
    squatter.reset();
    SNMPManager manager;
    EXPECT_EQ(manager._register("KelvoBlocked", &onTrap<15>), 0)
        << "the failed registration left no name behind";
    EXPECT_EQ(manager.unregister(), 0);
}

TEST_F(TrapServerRegistration, AbandonedMutexIsTakenAsOwned)
{
    auto abandon = [] {
        std::thread([] {
            HANDLE m = ::CreateMutexA(nullptr, FALSE, Names::kAccessMutex);
            ::WaitForSingleObject(m, 5000);
            ::CloseHandle(m); // the thread ends without releasing it
        }).join();
    };
    SNMPManager manager;
    ASSERT_EQ(manager._register("KelvoAbandon", &onTrap<16>), 0);
    ASSERT_EQ(manager.unregister(), 0);
    abandon();
    ASSERT_EQ(manager._register("KelvoAbandon", &onTrap<16>), 0) << "not -98";
    abandon();
    // The server meets the abandoned mutex when it next delivers: the trap still arrives.
    sink<16>().clear();
    ASSERT_EQ(runLinuxProgram(
                  "/usr/bin/snmptrap -v 1 -c public -M /dev/null 127.0.0.1:162 1.3.6.1.4.1.9 10.1.2.3 1 0 5"),
              0);
    ASSERT_TRUE(sink<16>().waitFor(1, std::chrono::seconds(30)));
    EXPECT_EQ(sink<16>().received().front().type, 1);
    abandon();
    EXPECT_EQ(manager.unregister(), 0);
}

TEST_F(TrapServerRegistration, MalformedRequestRecordsAreDropped)
{
    SNMPManager manager;
    ASSERT_EQ(manager._register("KelvoMalformed", &onTrap<17>), 0);
    AnswerEvents answers("KelvoMalformed");
    // A name without NUL inside its field: nobody to answer.
    TrapRecord unterminated = request(TrapRecord::RegisterRequest, "KelvoMalformed");
    std::memset(unterminated.bytes() + TrapRecord::kNameOffset, 'K', TrapRecord::kNameSize);
    ASSERT_TRUE(writeShared(unterminated, Names::kRegEvent));
    // Kinds that are no request.
    for (const std::int32_t kind : {2, 3, 7, -1})
    {
        TrapRecord odd = request(kind, "KelvoMalformed");
        ASSERT_TRUE(writeShared(odd, Names::kRegEvent));
    }
    EXPECT_EQ(answers.wait(1500), static_cast<DWORD>(WAIT_TIMEOUT)) << "a dropped record gets no answer";
    // The server is still there and still knows the application.
    EXPECT_EQ(manager.unregister(), 0);
    EXPECT_EQ(serverProcesses().size(), 1u);
}

TEST_F(TrapServerRegistration, ApplicationWhoseEventsAreGoneIsDropped)
{
    // A name registered by a request that named no process, whose program then went away
    // without unregistering: its reader's events are gone with it, so nobody reads its traps.
    // The live application does not wait for it, and the name is free again at once.
    {
        unique_handle start(::CreateEventA(nullptr, FALSE, FALSE, "KelvoGhostTrapReadStartEvent"));
        unique_handle end(::CreateEventA(nullptr, FALSE, FALSE, "KelvoGhostTrapReadEndEvent"));
        AnswerEvents answers("KelvoGhost");
        ASSERT_TRUE(writeShared(request(TrapRecord::RegisterRequest, "KelvoGhost"), Names::kRegEvent));
        ASSERT_EQ(answers.wait(10000), WAIT_OBJECT_0);
        // While its reader's events exist, the name is taken.
        ASSERT_TRUE(writeShared(request(TrapRecord::RegisterRequest, "KelvoGhost"), Names::kRegEvent));
        ASSERT_EQ(answers.wait(10000), WAIT_OBJECT_0 + 1);
    }
    SNMPManager live;
    ASSERT_EQ(live._register("KelvoLive", &onTrap<18>), 0);
    sink<18>().clear();
    auto sendTrap = [](int time) {
        return runLinuxProgram(
            "/usr/bin/snmptrap -v 1 -c public -M /dev/null 127.0.0.1:162 1.3.6.1.4.1.9 10.1.2.3 1 0 " +
            std::to_string(time));
    };
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(sendTrap(i), 0);
    ASSERT_TRUE(sink<18>().waitFor(3, std::chrono::seconds(30)));
    SNMPManager again;
    EXPECT_EQ(again._register("KelvoGhost", &onTrap<19>), 0);
    EXPECT_EQ(again.unregister(), 0);
    EXPECT_EQ(live.unregister(), 0);
}
