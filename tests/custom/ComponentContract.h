// What the test components and their tests agree on: the class ids, the behaviour bits that
// the component data selects, and the journal each component writes.
//
// The same source is built twice: as kelvo_test_component.dll (registered as an in-process
// server, threading model Apartment) and as kelvo_test_component.exe (registered as a local
// server, one process per activation, "exe {clsid}"). Class ids carry the registering test
// process's id, the role and a serial number, so that test programs running side by side
// never share a class:
//   {pid-C0DE-serial-8A1F-4D2E0B9C-role}
// with role 1 for a monitor component and 2 for an action component.
//
// Component data (behind the 28-byte monitor prefix or the 44-byte action prefix):
//   +0 u32 behaviour bits (below), +4 u32 parameter, +8 the journal path, UTF-16, NUL-ended.
// The journal is a text file; each call appends one line before it returns:
//   "<Method> <arguments...>", arguments in decimal; blocks and data in hexadecimal.
// The first line an object writes is "Process <pid>". Behind each line, after a tab, the id of
// the thread that wrote it (ReadJournal leaves it out, ReadJournalThreads keeps it).
#pragma once

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace KelvoComponent
{
enum Role : BYTE
{
    MonitorRole = 1,
    ActionRole = 2,
};

inline constexpr BYTE kClassMark[5] = {0x8a, 0x1f, 0x4d, 0x2e, 0x0b};

inline CLSID ClassFor(DWORD processId, Role role, USHORT serial) noexcept
{
    return CLSID{processId, 0xc0de, serial, {0x8a, 0x1f, 0x4d, 0x2e, 0x0b, 0x9c, 0x00, static_cast<BYTE>(role)}};
}

inline bool IsComponentClass(const CLSID& clsid, Role* role) noexcept
{
    if (clsid.Data2 != 0xc0de || std::memcmp(clsid.Data4, kClassMark, sizeof(kClassMark)) != 0)
        return false;
    const BYTE r = clsid.Data4[7];
    if (r != MonitorRole && r != ActionRole)
        return false;
    *role = static_cast<Role>(r);
    return true;
}

// Behaviour bits.
enum : ULONG
{
    FireOnStart = 0x1,      // Start starts a thread that fires OnData(parameter + i), i = 1..3
    CallbackInStart = 0x2,  // Start, Poll, OnData call back into the server first:
    CallbackInPoll = 0x4,   //   GetState and GetMonitor on the task pointer, and with
    CallbackInData = 0x8,   //   CallServer also EnumTasks on a new server object
    CallServer = 0x10,
    OversizeBlock = 0x20,   // GetBlock answers S_OK with a size 100 above the buffer's
    OversizeData = 0x40,    // GetData answers S_OK with 0xFFFFFFF0 as its size
    FailStart = 0x80,       // Start answers E_FAIL
    FailInitialize = 0x100, // Initialize answers E_FAIL
    NoSchedule = 0x200,     // no IKelvoCustomSchedule
    FireInPoll = 0x400,     // Poll fires OnData(parameter + poll count) through the task
    FailSetSchedule = 0x800, // SetSchedule answers E_FAIL (polling goes on without BeforePoll)
    SignalPoll = 0x1000,     // Poll first sets the event named by PollEventName(parameter)
    HangInPoll = 0x2000,     // Poll does not return until the event named by HangEventName(parameter)
                             //   is set or the registering test process ends (120 s at most)
    RecurseInData = 0x8000,  // OnData calls the task's OnData(value + 1) again, from inside
    HugeData = 0x10000       // GetData answers "buffer too small" with 0xFFFFFFF0 as the size
};

// Depth at which a RecurseInData component stops on its own, should nothing stop it before.
inline constexpr ULONG kRecursionLimit = 400;

inline std::wstring PollEventName(ULONG parameter)
{
    return L"KelvoTestPollEntered-" + std::to_wstring(parameter);
}

inline std::wstring HangEventName(ULONG parameter)
{
    return L"KelvoTestPollRelease-" + std::to_wstring(parameter);
}

inline constexpr size_t kOffBehaviour = 0;
inline constexpr size_t kOffParameter = 4;
inline constexpr size_t kOffJournal = 8;

// The component data for the bits, parameter and journal path.
inline std::vector<BYTE> ComponentData(ULONG behaviour, ULONG parameter, const std::wstring& journal)
{
    std::vector<BYTE> data(kOffJournal + (journal.size() + 1) * sizeof(wchar_t), 0);
    std::memcpy(data.data() + kOffBehaviour, &behaviour, 4);
    std::memcpy(data.data() + kOffParameter, &parameter, 4);
    std::memcpy(data.data() + kOffJournal, journal.c_str(), journal.size() * sizeof(wchar_t));
    return data;
}

inline std::wstring HexBytes(const BYTE* bytes, size_t count)
{
    std::wstring text;
    for (size_t i = 0; i < count; ++i)
    {
        wchar_t pair[4];
        std::swprintf(pair, 4, L"%02X", bytes[i]);
        text += pair;
    }
    return text.empty() ? std::wstring(L"-") : text;
}
} // namespace KelvoComponent
