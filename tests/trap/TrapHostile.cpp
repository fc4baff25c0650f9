// trap_hostile.exe: the processes the trap tests set against the trap server, each a real
// program of its own (the server tells applications apart by process, so a thread of the test
// would not do). Every mode signals the named event given last once it is in place.
//
//   register NAME EVENT     registers through the library and waits to be killed
//   stuck NAME EVENT        registers through the library; its callback never returns
//   ghost NAME EVENT        registers by a bare request (no process id), makes its reader
//                           events and never reads; waits to be killed
//   hold MS EVENT           holds the record's access mutex for MS milliseconds, then exits
//   unregister NAME EVENT   asks by a bare request to unregister NAME; exit code 0 when the
//                           server agreed, 1 when it refused, 2 without answer
//   scribble NAME EVENT     writes noise over NAME's ring of traps, its counts included, and
//                           signals its start event, then exits
//   garbage EVENT           writes records of every kind filled with noise and signals the
//                           request event after each, then exits
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/UniqueResource.h"
#include "snmp/SNMPManager.h"
#include "snmp/TrapRecord.h"
#include "snmp/TrapServerNames.h"

namespace
{
namespace Names = Kelvo::Snmp::TrapServerNames;
using Kelvo::unique_handle;
using Kelvo::Snmp::TrapRecord;

void ready(const char* event)
{
    unique_handle e(::OpenEventA(EVENT_MODIFY_STATE, FALSE, event));
    if (e)
        ::SetEvent(e.get());
}

void onTrap(Kelvo::Snmp::TrapPDU&) {}
void onTrapForEver(Kelvo::Snmp::TrapPDU&)
{
    ::Sleep(INFINITE);
}

// Writes record into the shared mapping under its mutex and signals the request event.
bool request(const TrapRecord& record)
{
    unique_handle mapping(::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Names::kMapping));
    if (!mapping)
        return false;
    void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, TrapRecord::kSize);
    unique_handle mutex(::CreateMutexA(nullptr, FALSE, Names::kAccessMutex));
    unique_handle event(::OpenEventA(EVENT_MODIFY_STATE, FALSE, Names::kRegEvent));
    if (!view || !mutex || !event)
        return false;
    const DWORD w = ::WaitForSingleObject(mutex.get(), 5000);
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED)
        return false;
    std::memcpy(view, record.bytes(), TrapRecord::kSize);
    ::SetEvent(event.get());
    ::ReleaseMutex(mutex.get());
    ::UnmapViewOfFile(view);
    return true;
}

// A bare request as a program following only the record's layout writes it.
int bareRequest(std::int32_t kind, const std::string& name)
{
    unique_handle success(::CreateEventA(nullptr, FALSE, FALSE, (name + Names::kRegSuccessSuffix).c_str()));
    unique_handle failure(::CreateEventA(nullptr, FALSE, FALSE, (name + Names::kRegFailureSuffix).c_str()));
    TrapRecord r;
    r.setKind(kind);
    if (!success || !failure || !r.setName(name.c_str()) || !request(r))
        return 3;
    const HANDLE h[2] = {success.get(), failure.get()};
    switch (::WaitForMultipleObjects(2, h, FALSE, 10000))
    {
    case WAIT_OBJECT_0:
        return 0;
    case WAIT_OBJECT_0 + 1:
        return 1;
    default:
        return 2;
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 10;
    const std::string mode = argv[1];
    const char* event = argv[argc - 1];
    if ((mode == "register" || mode == "stuck") && argc == 4)
    {
        Kelvo::Snmp::SNMPManager manager;
        if (manager._register(argv[2], mode == "stuck" ? &onTrapForEver : &onTrap) != 0)
            return 4;
        ready(event);
        ::Sleep(INFINITE);
    }
    if (mode == "ghost" && argc == 4)
    {
        const std::string name = argv[2];
        if (bareRequest(TrapRecord::RegisterRequest, name) != 0)
            return 4;
        unique_handle start(::CreateEventA(nullptr, FALSE, FALSE, (name + Names::kReadStartSuffix).c_str()));
        unique_handle end(::CreateEventA(nullptr, FALSE, FALSE, (name + Names::kReadEndSuffix).c_str()));
        ready(event);
        ::Sleep(INFINITE);
    }
    if (mode == "hold" && argc == 4)
    {
        unique_handle mutex(::CreateMutexA(nullptr, FALSE, Names::kAccessMutex));
        const DWORD w = mutex ? ::WaitForSingleObject(mutex.get(), 10000) : WAIT_FAILED;
        if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED)
            return 4;
        ready(event);
        ::Sleep(static_cast<DWORD>(std::atoi(argv[2])));
        ::ReleaseMutex(mutex.get());
        return 0;
    }
    if (mode == "unregister" && argc == 4)
    {
        ready(event);
        return bareRequest(TrapRecord::UnregisterRequest, argv[2]);
    }
    if (mode == "scribble" && argc == 4)
    {
        const std::string name = argv[2];
        unique_handle mapping(
            ::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, (name + Names::kRingSuffix).c_str()));
        unique_handle start(
            ::OpenEventA(EVENT_MODIFY_STATE, FALSE, (name + Names::kReadStartSuffix).c_str()));
        auto* view =
            mapping
                ? static_cast<std::uint32_t*>(::MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0))
                : nullptr;
        if (!view || !start)
            return 4;
        unsigned seed = 777;
        for (int round = 0; round < 50; ++round)
        {
            for (std::size_t w = 2; w < (64 + 8 * 1568) / 4; ++w)
            {
                seed = seed * 1103515245u + 12345u;
                view[w] = seed;
            }
            ::SetEvent(start.get());
            ::Sleep(2);
        }
        ::UnmapViewOfFile(view);
        ready(event);
        return 0;
    }
    if (mode == "garbage" && argc == 3)
    {
        unsigned seed = 12345;
        for (int i = 0; i < 400; ++i)
        {
            TrapRecord r;
            for (std::size_t b = 0; b < TrapRecord::kSize; ++b)
            {
                seed = seed * 1103515245u + 12345u;
                r.bytes()[b] = static_cast<std::uint8_t>(seed >> 16);
            }
            r.setKind(i % 5 - 1);
            if (!request(r))
                return 4;
        }
        ready(event);
        return 0;
    }
    return 10;
}
