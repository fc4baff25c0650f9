// Helpers of the trap tests: traps collected from the library's callbacks, the trap server's
// processes and named objects, a scripted request as another program would write it, and
// programs of the Linux side (net-snmp's snmptrap) started from the Wine test.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/UniqueResource.h"
#include "snmp/NetworkAddress.h"
#include "snmp/OctetString.h"
#include "snmp/TrapPDU.h"
#include "snmp/TrapRecord.h"
#include "snmp/TrapServerNames.h"
#include "snmp/VarBind.h"
#include "support/NetnsSkip.h"

// The trap tests run in namespaces of their own (run-netns.sh; KELVO_REQUIRE_NETNS skips them
// elsewhere): their wineserver holds the only trap server's named objects, and port 162 is theirs.
namespace KelvoTrapTest
{
namespace Names = Kelvo::Snmp::TrapServerNames;
using Kelvo::unique_handle;
using Kelvo::Snmp::TrapPDU;
using Kelvo::Snmp::TrapRecord;

inline const char* env(const char* name)
{
    return ::KelvoTest::NetnsEnv(name);
}

// One delivered trap, as text.
struct Received
{
    std::string source;
    std::string enterprise;
    int type = -1;
    int code = -1;
    unsigned time = 0;
    std::vector<std::string> bindings; // "name tag value"
    DWORD thread = 0;

    bool operator==(const Received& o) const
    {
        return source == o.source && enterprise == o.enterprise && type == o.type && code == o.code &&
               time == o.time && bindings == o.bindings;
    }
};

inline std::string bindingText(const Kelvo::Snmp::VarBind& b)
{
    const auto* v = b.getValue();
    std::string value;
    if (v && v->getDataType() == Kelvo::Snmp::EnumDataType::OctetString)
    {
        const char* hex = static_cast<const Kelvo::Snmp::OctetString*>(v)->toHexString();
        value = std::string("hex:") + (hex ? hex : "");
    }
    else if (v && v->toString())
        value = v->toString();
    return std::string(b.getOID().getValue()) + " " +
           std::to_string(v ? static_cast<int>(v->getDataType()) : 0) + " " + value;
}

inline std::ostream& operator<<(std::ostream& os, const Received& r)
{
    os << "{" << r.source << " " << r.enterprise << " " << r.type << "/" << r.code << " t=" << r.time;
    for (const auto& b : r.bindings)
        os << " [" << b << "]";
    return os << "}";
}

// What the callbacks of one application received. Callbacks are plain functions, so each
// application of a test has a sink of its own, chosen by the template argument.
class TrapSink
{
  public:
    void add(TrapPDU& trap)
    {
        Received r;
        if (trap.getSourceAddress())
            r.source = trap.getSourceAddress()->getValue();
        r.enterprise = trap.getEnterprise().getValue() ? trap.getEnterprise().getValue() : "";
        r.type = trap.getTrapType();
        r.code = trap.getTrapCode();
        r.time = trap.getTrapTime().getValue();
        for (int i = 0; i < trap.getVarBindCount(); ++i)
            r.bindings.push_back(bindingText(trap.getVarBindList()[i]));
        r.thread = ::GetCurrentThreadId();
        std::lock_guard<std::mutex> lock(m_lock);
        m_received.push_back(std::move(r));
        m_changed.notify_all();
    }
    // True when at least count traps arrived within the time.
    bool waitFor(std::size_t count, std::chrono::milliseconds cap)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, cap, [&] { return m_received.size() >= count; });
    }
    std::vector<Received> received()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_received.clear();
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Received> m_received;
};

template <int N> TrapSink& sink()
{
    static TrapSink s_sink;
    return s_sink;
}
template <int N> void onTrap(TrapPDU& trap)
{
    sink<N>().add(trap);
}

inline bool mappingExists()
{
    unique_handle m(::OpenFileMappingA(FILE_MAP_READ, FALSE, Names::kMapping));
    return static_cast<bool>(m);
}

// The running trap server processes of this wineserver.
inline std::vector<unique_handle> serverProcesses()
{
    std::vector<unique_handle> out;
    Kelvo::unique_file snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return out;
    PROCESSENTRY32W e = {};
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e))
        if (_wcsicmp(e.szExeFile, L"DadAziv.exe") == 0)
            if (HANDLE h =
                    ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID))
                out.emplace_back(h);
    return out;
}

// Asks a running trap server to end and waits until every one has ended.
inline bool stopServers()
{
    auto processes = serverProcesses();
    if (processes.empty())
        return !mappingExists();
    unique_handle stop(::OpenEventA(EVENT_MODIFY_STATE, FALSE, Names::kStopEvent));
    if (stop)
        ::SetEvent(stop.get());
    for (auto& p : processes)
        if (::WaitForSingleObject(p.get(), 15000) != WAIT_OBJECT_0)
            return false;
    return !mappingExists();
}

// Writes a record into the shared mapping under its mutex, as a client or the server would,
// and signals event (by name) while holding the mutex. False when the objects are missing.
inline bool writeShared(const TrapRecord& record, const std::string& eventName)
{
    unique_handle mapping(::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Names::kMapping));
    if (!mapping)
        return false;
    void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, TrapRecord::kSize);
    if (!view)
        return false;
    unique_handle mutex(::CreateMutexA(nullptr, FALSE, Names::kAccessMutex));
    const DWORD w = mutex ? ::WaitForSingleObject(mutex.get(), 5000) : WAIT_FAILED;
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED)
    {
        ::UnmapViewOfFile(view);
        return false;
    }
    std::memcpy(view, record.bytes(), TrapRecord::kSize);
    unique_handle event(::CreateEventA(nullptr, FALSE, FALSE, eventName.c_str()));
    if (event)
        ::SetEvent(event.get());
    ::ReleaseMutex(mutex.get());
    ::UnmapViewOfFile(view);
    return static_cast<bool>(event);
}

inline bool readShared(TrapRecord& record)
{
    unique_handle mapping(::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Names::kMapping));
    if (!mapping)
        return false;
    void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, TrapRecord::kSize);
    if (!view)
        return false;
    std::memcpy(record.bytes(), view, TrapRecord::kSize);
    ::UnmapViewOfFile(view);
    return true;
}

// Runs a Linux program (net-snmp's tools) from the Wine test and waits for its end. Wine
// starts a Linux program without a process handle to wait on, so a shell around it writes
// the program's exit status into a file of the run, which the test waits for. The exit
// status, or -1 when the program could not be started or did not end within the cap.
inline int runLinuxProgram(const std::string& commandLine, DWORD capMs = 20000)
{
    static int s_count = 0;
    const std::string unixFile = "/tmp/kelvo-trap-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(++s_count) + ".rc";
    std::string windowsFile = "Z:" + unixFile;
    for (auto& c : windowsFile)
        if (c == '/')
            c = '\\';
    // Wine splits the command line by the Windows rules: the script is one argument in double
    // quotes, its own double quotes escaped (the scripts hold no backslashes).
    const std::string script = commandLine + " >/dev/null 2>&1; echo $? >" + unixFile + ".part && mv " +
                               unixFile + ".part " + unixFile;
    std::string command = "/bin/sh -c \"";
    for (const char c : script)
        command += c == '"' ? std::string("\\\"") : std::string(1, c);
    command += "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    if (pi.hProcess)
        ::CloseHandle(pi.hProcess);
    if (pi.hThread)
        ::CloseHandle(pi.hThread);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = -1;
        bool done = false;
        {
            Kelvo::unique_file f(::CreateFileA(windowsFile.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                               nullptr));
            if (f)
            {
                char text[16] = {};
                DWORD n = 0;
                done = ::ReadFile(f.get(), text, sizeof text - 1, &n, nullptr) && n > 0;
                status = std::atoi(text);
            }
        }
        if (done)
        {
            ::DeleteFileA(windowsFile.c_str());
            return status;
        }
        ::Sleep(10);
    }
    return -1;
}

} // namespace KelvoTrapTest

namespace KelvoTrapTest
{
// What one Windows program run printed and its exit code (-1: not started or not ended
// within the cap, then killed).
struct ProgramRun
{
    int exitCode = -1;
    std::string out, err;
};

inline std::string windowsPath(const char* unixPath)
{
    std::string out = unixPath;
    for (auto& c : out)
        if (c == '/')
            c = '\\';
    return out[0] == '\\' ? "Z:" + out : out;
}

// Runs exe with its standard output and error read through pipes of its own. started, when
// is called with the program's process id once it runs (the test then acts on it meanwhile).
template <typename Started>
ProgramRun runProgram(const std::string& exe, const std::string& arguments, DWORD capMs, Started started)
{
    ProgramRun run;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &sa, 0) || !::CreatePipe(&errRead, &errWrite, &sa, 0))
        return run;
    unique_handle outR(outRead), outW(outWrite), errR(errRead), errW(errWrite);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    std::string command = "\"" + exe + "\" " + arguments;
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return run;
    unique_handle process(pi.hProcess);
    ::CloseHandle(pi.hThread);
    outW.reset();
    errW.reset();
    auto drain = [](HANDLE h, std::string* into) {
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
            into->append(buffer, n);
    };
    std::thread outReader(drain, outR.get(), &run.out);
    std::thread errReader(drain, errR.get(), &run.err);
    started(pi.dwProcessId);
    DWORD code = 0;
    if (::WaitForSingleObject(process.get(), capMs) == WAIT_OBJECT_0 &&
        ::GetExitCodeProcess(process.get(), &code))
        run.exitCode = static_cast<int>(code);
    else
    {
        ::TerminateProcess(process.get(), 99);
        ::WaitForSingleObject(process.get(), 10000);
    }
    outReader.join();
    errReader.join();
    return run;
}

inline ProgramRun runProgram(const std::string& exe, const std::string& arguments, DWORD capMs = 30000)
{
    return runProgram(exe, arguments, capMs, [](DWORD) {});
}

inline std::string trapServerPath()
{
    char path[MAX_PATH] = {};
    ::GetSystemDirectoryA(path, MAX_PATH);
    return std::string(path) + "\\" + Names::kProgram;
}
} // namespace KelvoTrapTest
