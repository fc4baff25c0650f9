// The library's side of the record against a trap server scripted by the test: the test
// makes the mapping, mutex and request event itself, answers requests as told, and writes
// trap records of its choosing for the reader thread. So the reader's checks of the record
// (kind, length, names, sender text) and the failure answers can be driven exactly.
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
// Success and FailureWithoutAnswer only set an event, the three kinds of answer write a record
// first, and Silence does neither, so the library runs into its own time limit.
enum class Reply
{
    Success,
    FailureAnswer,        // a failure answer with the application's name and the code
    ForeignAnswer,        // a failure answer for another application
    UnterminatedAnswer,   // a failure answer whose name field holds no NUL
    FailureWithoutAnswer, // RegFailure, the record still holding the request
    Silence,
};

// A single thread waits for requests and answers each according to the reply and code the test set
// last. The test and the thread share only the atomics and the two handles.
class ScriptedServer
{
  public:
    // The mapping is backed by the paging file. The request event resets itself and starts unset,
    // so one signal releases one wait.
    ScriptedServer()
        : m_mapping(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, TrapRecord::kSize,
                                         Names::kMapping)),
          m_request(::CreateEventA(nullptr, FALSE, FALSE, Names::kRegEvent))
    {
        // Started in the constructor's body, when all members exist, because serve uses the
        // handles and atomics at once.
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        // The thread sees the flag after at most one 50 ms wait, or after the request in hand. It
        // must be joined before the members go, since it still uses the handles, and destroying a
        // joinable std::thread ends the program.
        m_stop = true;
        m_thread.join();
    }
    bool ok() const { return m_mapping && m_request; }
    // Call it while no request is under way: reply and code are stored one after the other, and
    // the thread reads both when a request comes in.
    void reply(Reply r, std::int32_t code = 0)
    {
        m_reply = r;
        m_code = code;
    }
    int requests() const { return m_requests; }

  private:
    void serve()
    {
        while (!m_stop)
        {
            // The short limit lets the loop look at m_stop regularly, even if no request ever
            // arrives.
            if (::WaitForSingleObject(m_request.get(), 50) != WAIT_OBJECT_0)
                continue;
            TrapRecord r;
            // A request whose record cannot be read or has no readable name is neither counted nor
            // answered, as the names of the answer events are built from that name.
            if (!readShared(r) || !r.name())
                continue;
            ++m_requests;
            const std::string name = r.name();
            // Prepared for each request, but only the three answer replies write it to the shared
            // record. For the others the record keeps the request.
            TrapRecord answer;
            answer.setKind(TrapRecord::FailureAnswer);
            answer.setFailureCode(m_code);
            switch (m_reply.load())
            {
            case Reply::Success:
                signal(name + Names::kRegSuccessSuffix);
                break;
            case Reply::FailureAnswer:
                (void)answer.setName(name.c_str());
                writeShared(answer, name + Names::kRegFailureSuffix);
                break;
            case Reply::ForeignAnswer:
                (void)answer.setName("SomeoneElse");
                writeShared(answer, name + Names::kRegFailureSuffix);
                break;
            case Reply::UnterminatedAnswer:
                // Fills the whole field, leaving no room for a NUL.
                std::memset(answer.bytes() + TrapRecord::kNameOffset, 'K', TrapRecord::kNameSize);
                writeShared(answer, name + Names::kRegFailureSuffix);
                break;
            case Reply::FailureWithoutAnswer:
                signal(name + Names::kRegFailureSuffix);
                break;
            case Reply::Silence:
                break;
            }
        }
    }
    // Opens an event that must already exist. If the application has not created it, or has closed
    // it, nothing is signalled and no error is reported.
    static void signal(const std::string& name)
    {
        unique_handle e(::OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str()));
        if (e)
            ::SetEvent(e.get());
    }

    // The handles are declared before the thread, so they are created first and closed last.
    unique_handle m_mapping, m_request;
    std::atomic<bool> m_stop{false};
    std::atomic<Reply> m_reply{Reply::Success};
    std::atomic<std::int32_t> m_code{0};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

class ScriptedTrapServer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        ASSERT_TRUE(m_server.ok());
    }
    ScriptedServer m_server;
};

// Builds a record that is valid by default; the tests then spoil one field at a time, so each
// refusal has a single cause.
TrapRecord trapRecord(const char* hex, const char* name, std::uint8_t senderKind = TrapRecord::SenderIPv4,
                      const char* sender = "10.0.0.5")
{
    const auto octets = KelvoTest::fromHex(hex);
    TrapRecord r;
    // EXPECT and not ASSERT, because the fatal form can only be used in functions that return
    // void.
    EXPECT_TRUE(r.setTrap(octets.data(), octets.size(), senderKind, sender));
    EXPECT_TRUE(r.setName(name));
    return r;
}
} // namespace

TEST_F(ScriptedTrapServer, RecordsThatDeliverNothing)
{
    const char* const app = "KelvoScripted";
    SNMPManager manager;
    // The server answers Success unless told otherwise, so the registration works and the reader
    // thread runs.
    ASSERT_EQ(manager._register(app, &onTrap<20>), 0);
    const std::string start = std::string(app) + Names::kReadStartSuffix;
    // Resets itself after each wait, so every acknowledgement counts for one record. It has to
    // exist before the first record is written.
    unique_handle end(
        ::CreateEventA(nullptr, FALSE, FALSE, (std::string(app) + Names::kReadEndSuffix).c_str()));
    ASSERT_TRUE(end);

    using namespace KelvoTest::TrapTables;
    std::vector<std::pair<const char*, TrapRecord>> records;
    for (const std::int32_t kind : {0, 1, 3})
    {
        TrapRecord r = trapRecord(kColdStartAgentZero, app);
        r.setKind(kind);
        records.emplace_back("a record of kind 0, 1 or 3", r);
    }
    for (const std::int32_t length : {1025, -1})
    {
        TrapRecord r = trapRecord(kColdStartAgentZero, app);
        // The length is written octet by octet, lowest first, because setTrap stores the real
        // size: 1025 becomes 01 04 00 00 and -1 becomes FF FF FF FF. The negative value shows that
        // an upper limit alone is not enough.
        std::uint8_t* p = r.bytes() + TrapRecord::kLengthOffset;
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(length) >> (8 * i));
        records.emplace_back("a length beyond the message area", r);
    }
    {
        TrapRecord r = trapRecord(kColdStartAgentZero, app);
        std::memset(r.bytes() + TrapRecord::kNameOffset, 'K', TrapRecord::kNameSize);
        records.emplace_back("a name without NUL", r);
    }
    records.emplace_back("a trap for another application", trapRecord(kColdStartAgentZero, "KelvoOther"));
    {
        TrapRecord r = trapRecord(kColdStartAgentZero, app);
        std::memset(r.bytes() + TrapRecord::kSenderTextOffset, '1', TrapRecord::kSenderTextSize);
        records.emplace_back("agent-addr 0.0.0.0 and a sender text without NUL", r);
    }
    records.emplace_back("agent-addr 0.0.0.0 and a sender of kind 3",
                         trapRecord(kColdStartAgentZero, app, 3, "10.0.0.5"));
    for (const auto& refused : kRefusedTraps)
        records.emplace_back(refused.name, trapRecord(refused.hex, app));
    // The one that is delivered, last: its source is the record's sender.
    records.emplace_back("valid", trapRecord(kColdStartAgentZero, app, TrapRecord::SenderIPv4, "10.0.0.5"));

    sink<20>().clear();
    for (const auto& [what, record] : records)
    {
        SCOPED_TRACE(what);
        // There is one shared record, so the next is written only after the end event; otherwise
        // it could replace one the reader has not copied yet.
        ASSERT_TRUE(writeShared(record, start));
        ASSERT_EQ(::WaitForSingleObject(end.get(), 5000), WAIT_OBJECT_0)
            << "every record is copied and acknowledged";
    }
    ASSERT_TRUE(sink<20>().waitFor(1, std::chrono::seconds(10)));
    const auto got = sink<20>().received();
    // The reader takes the records in order and the valid one is last, so once it has arrived a
    // count of one proves that all the earlier ones were dropped.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source, "10.0.0.5");
    EXPECT_EQ(got[0].enterprise, "1.3.6.1.4.1.9999");
    EXPECT_EQ(got[0].time, 1037767u);
    EXPECT_EQ(manager.unregister(), 0);
}

TEST_F(ScriptedTrapServer, FailureAnswersAndTimeOuts)
{
    const struct
    {
        Reply reply;
        std::int32_t code;
        int expected;
    } registrations[] = {
        {Reply::FailureAnswer, -95, -95},
        {Reply::FailureAnswer, -112, -112},
        {Reply::ForeignAnswer, -95, -86},      // another application's answer is not ours
        {Reply::UnterminatedAnswer, -95, -86}, // nor one whose name cannot be read
        {Reply::FailureWithoutAnswer, 0, -86}, // the record holds no failure answer
        {Reply::Silence, 0, -86},              // no answer within 10 s
    };
    for (const auto& r : registrations)
    {
        SCOPED_TRACE(r.expected);
        m_server.reply(r.reply, r.code);
        SNMPManager manager;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(manager._register("KelvoAnswers", &onTrap<21>), r.expected);
        // Silence uses the library's full 10 s; the limit of 12 shows that the wait ends and is
        // not started a second time.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
        EXPECT_EQ(manager.unregister(), 0) << "not registered";
    }

    // An answer's code is passed on as it is, as for registrations, but silence gives -97 here and
    // not -86.
    const struct
    {
        Reply reply;
        std::int32_t code;
        int expected;
    } unregistrations[] = {
        {Reply::FailureAnswer, -111, -111},
        {Reply::FailureWithoutAnswer, 0, -86},
        {Reply::Silence, 0, -97},
    };
    for (const auto& u : unregistrations)
    {
        SCOPED_TRACE(u.expected);
        // The registration has to succeed first; the reply under test is set only afterwards, so
        // it applies to the unregister request alone.
        m_server.reply(Reply::Success);
        SNMPManager manager;
        ASSERT_EQ(manager._register("KelvoAnswers", &onTrap<21>), 0);
        m_server.reply(u.reply, u.code);
        EXPECT_EQ(manager.unregister(), u.expected);
        // The reader has ended all the same: nothing is left to unregister.
        EXPECT_EQ(manager.unregister(), 0);
    }
}

TEST_F(ScriptedTrapServer, UnregisterWithoutRegistrationWritesNothing)
{
    SNMPManager manager;
    const int before = m_server.requests();
    EXPECT_EQ(manager.unregister(), 0);
    TrapRecord r;
    // The record is looked at as well as the count, because the server's thread raises the count
    // only some time after a request was written.
    ASSERT_TRUE(readShared(r));
    EXPECT_EQ(m_server.requests(), before);
    // Windows fills a new mapping of this kind with zeros, so kind 0 and an empty name mean that
    // nobody has written to it.
    EXPECT_EQ(r.kind(), 0);
    // The "?" stands in for a name that cannot be read: it fails the comparison, whereas building
    // a std::string from null would be undefined.
    EXPECT_EQ(r.name() ? std::string(r.name()) : "?", "") << "the record is untouched";
}
