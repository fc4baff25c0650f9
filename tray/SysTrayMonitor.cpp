// CSysTrayMonitor: a tray icon and its menu items, shown through the TrayManager.
#include "tray/SysTrayMonitor.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "engine/Blocks.h"
#include "engine/Task.h"
#include "tray/TrayManager.h"

namespace Kelvo
{
// Moves the tray parameters between their block and a struct, and drives a shared notification
// icon from them through the TrayManager. SetBlock checks and parses a block before it swaps the
// new parameters in, and Start works on a copy of them. Start enters the task with the manager
// first and builds the menu afterwards; an icon whose menu ends up empty is taken down again. Stop
// and the destructor address the icon under which the task entered, which can differ from the one
// the current block names.
std::wstring ReadBlockString(const void* block, size_t offset, size_t units)
{
    const BYTE* p = static_cast<const BYTE*>(block) + offset;
    std::wstring text;
    for (size_t i = 0; i < units; ++i)
    {
        wchar_t c;
        // The block is raw bytes, so each unit is copied out rather than read through a wchar_t
        // pointer that might be misaligned.
        std::memcpy(&c, p + i * sizeof(wchar_t), sizeof c);
        if (c == L'\0')
            break;
        text.push_back(c);
    }
    return text;
}

void WriteBlockString(void* block, size_t offset, size_t units, const std::wstring& text) noexcept
{
    BYTE* p = static_cast<BYTE*>(block) + offset;
    std::memset(p, 0, units * sizeof(wchar_t));
    // units must be at least 1, because 0 - 1 would wrap round and lift the limit. A 200-unit
    // tooltip in its 128-unit field is stored as 127 units and a zero.
    const size_t n = std::min(text.size(), units - 1);
    std::memcpy(p, text.data(), n * sizeof(wchar_t));
}

bool TrayMonitorParams::Read(const void* block) noexcept
{
    try
    {
        // Filled aside first, so running out of memory halfway leaves the current parameters as
        // they were.
        TrayMonitorParams read;
        read.iconId = ReadU32(block, kOffTrayIconId);
        read.iconIndex = ReadU32(block, kOffTrayIconIndex);
        read.iconFile = ReadBlockString(block, kOffTrayIconFile, kTrayIconFileUnits);
        read.tooltip = ReadBlockString(block, kOffTrayTooltip, kTrayTooltipUnits);
        read.menuKey = ReadBlockString(block, kOffTrayMenuKey, kTrayMenuKeyUnits);
        *this = std::move(read);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

void TrayMonitorParams::Write(void* block) const noexcept
{
    WriteU32(block, kOffTrayIconId, iconId);
    WriteU32(block, kOffTrayIconIndex, iconIndex);
    WriteBlockString(block, kOffTrayIconFile, kTrayIconFileUnits, iconFile);
    WriteBlockString(block, kOffTrayTooltip, kTrayTooltipUnits, tooltip);
    WriteBlockString(block, kOffTrayMenuKey, kTrayMenuKeyUnits, menuKey);
}

unique_hicon ExtractTrayIcon(const std::wstring& file, ULONG index) noexcept
{
    HICON large = nullptr;
    HICON small = nullptr;
    // The unsigned index is passed on as an int: 0xFFFFFFFB becomes -5, which the shell takes as
    // resource id 5 instead of a position.
    if (::ExtractIconExW(file.c_str(), static_cast<int>(index), &large, &small, 1) == 0 ||
        reinterpret_cast<UINT_PTR>(large) == 1)
        return {};
    // Both handles get an owner, so the one that is not returned is destroyed here.
    unique_hicon largeOwner(large);
    unique_hicon smallOwner(small);
    return smallOwner ? std::move(smallOwner) : std::move(largeOwner);
}

CSysTrayMonitor::CSysTrayMonitor(CTask* task, TrayManager& tray) noexcept : CMonitor(task), m_tray(tray) {}

CSysTrayMonitor::~CSysTrayMonitor()
{
    if (!m_entered)
        return;
    // The next owner takes the icon over when this one was deleted or shut down.
    if (com_ptr<CTask> next = m_tray.RemoveTask(m_enteredIconId, Task(), m_terminating.load()))
        (void)next->Start();
}

bool CSysTrayMonitor::Terminate() noexcept
{
    // Only a deleted owner hands its icon over. When the tasks are released together (the
    // server shuts down) the next owner would only put the icon back for a moment and then
    // go without removing it.
    CTask* const task = Task();
    if (TypeWord() == kTrayOwnerTypeWord && task && (task->State() & TS_DELETING))
        m_terminating.store(true);
    return true;
}

TrayMonitorParams CSysTrayMonitor::Params() const
{
    // The copy lets Start call the shell and the manager without holding the parameter lock.
    std::lock_guard<std::mutex> guard(ParamLock());
    return m_params;
}

bool CSysTrayMonitor::Start() noexcept
{
    CTask* const task = Task();
    TrayMonitorParams params;
    try
    {
        params = Params();
    }
    catch (...)
    {
        return false;
    }
    const ULONG typeWord = TypeWord();
    const ULONG iconId = params.iconId;
    if (m_entered && m_enteredIconId != iconId)
    {
        // The block moved the task to another icon since it last started.
        (void)m_tray.RemoveTask(m_enteredIconId, task, false);
        m_entered = false;
    }
    if (typeWord == kTrayOwnerTypeWord)
    {
        if (params.iconFile.empty())
            return false;
        unique_hicon icon = ExtractTrayIcon(params.iconFile, params.iconIndex);
        if (!icon)
            return false;
        // The notification area keeps a copy of the picture; ours goes with `icon`.
        if (!m_tray.AddTrayIcon(iconId, icon.get(), params.tooltip))
            return false;
        // Entered only after AddTrayIcon, which looks at the owners already listed: a later owner
        // joins a shown icon without changing its picture.
        m_tray.AddOwner(iconId, task);
        m_entered = true;
        m_enteredIconId = iconId;
    }
    m_tray.AddMenuSource(iconId, task, params.menuKey, Options());
    if (m_tray.HasEntry(iconId))
    {
        m_entered = true;
        m_enteredIconId = iconId;
    }
    task->AddState(TS_STARTED);
    (void)m_tray.BuildMenu(iconId);
    // An owner without menu items fails here but stays listed. A subtype 1 task that later brings
    // items finds it through StartFirstOwner.
    if (m_tray.MenuHasItems(iconId))
    {
        if (typeWord == kTrayStarterTypeWord)
            (void)m_tray.StartFirstOwner(iconId);
        return true;
    }
    // An icon whose menu stays empty is not shown, not even for its owner.
    (void)m_tray.RemoveTrayIcon(iconId);
    task->RemoveState(TS_STARTED);
    return false;
}

bool CSysTrayMonitor::Stop() noexcept
{
    const ULONG iconId = m_entered ? m_enteredIconId : [&] {
        std::lock_guard<std::mutex> guard(ParamLock());
        return m_params.iconId;
    }();
    const ULONG typeWord = TypeWord();
    // RemoveTrayIcon clears TS_STARTED for the owners itself, so this branch does not.
    if (typeWord == kTrayOwnerTypeWord)
    {
        (void)m_tray.RemoveTrayIcon(iconId);
    }
    else if (typeWord == kTrayStarterTypeWord)
    {
        Task()->RemoveState(TS_STARTED);
        (void)m_tray.BuildMenu(iconId);
        if (!m_tray.MenuHasItems(iconId))
            (void)m_tray.RemoveTrayIcon(iconId);
    }
    return true;
}

bool CSysTrayMonitor::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    if (!BlockBufferFits(pBlock, pnSize, kTrayBlockSize))
        return false;
    ULONG headerSize = *pnSize;
    if (!CMonitor::GetBlock(pBlock, &headerSize))
        return false;
    {
        std::lock_guard<std::mutex> guard(ParamLock());
        m_params.Write(pBlock);
    }
    *pnSize = kTrayBlockSize;
    return true;
}

bool CSysTrayMonitor::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    if (!pBlock || nSize < kTrayBlockSize)
        return false;
    const MonitorBlockHeader header = MonitorBlockHeader::Read(pBlock);
    if (header.type != MONITOR_SYSTRAY || (header.options & kTrayOptionRefused))
        return false;
    TrayMonitorParams params;
    if (!params.Read(pBlock))
        return false;
    // Held across the base call too, so the base must not take this non-recursive mutex itself.
    std::lock_guard<std::mutex> guard(ParamLock());
    if (!CMonitor::SetBlock(pBlock, nSize))
        return false;
    m_params = std::move(params);
    return true;
}
} // namespace Kelvo
