// CExecAction: starts a program or opens a document or URL when its task's monitor reports.
#include "actions/ExecAction.h"

#include <cwchar>
#include <new>
#include <string>

#include "actions/ExecEnvironmentLock.h"
#include "actions/ParameterFormat.h"
#include "actions/ShellOpenTarget.h"
#include "common/UniqueResource.h"
#include "engine/Task.h"

namespace Kelvo
{
namespace
{
// "%x": lower-case hexadecimal, no prefix, no leading zeros.
std::wstring Hex(ULONG value)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"%lx", static_cast<unsigned long>(value));
    return text;
}

// Sets the two variables for the launch and deletes them when it ends, whatever the
// launch did; they are deleted, not restored.
class ScopedLaunchVariables
{
  public:
    ScopedLaunchVariables(const wchar_t* idName, const std::wstring& id, const wchar_t* valueName,
                          const std::wstring& value) noexcept
        : m_idName(idName), m_valueName(valueName)
    {
        ::SetEnvironmentVariableW(m_idName, id.c_str());
        ::SetEnvironmentVariableW(m_valueName, value.c_str());
    }
    ~ScopedLaunchVariables()
    {
        ::SetEnvironmentVariableW(m_idName, nullptr);
        ::SetEnvironmentVariableW(m_valueName, nullptr);
    }
    ScopedLaunchVariables(const ScopedLaunchVariables&) = delete;
    ScopedLaunchVariables& operator=(const ScopedLaunchVariables&) = delete;

  private:
    const wchar_t* m_idName;
    const wchar_t* m_valueName;
};
} // namespace

CExecAction::CExecAction(CTask* task) noexcept : CAction(task) {}

CExecAction::~CExecAction() = default;

bool CExecAction::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    if (!BlockBufferFits(pBlock, pnSize, kExecBlockSize))
        return false;
    std::lock_guard<std::mutex> guard(ParamLock());
    ULONG headerSize = *pnSize;
    if (!CAction::GetBlock(pBlock, &headerSize))
        return false;
    m_strings.Write(pBlock);
    *pnSize = kExecBlockSize;
    return true;
}

bool CExecAction::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    if (!pBlock || nSize < kExecBlockSize || ReadU16(pBlock, kOffType) != ACTION_EXEC)
        return false;
    ExecActionStrings strings;
    if (!strings.Read(pBlock))
        return false;
    // Header and strings change together, so that a launch copies one block or the other.
    std::lock_guard<std::mutex> guard(ParamLock());
    if (!CAction::SetBlock(pBlock, nSize))
        return false;
    m_strings = std::move(strings);
    return true;
}

bool CExecAction::OnData(ULONG ulData) noexcept { return Launch(ulData, 0, s_dataVariable, ulData); }

bool CExecAction::OnStatus(ULONG ulStatus) noexcept { return Launch(0, ulStatus, s_statusVariable, ulStatus); }

bool CExecAction::Launch(ULONG firstSlot, ULONG secondSlot, const wchar_t* variable, ULONG value) noexcept
{
    try
    {
        ExecActionStrings strings;
        ULONG typeWord = 0;
        ULONG options = 0;
        {
            std::lock_guard<std::mutex> guard(ParamLock());
            strings = m_strings;
            typeWord = TypeWord();
            options = Options();
        }
        const ULONG taskId = Task() ? Task()->Id() : 0;

        std::wstring parameters;
        if (options & kExecFormatWithTaskId)
        {
            const ULONG values[] = {taskId, firstSlot, secondSlot};
            parameters = FormatParameters(strings.parameters, values);
        }
        else if (options & kExecFormatValues)
        {
            const ULONG values[] = {firstSlot, secondSlot};
            parameters = FormatParameters(strings.parameters, values);
        }
        else
        {
            parameters = std::move(strings.parameters);
        }
        const std::wstring idText = Hex(taskId);
        const std::wstring valueText = Hex(value);

        // Everything the launch needs is its own copy: it may run later, after the launch in
        // progress on this thread (see ExecEnvironmentLock).
        return ExecEnvironmentLock::Run([typeWord, variable, strings = std::move(strings),
                                         parameters = std::move(parameters), idText, valueText] {
            // The shell may load extensions that need an apartment on this thread.
            unique_couninitialize com;
            ScopedLaunchVariables variables(s_taskIdVariable, idText, variable, valueText);
            if (typeWord == kExecShellOpenTypeWord)
                ShellOpenTarget(strings.file.c_str(), parameters.c_str(), strings.directory.c_str());
            else
                (void)ShellLaunch(strings.operation.c_str(), strings.file.c_str(), parameters.c_str(),
                                  strings.directory.c_str());
        });
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace Kelvo
