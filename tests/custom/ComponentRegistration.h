// Registration of the test components for one test process, and reading their journals.
// The in-process server (threading model Apartment) and the local server are registered under
// HKEY_CLASSES_ROOT with class ids of this process; the destructor removes them again.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "custom/ComponentContract.h"

namespace KelvoComponent
{
enum class Host
{
    InProcess,
    Local,
};

class ComponentClasses
{
  public:
    ComponentClasses() noexcept;
    ~ComponentClasses();
    ComponentClasses(const ComponentClasses&) = delete;
    ComponentClasses& operator=(const ComponentClasses&) = delete;

    [[nodiscard]] HRESULT Result() const noexcept { return m_hr; }
    // A registered class; serial tells classes of the same role and host apart (a test that
    // kills a component's process takes a class that no other activation uses).
    [[nodiscard]] CLSID Class(Role role, Host host, USHORT serial = 0) noexcept;

  private:
    HRESULT m_hr = E_UNEXPECTED;
    std::vector<CLSID> m_registered;
};

// A fresh journal path in this process's scratch folder.
std::wstring NewJournal(const wchar_t* name);
// The journal's lines as they stand (without the writing thread).
std::vector<std::string> ReadJournal(const std::wstring& path);
// The same lines, each with the id of the thread that wrote it.
struct JournalLine
{
    std::string text;
    DWORD thread = 0;
};
std::vector<JournalLine> ReadJournalThreads(const std::wstring& path);
// Waits until pred holds for the journal, serving this thread's messages and COM calls
// meanwhile (a component's calls may be marshalled into this apartment); at most timeoutMs.
bool WaitForJournal(const std::wstring& path, const std::function<bool(const std::vector<std::string>&)>& pred,
                    DWORD timeoutMs = 30000);
// Lines that start with prefix.
std::vector<std::string> LinesStarting(const std::vector<std::string>& lines, const std::string& prefix);
// The process id of the component's "Process" line, 0 when none.
DWORD ComponentProcess(const std::wstring& journal);
} // namespace KelvoComponent
