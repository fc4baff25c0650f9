// Registration of the test components and their journals.
#include "custom/ComponentRegistration.h"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>

#include "actions/Recording.h"
#include "support/LocalServerRegistration.h"

namespace KelvoComponent
{
namespace
{
// Each registry step runs only while err is still ERROR_SUCCESS, so the result is the first
// failure. The key's default value holds the DLL path.
HRESULT RegisterInProcess(const CLSID& clsid, const std::wstring& dll)
{
    Kelvo::unique_hkey key;
    LONG err = ::RegCreateKeyExW(HKEY_CLASSES_ROOT, (KelvoTest::ClassKey(clsid) + L"\\InprocServer32").c_str(), 0,
                                 nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr);
    const std::wstring model = L"Apartment";
    if (err == ERROR_SUCCESS)
        err = ::RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                               static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
    // REG_SZ sizes are in bytes and include the ending NUL: "Apartment" gives (9 + 1) * 2 = 20.
    if (err == ERROR_SUCCESS)
        err = ::RegSetValueExW(key.get(), L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                               static_cast<DWORD>((model.size() + 1) * sizeof(wchar_t)));
    return HRESULT_FROM_WIN32(err);
}

std::wstring ScratchDir()
{
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its path with a backslash, so none is added. On later calls the folder
    // already exists and CreateDirectoryW's failure is harmless.
    std::wstring dir = std::wstring(temp) + L"kelvo-custom-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}
} // namespace

ComponentClasses::ComponentClasses() noexcept
{
    m_hr = KelvoTest::RegisterProxyStub(KelvoTest::WindowsPathOf(KELVO_PROXY_STUB_DLL));
}

ComponentClasses::~ComponentClasses()
{
    for (const CLSID& clsid : m_registered)
        KelvoTest::UnregisterClass(clsid);
}

CLSID ComponentClasses::Class(Role role, Host host, USHORT serial) noexcept
{
    // The low bit of the serial holds the host, so serial 9 becomes 18 in-process and 19 as a
    // local server. Serials from 32768 up would wrap in the USHORT.
    const CLSID clsid = ClassFor(::GetCurrentProcessId(), role,
                                 static_cast<USHORT>(serial * 2 + (host == Host::Local ? 1 : 0)));
    try
    {
        HRESULT hr = S_OK;
        if (host == Host::InProcess)
            hr = RegisterInProcess(clsid, KelvoTest::WindowsPathOf(KELVO_COMPONENT_DLL));
        else
            hr = KelvoTest::RegisterLocalServer(clsid, L"\"" + KelvoTest::WindowsPathOf(KELVO_COMPONENT_EXE) + L"\" " +
                                                           KelvoTest::GuidText(clsid));
        // Only failures are stored, so a later success cannot hide an earlier one. The class id is
        // returned either way.
        if (FAILED(hr))
            m_hr = hr;
        // Listed even after a failure, so that the destructor also removes a partly written key.
        m_registered.push_back(clsid);
    }
    catch (...)
    {
        m_hr = E_OUTOFMEMORY;
    }
    return clsid;
}

std::wstring NewJournal(const wchar_t* name)
{
    static LONG s_counter = 0;
    // The counter is shared by all names: "monitor" then "action" gives monitor-1.log and
    // action-2.log. Deleting clears a leftover from an earlier process with the same id.
    const std::wstring path =
        ScratchDir() + L"\\" + name + L"-" + std::to_wstring(::InterlockedIncrement(&s_counter)) + L".log";
    ::DeleteFileW(path.c_str());
    return path;
}

std::vector<std::string> ReadJournal(const std::wstring& path)
{
    std::vector<std::string> lines;
    for (JournalLine& line : ReadJournalThreads(path))
        lines.push_back(std::move(line.text));
    return lines;
}

std::vector<JournalLine> ReadJournalThreads(const std::wstring& path)
{
    std::vector<JournalLine> lines;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return lines;
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read)
        text.append(buffer, read);
    ::CloseHandle(file);
    size_t start = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start))
    {
        std::string line = text.substr(start, at - start);
        start = at + 1;
        JournalLine entry;
        const size_t tab = line.rfind('\t');
        if (tab != std::string::npos)
        {
            entry.thread = static_cast<DWORD>(std::strtoul(line.c_str() + tab + 1, nullptr, 10));
            line.resize(tab);
        }
        entry.text = std::move(line);
        lines.push_back(std::move(entry));
    }
    return lines; // a line still being written (no line feed yet) is left out
}

bool WaitForJournal(const std::wstring& path, const std::function<bool(const std::vector<std::string>&)>& pred,
                    DWORD timeoutMs)
{
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;)
    {
        // Tested before the deadline, so pred runs at least once even with a zero timeout.
        if (pred(ReadJournal(path)))
            return true;
        if (::GetTickCount64() >= end)
            return false;
        // Serves calls into this apartment while it waits.
        MSG msg;
        // The queue is emptied before waiting again. The wait is capped at 10 ms because a growing
        // journal posts no message.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

std::vector<std::string> LinesStarting(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : lines)
    {
        // A line shorter than the prefix compares unequal. A trailing space in the prefix keeps
        // "OnData 1 " from matching "OnData 10 ".
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    }
    return out;
}

DWORD ComponentProcess(const std::wstring& journal)
{
    // Returns on the first match; 8 is the length of "Process ".
    for (const std::string& line : LinesStarting(ReadJournal(journal), "Process "))
        return static_cast<DWORD>(std::strtoul(line.c_str() + 8, nullptr, 10));
    return 0;
}
} // namespace KelvoComponent
