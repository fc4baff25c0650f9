// Counts the processes that this test process starts: the process joins a job object of its
// own, which every child joins too. A launch that returns only after the child exists (as
// the exec action's do) can then be checked for having started nothing at all, without
// waiting for something not to happen.
#pragma once

#include <windows.h>

namespace KelvoTest
{
class ProcessCount
{
  public:
    ProcessCount() : m_job(::CreateJobObjectW(nullptr, nullptr))
    {
        m_ok = m_job && ::AssignProcessToJobObject(m_job, ::GetCurrentProcess());
        // The first use of the desktop in a process may start the desktop's own process (as a
        // child of this one); let that happen before anything is counted.
        (void)::GetDesktopWindow();
    }
    ~ProcessCount()
    {
        if (m_job)
            ::CloseHandle(m_job);
    }
    ProcessCount(const ProcessCount&) = delete;
    ProcessCount& operator=(const ProcessCount&) = delete;

    [[nodiscard]] bool Ok() const { return m_ok; }
    // Processes that were ever in the job, this one included.
    [[nodiscard]] DWORD Total() const
    {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
        if (!::QueryInformationJobObject(m_job, JobObjectBasicAccountingInformation, &info, sizeof(info), nullptr))
            return 0;
        return info.TotalProcesses;
    }

  private:
    HANDLE m_job;
    bool m_ok = false;
};
} // namespace KelvoTest
