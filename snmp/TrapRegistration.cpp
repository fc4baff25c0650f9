// Trap registration with the trap server process: the shared record under its named mutex,
// the start of the server, the register and unregister exchanges and the trap reader thread.
//
// The other side of the record is another process. Every wait is bounded; a mutex that its
// previous owner left abandoned (the owner died holding it) is taken as owned, because the
// record is validated field by field before anything in it is used anyway.
//
// Requests carry this process's id (so that the server can tell when the reader is gone, and
// take the name back only from this process) and offer a ring of the application's own
// (TrapRing): a server that takes it writes every trap there and signals once per batch; one
// that does not (it follows only the record's plain layout) hands each trap through the
// shared record, which the reader still understands. A request is not written over a trap
// that waits for its reader.
#include "snmp/SNMPManager.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/UniqueResource.h"
#include "snmp/SnmpResult.h"
#include "snmp/Trace.h"
#include "snmp/TrapPDU.h"
#include "snmp/TrapRecord.h"
#include "snmp/TrapRing.h"
#include "snmp/TrapServerNames.h"

namespace Kelvo::Snmp
{
namespace
{
namespace Names = TrapServerNames;

constexpr int kRead = 9001;
constexpr int kWrite = 9002;
constexpr DWORD kServerStartWaitMs = 8000;
constexpr DWORD kAnswerWaitMs = 10000;
constexpr DWORD kFlagPollMs = 500;
constexpr DWORD kReaderPollMs = 250;
// How long _register and unregister watch the reader thread come up or go (in flag polls).
constexpr int kMaxFlagPolls = 20;
constexpr UINT kMaxSystemDirectory = 250;
// How long a request waits for a trap in the record to be copied by its reader (the server
// gives a reader 2 s).
constexpr DWORD kTrapInRecordWaitMs = 3000;
constexpr DWORD kTrapInRecordPollMs = 2;

struct ViewTraits
{
    using type = void*;
    static type invalid() noexcept { return nullptr; }
    static void close(type view) noexcept { ::UnmapViewOfFile(view); }
};
using unique_view = unique_any<ViewTraits>;

// WAIT_ABANDONED means the owner died holding the mutex: it is owned now all the same.
bool acquire(HANDLE mutex, DWORD milliseconds) noexcept
{
    const DWORD w = ::WaitForSingleObject(mutex, milliseconds);
    return w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
}

int shareRecord(int operation, TrapRecord* record, HANDLE event) noexcept
{
    if (!record)
        return Result::GeneralError;
    unique_handle mapping(::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Names::kMapping));
    if (!mapping)
        return Result::GeneralError;
    unique_view view(::MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, TrapRecord::kSize));
    if (!view)
        return Result::GeneralError;
    unique_handle mutex(::CreateMutexA(nullptr, FALSE, Names::kAccessMutex));
    if (!mutex)
        return Result::GeneralError;
    if (!acquire(mutex.get(), Names::kAccessWaitMs))
        return Result::TrapServerTimedOut;
    int rc = Result::Success;
    if (operation == kRead)
        std::memcpy(record->bytes(), view.get(), TrapRecord::kSize);
    else if (operation == kWrite)
        std::memcpy(view.get(), record->bytes(), TrapRecord::kSize);
    else
        rc = Result::GeneralError;
    if (rc == Result::Success && event)
        ::SetEvent(event);
    ::ReleaseMutex(mutex.get());
    return rc;
}

unique_handle createEvent(const std::string& name) noexcept
{
    return unique_handle(::CreateEventA(nullptr, FALSE, FALSE, name.c_str()));
}

// Writes a request into the shared record and signals the request event, as shareRecord does,
// but not over a trap that still waits for its reader: that trap would be lost.
int writeRequest(const TrapRecord& request, HANDLE event) noexcept
{
    unique_handle mapping(::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Names::kMapping));
    if (!mapping)
        return Result::GeneralError;
    unique_view view(::MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, TrapRecord::kSize));
    unique_handle mutex(::CreateMutexA(nullptr, FALSE, Names::kAccessMutex));
    if (!view || !mutex)
        return Result::GeneralError;
    const ULONGLONG deadline = ::GetTickCount64() + kTrapInRecordWaitMs;
    for (;;)
    {
        if (!acquire(mutex.get(), Names::kAccessWaitMs))
            return Result::TrapServerTimedOut;
        TrapRecord current;
        std::memcpy(current.bytes(), view.get(), TrapRecord::kSize);
        if (current.kind() != TrapRecord::Trap || current.tag() != TrapRecord::kTrapAwaitsReader ||
            ::GetTickCount64() >= deadline)
            break;
        ::ReleaseMutex(mutex.get());
        ::Sleep(kTrapInRecordPollMs);
    }
    std::memcpy(view.get(), request.bytes(), TrapRecord::kSize);
    ::SetEvent(event);
    ::ReleaseMutex(mutex.get());
    return Result::Success;
}

// The application's own ring: the mapping its reader makes before it registers.
struct OwnRing
{
    unique_handle mapping;
    unique_view view;
    TrapRing ring;
};

OwnRing* makeRing(const std::string& name) noexcept
{
    try
    {
        auto own = std::make_unique<OwnRing>();
        own->mapping.reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                static_cast<DWORD>(TrapRing::kBytes),
                                                (name + Names::kRingSuffix).c_str()));
        if (!own->mapping)
            return nullptr;
        own->view.reset(::MapViewOfFile(own->mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, TrapRing::kBytes));
        if (!own->view)
            return nullptr; // a smaller mapping of that name, made by someone else
        TrapRing::initialize(own->view.get());
        if (!own->ring.attach(own->view.get(), TrapRing::kBytes))
            return nullptr;
        return own.release();
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

// The code of the server's failure answer to this application's request, or fallback when
// the record holds no such answer: another kind, or an answer whose name field is not this
// application's name (another request may have taken the record meanwhile).
int failureAnswer(const char* name, int fallback) noexcept
{
    TrapRecord answer;
    if (shareRecord(kRead, &answer, nullptr) != Result::Success || answer.kind() != TrapRecord::FailureAnswer)
        return fallback;
    const char* answered = answer.name();
    if (!answered || std::strcmp(answered, name) != 0)
        return fallback;
    // Tell the server the answer was taken, so that it need not keep the record for it.
    TrapRecord taken = answer;
    taken.setTag(TrapRecord::kAnswerTaken);
    TrapRecord now;
    unique_handle mapping(::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Names::kMapping));
    unique_view view(mapping ? ::MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, TrapRecord::kSize)
                             : nullptr);
    unique_handle mutex(::CreateMutexA(nullptr, FALSE, Names::kAccessMutex));
    if (view && mutex && acquire(mutex.get(), kFlagPollMs))
    {
        if (std::memcmp(view.get(), answer.bytes(), TrapRecord::kSize) == 0)
            std::memcpy(view.get(), taken.bytes(), TrapRecord::kSize);
        ::ReleaseMutex(mutex.get());
    }
    return answer.failureCode();
}

// One request (register or unregister) and its answer. createFailure is the result when the
// events cannot be made, timedOut when no answer comes within 10 s.
int exchange(const char* name, std::int32_t kind, int createFailure, int timedOut,
             bool offersRing = false) noexcept
{
    try
    {
        const std::string base(name);
        unique_handle success = createEvent(base + Names::kRegSuccessSuffix);
        unique_handle failure = createEvent(base + Names::kRegFailureSuffix);
        unique_handle request(::OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, Names::kRegEvent));
        if (!success || !failure || !request)
            return createFailure;
        if (kind == TrapRecord::RegisterRequest)
            Trace::write("SNMPManager - Sending Reg. Event\n");
        TrapRecord record;
        record.setKind(kind);
        if (!record.setName(name))
            return createFailure;
        record.setTag(static_cast<std::int32_t>(::GetCurrentProcessId()));
        if (offersRing)
            record.setOffers(TrapRecord::kOffersRing);
        const int rc = writeRequest(record, request.get());
        if (rc != Result::Success)
            return rc;
        const HANDLE answers[2] = {success.get(), failure.get()};
        switch (::WaitForMultipleObjects(2, answers, FALSE, kAnswerWaitMs))
        {
        case WAIT_OBJECT_0:
            return Result::Success;
        case WAIT_OBJECT_0 + 1:
            return failureAnswer(name, Result::RegistrationError);
        default:
            // A register request may still find its answer in the record; an unregister
            // request reports the time-out.
            return kind == TrapRecord::RegisterRequest ? failureAnswer(name, timedOut) : timedOut;
        }
    }
    catch (const std::bad_alloc&)
    {
        return createFailure;
    }
}

// Starts the trap server from the system directory and waits until it is ready. 0, -86 or -94.
int startTrapServer(bool (*running)(void*), void* context) noexcept
{
    unique_handle ready(::CreateEventA(nullptr, FALSE, FALSE, Names::kRunningEvent));
    if (!ready)
        return Result::RegistrationError;
    char path[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryA(path, kMaxSystemDirectory + 1);
    if (n == 0 || n > kMaxSystemDirectory || n + 1 + sizeof Names::kProgram > sizeof path)
        return Result::RegistrationError;
    std::strcat(path, "\\");
    std::strcat(path, Names::kProgram);
    Trace::write("SNMPManager - Starting TrapServer...\n");
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessA(path, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return Result::RegistrationError;
    unique_handle processHandle(process.hProcess);
    unique_handle threadHandle(process.hThread);
    // A server that ends before it is ready never will be, unless it ended because another
    // one (started by another application at the same moment) had come first.
    const HANDLE waits[2] = {ready.get(), processHandle.get()};
    const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, kServerStartWaitMs);
    if (w != WAIT_OBJECT_0 && !running(context))
        return Result::RegistrationTrapServerInitTimeout;
    Trace::write("SNMPManager - TrapServer Started\n");
    return Result::Success;
}
} // namespace

int SNMPManager::isTrapServerRunning()
{
    unique_handle mapping(::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Names::kMapping));
    if (!mapping)
    {
        Trace::write("SNMPManager - isTrapServerRunning : hMapFile == NULL\n");
        return 0;
    }
    unique_view view(::MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, TrapRecord::kSize));
    return view ? 1 : 0;
}

int SNMPManager::accessSharedMem(int operation, TrapRecord* record, void* event)
{
    return shareRecord(operation, record, static_cast<HANDLE>(event));
}

int SNMPManager::decodeTrapPacket(const TrapRecord& record, TrapPDU& trap)
{
    return record.decodeTrap(trap);
}

int SNMPManager::_register(const char* applicationName, TrapCallback callback)
{
    if (m_registered == 1)
        return Result::Success;
    if (!applicationName || !*applicationName || std::strlen(applicationName) > TrapRecord::kMaxNameLength ||
        !callback)
        return Result::RegistrationInvalidParameters;
    Trace::format("SNMPManager - Registry Request from %s\n", applicationName);

    if (isTrapServerRunning() == 0)
    {
        Trace::write("SNMPManager - TrapServer not running\n");
        const int rc = startTrapServer(
            [](void* self) { return static_cast<SNMPManager*>(self)->isTrapServerRunning() == 1; }, this);
        if (rc != Result::Success)
            return rc;
    }

    m_applicationName.assign(applicationName);
    m_trapCallback = callback;
    // A reader left over from a registration whose end could not be confirmed may still use
    // the ring it has: the new one is made only once that reader has ended.
    if (!m_trapReader || awaitTrapReaderEnd(kFlagPollMs * kMaxFlagPolls))
    {
        releaseTrapRing();
        try
        {
            m_trapRing = makeRing(applicationName);
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    int rc = exchange(applicationName, TrapRecord::RegisterRequest, Result::RegistrationError,
                      Result::RegistrationError, m_trapRing != nullptr);
    if (rc == Result::Success)
    {
        Trace::write("SNMPManager - Registration Successful\n");
        // A reader left over from a registration whose end could not be confirmed ends first.
        if (m_trapReader && !awaitTrapReaderEnd(kFlagPollMs * kMaxFlagPolls))
            rc = Result::RegistrationError;
        if (rc == Result::Success)
        {
            m_stopFlag = 0;
            m_trapReader = ::CreateThread(nullptr, 0, &SNMPManager::trapReaderThread, this, 0, nullptr);
            rc = Result::RegistrationError;
            for (int i = 0; m_trapReader && i < kMaxFlagPolls; ++i)
            {
                if (m_registered == 1)
                {
                    rc = Result::Success;
                    break;
                }
                // The thread ends at once when it cannot make its events.
                if (::WaitForSingleObject(static_cast<HANDLE>(m_trapReader), kFlagPollMs) == WAIT_OBJECT_0)
                    break;
            }
        }
        if (rc != Result::Success)
        {
            // The server holds the name now: take it back, so that it sends this name nothing
            // and a later _register is not refused as a duplicate.
            m_stopFlag = 1;
            (void)awaitTrapReaderEnd(kFlagPollMs * kMaxFlagPolls);
            (void)exchange(applicationName, TrapRecord::UnregisterRequest, Result::UnregistrationError,
                           Result::UnregistrationTimedOut);
        }
    }
    if (rc != Result::Success && (!m_trapReader || awaitTrapReaderEnd(0)))
        releaseTrapRing();
    Trace::write("SNMPManager - Retruning from Registration\n");
    return rc;
}

int SNMPManager::unregister()
{
    if (m_registered == 0)
        return Result::Success;
    const char* name = m_applicationName.get();
    if (!name)
        return Result::UnregistrationError;
    const int rc = exchange(name, TrapRecord::UnregisterRequest, Result::UnregistrationError,
                            Result::UnregistrationTimedOut);
    // A request that could not be placed leaves the reader running (the server still sends).
    if (rc == Result::GeneralError || rc == Result::TrapServerTimedOut || rc == Result::UnregistrationError)
        return rc;
    m_stopFlag = 1;
    if (awaitTrapReaderEnd(kFlagPollMs * kMaxFlagPolls))
        releaseTrapRing();
    return rc;
}

void SNMPManager::releaseTrapRing() noexcept
{
    delete static_cast<OwnRing*>(m_trapRing);
    m_trapRing = nullptr;
}

bool SNMPManager::awaitTrapReaderEnd(unsigned long milliseconds)
{
    if (!m_trapReader)
        return true;
    const auto thread = static_cast<HANDLE>(m_trapReader);
    for (unsigned long waited = 0; waited < milliseconds; waited += kFlagPollMs)
        if (::WaitForSingleObject(thread, kFlagPollMs) == WAIT_OBJECT_0)
        {
            ::CloseHandle(thread);
            m_trapReader = nullptr;
            return true;
        }
    return false;
}

void SNMPManager::endTrapRegistration() noexcept
{
    if (m_registered == 1)
        (void)unregister();
    if (m_trapReader)
    {
        // The thread reads this object: it must have ended before the object goes. It ends
        // within one 250 ms wait unless the application's callback holds it.
        m_stopFlag = 1;
        ::WaitForSingleObject(static_cast<HANDLE>(m_trapReader), INFINITE);
        ::CloseHandle(static_cast<HANDLE>(m_trapReader));
        m_trapReader = nullptr;
    }
    releaseTrapRing();
}

unsigned long __stdcall SNMPManager::trapReaderThread(void* manager)
{
    return static_cast<unsigned long>(static_cast<SNMPManager*>(manager)->readTraps());
}

int SNMPManager::readTraps()
{
    unique_handle start, end;
    std::string own;
    try
    {
        own = m_applicationName.get() ? m_applicationName.get() : "";
        start = createEvent(own + Names::kReadStartSuffix);
        end = createEvent(own + Names::kReadEndSuffix);
    }
    catch (const std::bad_alloc&)
    {
    }
    if (!start || !end)
    {
        m_registered = 0;
        return -1;
    }
    m_registered = 1;
    const auto deliver = [&](const TrapRecord& record) {
        // A trap for another application (one the server stopped waiting for and wrote over)
        // is not this application's.
        if (record.kind() != TrapRecord::Trap || !record.name() || own != record.name())
            return;
        try
        {
            TrapPDU trap;
            if (decodeTrapPacket(record, trap) == Result::Success && trap.isValid() == Result::Success &&
                m_trapCallback)
                m_trapCallback(trap);
        }
        catch (...)
        {
            // Nothing the application's callback throws ends the reader.
        }
    };
    auto* ownRing = static_cast<OwnRing*>(m_trapRing);
    if (ownRing && ownRing->ring.serverProcess() != 0)
    {
        // The server took the ring: every trap comes through it, none through the record.
        TrapRing& ring = ownRing->ring;
        std::uint32_t read = ring.readCount();
        while (m_stopFlag == 0)
        {
            (void)::WaitForSingleObject(start.get(), kReaderPollMs);
            // Another process may have written over the counts: the reader's own is put back
            // on every wake (the server does the same with its own).
            ring.setReadCount(read);
            for (;;)
            {
                const std::uint32_t written = ring.writeCount();
                // A write count more than a ring ahead is none the server writes: somebody else
                // wrote into the ring. Nothing is read until the server has put its own back
                // (the slots may hold anything meanwhile; traps already taken are not taken again).
                if (written == read || written - read > TrapRing::kSlots)
                    break;
                while (read != written && m_stopFlag == 0)
                {
                    TrapRecord record;
                    std::memcpy(record.bytes(), ring.slot(read), TrapRecord::kSize);
                    ring.setReadCount(++read);
                    deliver(record);
                }
                if (m_stopFlag != 0)
                    break;
            }
        }
    }
    else
    {
        while (m_stopFlag == 0)
        {
            if (::WaitForSingleObject(start.get(), kReaderPollMs) != WAIT_OBJECT_0)
                continue;
            // The record is copied whole, and the end event signalled, before anything is read.
            TrapRecord record;
            if (accessSharedMem(kRead, &record, end.get()) == Result::Success)
                deliver(record);
        }
    }
    m_registered = 0;
    return 0;
}
} // namespace Kelvo::Snmp
