#include "tray/TrayTestSupport.h"

#include "monitors/MsgMonitorBlock.h"
#include "support/NoPrinterSpool.h"

using namespace Kelvo;

namespace KelvoTest
{
std::vector<BYTE> MessageBlock(ULONG message)
{
    // Starts zeroed, so fields that neither writer sets are 0. The header and the parameters both
    // write into this one block, each at its own place.
    std::vector<BYTE> block(kMsgBlockSize, 0);
    MonitorBlockHeader header;
    header.version = kMonitorVersion;
    header.type = MONITOR_MESSAGE;
    header.Write(block.data());
    MsgMonitorParams params;
    params.message = message;
    params.Write(block.data());
    return block;
}

std::vector<BYTE> NoAction()
{
    // The block is a bare header with no action data behind it.
    std::vector<BYTE> block(kActionHeaderSize, 0);
    ActionBlockHeader header;
    header.version = kActionVersion;
    header.Write(block.data());
    return block;
}

bool TestMessageTable::RegisterMessageTask(UINT message, IServerMessageTarget* target) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_targets.emplace(message, target);
    return true;
}

void TestMessageTable::UnregisterMessageTask(UINT message, IServerMessageTarget* target) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto [first, last] = m_targets.equal_range(message);
    for (auto it = first; it != last; ++it)
    {
        // Message and target must both match, and one call removes one registration. It returns at
        // once because the iterator is invalid after the erase. An unknown pair is ignored.
        if (it->second == target)
        {
            m_targets.erase(it);
            return;
        }
    }
}

void TestMessageTable::Deliver(UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    // The targets are called with the lock held. Unregistering on another thread therefore waits
    // for a delivery to end, but a target must not register or unregister from inside the call, as
    // the mutex is not recursive.
    std::lock_guard<std::mutex> guard(m_lock);
    auto [first, last] = m_targets.equal_range(message);
    for (auto it = first; it != last; ++it)
        it->second->OnServerMessage(message, wParam, lParam);
}

HRESULT TestTrayHost::DeleteTask(ULONG taskId) noexcept
{
    // Recorded before the deletion is attempted, so refused attempts are listed too.
    deletingThreads.push_back(::GetCurrentThreadId());
    return manager ? manager->DeleteTask(taskId) : KELVO_E_NOT_FOUND;
}

TrayRig::TrayRig(bool windows2000)
    : tray(host, &messages, windows2000), m_table({messages, m_tasks, m_devices, tray, NoPrinterSpoolPipe()})
{
    if (SUCCEEDED(CTaskManager::Create(manager, &m_table)))
        host.manager = manager.get();
}

TrayRig::~TrayRig()
{
    if (manager)
    {
        // Tasks are stopped and released while the host can still reach the manager. Only then is
        // the host's pointer cleared, so a late deletion gets "not found" instead of a dying
        // manager.
        manager->StopTasks();
        manager->ReleaseTasks();
    }
    host.manager = nullptr;
    manager.reset();
}

std::wstring TrayRig::Menu(const std::wstring& name, const std::vector<std::wstring>& items)
{
    const std::wstring path = L"Software\\KelvoTrayTest\\" + name;
    unique_hkey menu;
    ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, menu.put(), nullptr);
    // Subkeys are named "00", "01" and so on. Existing ones are not removed: writing {A, B} and
    // then {C} under one name leaves C and B.
    for (size_t i = 0; i < items.size(); ++i)
    {
        unique_hkey item;
        wchar_t sub[8];
        ::wsprintfW(sub, L"%02u", static_cast<unsigned>(i));
        ::RegCreateKeyExW(menu.get(), sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, item.put(), nullptr);
        const std::wstring& text = items[i];
        ::RegSetValueExW(item.get(), L"EN", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    return L"HKCU\\" + path;
}

ULONG TrayRig::Create(const std::vector<BYTE>& monitor, const std::vector<BYTE>& action, ULONG flags)
{
    ULONG id = 0;
    // TF_NOSTART is always added, so creating a task never starts it. Failure is reported as id 0.
    if (FAILED(manager->CreateTask(flags | TF_NOSAVE | TF_NOSTART, static_cast<ULONG>(monitor.size()),
                                   monitor.data(), static_cast<ULONG>(action.size()), action.data(), &id)))
        return 0;
    return id;
}

HRESULT TrayRig::Start(ULONG id) const
{
    com_ptr<CTask> task = Task(id);
    return task ? task->Start() : KELVO_E_NOT_FOUND;
}

HRESULT TrayRig::Stop(ULONG id) const
{
    com_ptr<CTask> task = Task(id);
    return task ? task->Stop() : KELVO_E_NOT_FOUND;
}

std::wstring TrayRig::MenuShape(ULONG iconId) const
{
    HMENU menu = tray.MenuHandle(iconId);
    // Keeps an icon without a menu apart from a menu without items, which gives an empty string.
    if (!menu)
        return L"(none)";
    std::wstring shape;
    const int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i)
    {
        wchar_t text[260] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 260;
        ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        if (!shape.empty())
            shape += L" | ";
        shape += (info.fType & MFT_SEPARATOR) ? L"-" : text;
    }
    return shape;
}

HRESULT TrayRig::EnteredTasks::FindTasks(std::span<const ULONG> ids,
                                        std::vector<com_ptr<CTask>>& tasks) const noexcept
{
    tasks.clear();
    try
    {
        std::lock_guard<std::mutex> guard(lock);
        for (ULONG id : ids)
        {
            auto it = entered.find(id);
            if (it != entered.end() && it->second->TryAddRef())
                tasks.push_back(com_ptr<CTask>::attach(it->second));
        }
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void TrayRig::EnterForMerge(ULONG id)
{
    com_ptr<CTask> task = Task(id);
    std::lock_guard<std::mutex> guard(m_tasks.lock);
    if (task)
        m_tasks.entered[id] = task.get();
}

void TrayRig::LeaveForMerge(ULONG id)
{
    std::lock_guard<std::mutex> guard(m_tasks.lock);
    m_tasks.entered.erase(id);
}

void TrayRig::PostNotice(ULONG iconId, UINT notice) const
{
    ::PostMessageW(tray.Window(), TrayManager::kCallbackMessage, iconId, notice);
}
} // namespace KelvoTest
