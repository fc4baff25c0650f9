// What the tray tests share: a tray of their own over a task manager of their own, menus in
// a registry sandbox, blocks of tray tasks and display actions, and message pumping with
// bounded waits (the tray's window lives on the test's thread).
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KelvoSrv.h"
#include "common/UniqueResource.h"
#include "creation/CreationTable.h"
#include "engine/MessageTableInterface.h"
#include "engine/TaskDirectory.h"
#include "support/FakeDeviceAccess.h"
#include "support/RegistrySandbox.h"
#include "taskmanager/TaskManager.h"
#include "tray/DisplayAction.h"
#include "tray/SysTrayMonitor.h"
#include "tray/TrayManager.h"

namespace KelvoTest
{
// Runs the thread's messages until pred() holds; false when it did not within timeoutMs.
template <typename Pred> bool PumpUntil(Pred pred, DWORD timeoutMs = 30000)
{
    const DWORD start = ::GetTickCount();
    for (;;)
    {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (pred())
            return true;
        if (::GetTickCount() - start > timeoutMs)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// Whether the notification area holds the icon (it refuses to modify one it does not know).
inline bool IconShown(HWND window, ULONG iconId)
{
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = iconId;
    return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}
// Takes the icon away behind the tray's back, as a restart of the notification area does.
inline bool DropIcon(HWND window, ULONG iconId)
{
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = iconId;
    return ::Shell_NotifyIconW(NIM_DELETE, &nid) != FALSE;
}

// A file with icon resources that every prefix has.
inline std::wstring IconFile()
{
    wchar_t path[MAX_PATH] = {};
    ::GetSystemDirectoryW(path, MAX_PATH);
    return std::wstring(path) + L"\\shell32.dll";
}

inline std::vector<BYTE> TrayBlock(USHORT subtype, ULONG iconId, const std::wstring& iconFile,
                                   const std::wstring& tooltip, const std::wstring& menuKey, ULONG options = 0,
                                   ULONG iconIndex = 3)
{
    std::vector<BYTE> block(Kelvo::kTrayBlockSize, 0);
    Kelvo::MonitorBlockHeader header;
    header.version = Kelvo::kMonitorVersion;
    header.type = MONITOR_SYSTRAY;
    header.subtype = subtype;
    header.options = options;
    header.Write(block.data());
    Kelvo::TrayMonitorParams params;
    params.iconId = iconId;
    params.iconIndex = iconIndex;
    params.iconFile = iconFile;
    params.tooltip = tooltip;
    params.menuKey = menuKey;
    params.Write(block.data());
    return block;
}

inline std::vector<BYTE> DisplayBlock(ULONG iconId, const std::wstring& text, const std::wstring& title,
                                      const GUID& classId = GUID_NULL, ULONG options = 0, ULONG timeoutMs = 5000,
                                      USHORT subtype = 0)
{
    std::vector<BYTE> block(Kelvo::kDisplayBlockSize, 0);
    Kelvo::ActionBlockHeader header;
    header.version = Kelvo::kActionVersion;
    header.type = ACTION_DISPLAY;
    header.subtype = subtype;
    header.options = options;
    header.Write(block.data());
    Kelvo::WriteGuid(block.data(), Kelvo::kOffDisplayClassId, classId);
    Kelvo::DisplayParams params;
    params.iconId = iconId;
    params.timeoutMs = timeoutMs;
    params.infoFlags = NIIF_INFO;
    params.text = text;
    params.title = title;
    params.spareWord = 0x5A5A;
    params.spareText = L"kept";
    params.Write(block.data());
    return block;
}

// A message monitor (type 7) watching one message number.
std::vector<BYTE> MessageBlock(ULONG message);

// The server window's message table, played by the test: it delivers what the test asks.
class TestMessageTable final : public Kelvo::IMessageTable
{
  public:
    bool RegisterMessageTask(UINT message, Kelvo::IServerMessageTarget* target) noexcept override;
    void UnregisterMessageTask(UINT message, Kelvo::IServerMessageTarget* target) noexcept override;
    void Deliver(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) noexcept;

  private:
    std::mutex m_lock;
    std::multimap<UINT, Kelvo::IServerMessageTarget*> m_targets;
};

// The tray's task host: the test's task manager, recording the threads that delete.
class TestTrayHost final : public Kelvo::ITrayTaskHost
{
  public:
    HRESULT DeleteTask(ULONG taskId) noexcept override;
    Kelvo::CTaskManager* manager = nullptr;
    std::vector<DWORD> deletingThreads;
};

// A tray, a creation table with it and a task manager of its own, in a registry sandbox.
class TrayRig
{
  public:
    explicit TrayRig(bool windows2000 = false);
    ~TrayRig();

    // Writes a menu with the named items (each with its "EN" text) and returns its key path.
    std::wstring Menu(const std::wstring& name, const std::vector<std::wstring>& items);
    // Creates a task (unsaved, not started); its id, 0 on failure.
    ULONG Create(const std::vector<BYTE>& monitor, const std::vector<BYTE>& action, ULONG flags = 0);
    Kelvo::com_ptr<Kelvo::CTask> Task(ULONG id) const { return manager->Find(id); }
    HRESULT Start(ULONG id) const;
    HRESULT Stop(ULONG id) const;
    // "A | - | B": the texts of the icon's menu, "-" for separators.
    std::wstring MenuShape(ULONG iconId) const;
    void PostNotice(ULONG iconId, UINT notice) const;

    // The tasks that the rig's merge monitors find by id: only those entered here, held
    // without a reference (a test takes a task out before it goes).
    void EnterForMerge(ULONG id);
    void LeaveForMerge(ULONG id);

    RegistrySandbox sandbox;
    TestMessageTable messages;
    TestTrayHost host;
    Kelvo::TrayManager tray;
    Kelvo::com_ptr<Kelvo::CTaskManager> manager;

  private:
    struct EnteredTasks final : Kelvo::ITaskDirectory
    {
        HRESULT FindTasks(std::span<const ULONG> ids,
                          std::vector<Kelvo::com_ptr<Kelvo::CTask>>& tasks) const noexcept override;
        mutable std::mutex lock;
        std::map<ULONG, Kelvo::CTask*> entered;
    };
    EnteredTasks m_tasks;
    Kelvo::FakeDeviceAccess m_devices;
    Kelvo::CreationTable m_table;
};

// The action block that does nothing.
std::vector<BYTE> NoAction();
} // namespace KelvoTest
