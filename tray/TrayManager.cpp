// TrayManager: icons, menus and balloons of the notification area, on the main thread's
// message-only window.
#include "tray/TrayManager.h"

#include <shellapi.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

#include "engine/Blocks.h"
#include "engine/Monitor.h"
#include "engine/Task.h"
#include "tray/DisplayAction.h"
#include "tray/SysTrayMonitor.h"
#include "engine/MonitorProperties.h"

namespace Kelvo
{
namespace
{
// Keeps one entry per icon id with its owners, menu sources, menu and waiting balloons, and turns
// the shell's notices on a hidden window into menu commands, callbacks and task deletions. Balloon
// requests from other threads and deletions that must not run inside the caller are queued under
// m_lock, then announced with kRunHandOvers and carried out on the window's thread. The lock is
// released before a task is started, stopped or deleted, since those calls can come back into the
// manager. On Windows 2000 a 10 ms timer stands in for the balloon notices.
constexpr wchar_t kWindowClass[] = L"Kelvo Tray Window";
constexpr wchar_t kTaskbarCreated[] = L"TaskbarCreated";
// The message record that a clicked balloon leaves in its task's monitor data: 48 bytes, the
// message number at offset 8, everything else 0.
constexpr ULONG kClickRecordSize = 48;
constexpr size_t kOffClickMessage = 8;
// A pressed button that ended an emulated balloon is waited for at most this long.
constexpr DWORD kButtonReleaseCapMs = 30000;

template <size_t N> void CopyField(wchar_t (&field)[N], const std::wstring& text) noexcept
{
    // One unit is kept for the terminator: a 300-unit text in the 256-unit szInfo keeps 255 units,
    // or 254 when the last one kept would be the first half of a surrogate pair.
    const std::wstring cut = CutAtCharacter(text, N - 1);
    std::copy(cut.begin(), cut.end(), field);
    field[cut.size()] = L'\0';
}

bool ClassIs(HWND hwnd, const wchar_t* name) noexcept
{
    wchar_t buffer[64] = {};
    // A null window gives false, which FindTrayTooltip relies on when a tooltip has no parent or
    // owner.
    return hwnd && ::GetClassNameW(hwnd, buffer, 64) > 0 && ::lstrcmpiW(buffer, name) == 0;
}

// The notification area's tooltip window: a tooltip whose parent (or owner) is the taskbar.
HWND FindTrayTooltip() noexcept
{
    HWND candidate = nullptr;
    // Passing the last candidate back continues the search behind it among the top-level windows;
    // null ends the list.
    while ((candidate = ::FindWindowExW(nullptr, candidate, L"tooltips_class32", nullptr)) != nullptr)
    {
        if (ClassIs(::GetParent(candidate), L"Shell_TrayWnd") ||
            ClassIs(::GetWindow(candidate, GW_OWNER), L"Shell_TrayWnd"))
            return candidate;
    }
    return nullptr;
}

// Only the high bit says that the key is down now; the low bit, a press since an earlier call, is
// masked out.
bool ButtonDown(int key) noexcept { return (::GetAsyncKeyState(key) & 0x8000) != 0; }
} // namespace

std::wstring CutAtCharacter(const std::wstring& text, size_t maxChars)
{
    if (text.size() <= maxChars)
        return text;
    // With maxChars 4 and a text of three letters and a surrogate pair, text[3] is the high half,
    // so cut drops to 3 and the three letters remain.
    size_t cut = maxChars;
    // Never leave half of a surrogate pair behind.
    if (cut > 0 && IS_HIGH_SURROGATE(text[cut - 1]))
        --cut;
    return text.substr(0, cut);
}

bool TrayManager::PlatformIsWindows2000() noexcept
{
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // An unreadable version counts as not Windows 2000, which selects the longer icon record and
    // no balloon timer.
    if (!::GetVersionExW(&info))
        return false;
    return info.dwMajorVersion == 5 && info.dwMinorVersion == 0;
}

// The constructing thread becomes the window's thread and has to run the message loop, or queued
// balloons and deletions are never handled.
TrayManager::TrayManager(ITrayTaskHost& host, IMessageTable* messages, bool windows2000) noexcept
    : m_host(host), m_messages(messages), m_windows2000(windows2000), m_windowThread(::GetCurrentThreadId()),
      m_language(MenuLanguage::Current())
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TrayManager::WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    (void)::RegisterClassExW(&wc); // a second manager of the process finds it registered
    m_window.reset(::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this));
    if (m_messages)
    {
        // Explorer broadcasts this message when it has made a new taskbar. A message-only window
        // receives no broadcasts, so it has to come in through the message table.
        m_taskbarCreated = ::RegisterWindowMessageW(kTaskbarCreated);
        // A refused registration resets the number to 0, so the destructor does not unregister
        // what was never entered.
        if (m_taskbarCreated && !m_messages->RegisterMessageTask(m_taskbarCreated, this))
            m_taskbarCreated = 0;
    }
}

TrayManager::~TrayManager()
{
    if (m_messages && m_taskbarCreated)
        m_messages->UnregisterMessageTask(m_taskbarCreated, this);
    // The tasks that the icons and requests hold go after the lock: a last release ends a
    // tray monitor, which takes the lock itself.
    std::map<ULONG, TrayIconEntry> icons;
    std::vector<BalloonRequest> requests;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& [iconId, entry] : m_icons)
        {
            NOTIFYICONDATAW nid{};
            nid.cbSize = RecordSize();
            nid.hWnd = m_window.get();
            nid.uID = iconId;
            ::Shell_NotifyIconW(NIM_DELETE, &nid);
            DestroyTrayMenu(entry.menu);
        }
        icons.swap(m_icons);
        requests.swap(m_requests);
    }
}

void TrayManager::DropMenuLocked(TrayMenuState& state) noexcept
{
    if (state.menu && state.menu == m_openMenu)
    {
        // The user has it open: it goes when it closes, and the choice made in it still runs.
        m_openMenuDropped = true;
        state = {};
        return;
    }
    DestroyTrayMenu(state);
}

bool TrayManager::OnWindowThread() const noexcept { return ::GetCurrentThreadId() == m_windowThread; }

// cbSize tells the shell which fields the record has, so each record here takes its size from this
// method. The longer form includes guidItem and ends before hBalloonIcon.
ULONG TrayManager::RecordSize() const noexcept
{
    // Windows 2000 knows the record only up to the balloon fields.
    return m_windows2000 ? static_cast<ULONG>(offsetof(NOTIFYICONDATAW, guidItem))
                         : static_cast<ULONG>(offsetof(NOTIFYICONDATAW, hBalloonIcon));
}

// ---- Icons ----

bool TrayManager::AddTrayIcon(ULONG iconId, HICON icon, const std::wstring& tooltip) noexcept
{
    if (!m_window)
        return false;
    // May be null: a balloon without a shown owner asks for an icon that has no picture.
    HICON image = icon;
    unique_hicon extracted;
    std::wstring tip;
    try
    {
        tip = tooltip;
        if (com_ptr<CTask> owner = FirstOwner(iconId))
        {
            if (owner->State() & TS_STARTED)
                return true; // shown already
            // The first owner's picture wins over what the caller brought.
            std::vector<BYTE> block(kTrayBlockSize);
            ULONG size = 0;
            TrayMonitorParams params;
            // The owner's picture is taken only from a complete tray block that names an icon
            // file; otherwise the caller's picture and tooltip stay.
            if (SUCCEEDED(owner->GetMonitor(kTrayBlockSize, block.data(), &size)) && size == kTrayBlockSize &&
                params.Read(block.data()) && !params.iconFile.empty())
            {
                // Declared outside the try block, because nid holds only the bare handle and the
                // picture must live until the shell has copied it.
                extracted = ExtractTrayIcon(params.iconFile, params.iconIndex);
                if (extracted)
                {
                    image = extracted.get();
                    tip = params.tooltip;
                }
            }
            // Only a caller with a picture, a monitor's Start, marks the owners as started.
            // ShowBalloonHere passes null and leaves their state alone.
            if (icon)
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (auto it = m_icons.find(iconId); it != m_icons.end())
                    for (CTask* o : it->second.owners)
                        o->AddState(TS_STARTED);
            }
        }
    }
    catch (...)
    {
        return false;
    }
    NOTIFYICONDATAW nid{};
    nid.cbSize = RecordSize();
    nid.hWnd = m_window.get();
    nid.uID = iconId;
    // Without NIF_MESSAGE the shell would send no clicks or balloon notices for this icon.
    nid.uFlags = NIF_MESSAGE;
    nid.uCallbackMessage = kCallbackMessage;
    if (image)
    {
        nid.uFlags |= NIF_ICON;
        nid.hIcon = image;
    }
    if (!tip.empty())
    {
        nid.uFlags |= NIF_TIP;
        CopyField(nid.szTip, tip);
    }
    if (::Shell_NotifyIconW(NIM_ADD, &nid))
        return true;
    // An icon that a balloon put up without an owner is there already: it takes the picture.
    return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

bool TrayManager::RemoveTrayIcon(ULONG iconId) noexcept
{
    NOTIFYICONDATAW nid{};
    nid.cbSize = RecordSize();
    nid.hWnd = m_window.get();
    nid.uID = iconId;
    // A notification area that restarted has lost the icon already and refuses to delete it;
    // the entry is emptied all the same, or its dead balloons would stay ahead of new ones.
    const bool removed = ::Shell_NotifyIconW(NIM_DELETE, &nid) != FALSE;
    bool queued = false;
    std::deque<com_ptr<CTask>> released; // let go of after the lock
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto it = m_icons.find(iconId); it != m_icons.end())
        {
            TrayIconEntry& entry = it->second;
            DropMenuLocked(entry.menu);
            try
            {
                for (const com_ptr<CTask>& task : entry.balloons)
                {
                    if (task)
                    {
                        m_deletions.push_back(task->Id());
                        queued = true;
                    }
                }
            }
            catch (...)
            {
            }
            released.swap(entry.balloons);
            DropWin2kLocked(iconId);
            for (CTask* owner : entry.owners)
                owner->RemoveState(TS_STARTED);
        }
    }
    if (queued)
        ::PostMessageW(m_window.get(), kRunHandOvers, 0, 0);
    return removed;
}

void TrayManager::DropWin2kLocked(ULONG iconId) noexcept
{
    if (m_win2k.empty())
        return;
    const bool frontGoes = m_win2k.front().iconId == iconId;
    std::erase_if(m_win2k, [&](const Win2kBalloon& b) { return b.iconId == iconId; });
    if (m_win2k.empty())
    {
        ::KillTimer(m_window.get(), kWin2kTimer);
        return;
    }
    if (frontGoes)
    {
        // The next balloon is shown from now on, for its own time.
        Win2kBalloon& next = m_win2k.front();
        next.endTick = ::GetTickCount() + next.timeoutMs;
        if (HWND tooltip = FindTrayTooltip())
            ::GetWindowRect(tooltip, &next.rect);
    }
}

HRESULT TrayManager::StartFirstOwner(ULONG iconId) noexcept
{
    com_ptr<CTask> owner = FirstOwner(iconId);
    if (!owner)
        return E_FAIL;
    // Success codes are flattened: S_FALSE from the task also comes back as S_OK.
    return SUCCEEDED(owner->Start()) ? S_OK : E_FAIL;
}

HRESULT TrayManager::StopFirstOwner(ULONG iconId) noexcept
{
    com_ptr<CTask> owner = FirstOwner(iconId);
    if (!owner)
        return E_FAIL;
    return SUCCEEDED(owner->Stop()) ? S_OK : E_FAIL;
}

void TrayManager::ReshowIcons() noexcept
{
    // References are collected under the lock and used after it, because Stop and Start lead back
    // into methods that take m_lock.
    std::vector<com_ptr<CTask>> started;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        try
        {
            for (auto& [iconId, entry] : m_icons)
            {
                // An owner whose last reference is already gone refuses TryAddRef and is passed
                // over.
                if (!entry.owners.empty() && (entry.owners.front()->State() & TS_STARTED) &&
                    entry.owners.front()->TryAddRef())
                    started.push_back(com_ptr<CTask>::attach(entry.owners.front()));
            }
        }
        catch (...)
        {
        }
    }
    for (const com_ptr<CTask>& owner : started)
    {
        (void)owner->Stop();
        (void)owner->Start();
    }
}

// ---- Balloons ----

bool TrayManager::ShowBalloon(ULONG iconId, ULONG timeoutMs, ULONG infoFlags, CTask* task, const std::wstring& text,
                              const std::wstring& title) noexcept
{
    if (OnWindowThread())
        return ShowBalloonHere(iconId, timeoutMs, infoFlags, task, text, title);
    // The window's thread shows it; this thread (a monitor's worker) does not wait for it.
    try
    {
        BalloonRequest request;
        request.iconId = iconId;
        request.timeoutMs = timeoutMs;
        request.infoFlags = infoFlags;
        // The request holds its own reference, so the task object still exists when the window's
        // thread gets to it.
        request.task = com_ptr<CTask>(task);
        request.text = text;
        request.title = title;
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(std::move(request));
    }
    catch (...)
    {
        return false;
    }
    // True means that the request was handed over, not that the balloon is visible; a later
    // refusal by the shell is dealt with in ShowBalloonHere.
    return ::PostMessageW(m_window.get(), kRunHandOvers, 0, 0) != FALSE;
}

bool TrayManager::ShowBalloonHere(ULONG iconId, ULONG timeoutMs, ULONG infoFlags, CTask* task,
                                  const std::wstring& text, const std::wstring& title) noexcept
{
    if (!m_window)
        return false;
    // The balloon queue that a click reaches lives in the icon's entry: a task's balloon on an
    // icon that no tray task uses would never be clicked, closed or timed out for its task.
    if (task && !text.empty() && !HasEntry(iconId))
        return false;
    if (!text.empty())
    {
        // The owner's own icon should carry the balloon; starting a started owner does nothing.
        if (com_ptr<CTask> owner = FirstOwner(iconId))
            (void)owner->Start();
        bool idle = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            idle = IdleLocked(iconId);
        }
        if (idle && !AddTrayIcon(iconId, nullptr, std::wstring()))
            return false;
    }

    NOTIFYICONDATAW nid{};
    nid.cbSize = RecordSize();
    nid.hWnd = m_window.get();
    nid.uID = iconId;
    nid.uFlags = NIF_INFO;
    nid.uTimeout = timeoutMs;
    nid.dwInfoFlags = infoFlags;
    try
    {
        CopyField(nid.szInfo, text);
        CopyField(nid.szInfoTitle, title);
    }
    catch (...)
    {
        return false;
    }

    bool queuedHere = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto it = m_icons.find(iconId); it != m_icons.end() && !text.empty())
        {
            try
            {
                it->second.balloons.push_back(com_ptr<CTask>(task));
                queuedHere = true;
            }
            catch (...)
            {
                return false;
            }
        }
    }

    if (::Shell_NotifyIconW(NIM_MODIFY, &nid))
    {
        if (!m_windows2000)
            return true;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!text.empty())
        {
            if (HWND tooltip = FindTrayTooltip())
            {
                Win2kBalloon record;
                record.iconId = iconId;
                record.timeoutMs = std::clamp<ULONG>(timeoutMs, kWin2kMinTimeout, kWin2kMaxTimeout);
                record.endTick = ::GetTickCount() + record.timeoutMs;
                ::GetWindowRect(tooltip, &record.rect);
                try
                {
                    m_win2k.push_back(record);
                }
                catch (...)
                {
                    return true;
                }
                ::SetTimer(m_window.get(), kWin2kTimer, 10, nullptr);
            }
        }
        else if (!m_win2k.empty())
        {
            m_win2k.front().endTick = ::GetTickCount(); // ends at the next tick
        }
        return true;
    }

    // Refused: the balloon's task does not stay. It is deleted from the message loop, never
    // here: this may be the task's own action, on the main thread inside a task manager call.
    if (queuedHere)
    {
        com_ptr<CTask> released; // let go of after the lock
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (auto it = m_icons.find(iconId); it != m_icons.end())
            {
                auto& balloons = it->second.balloons;
                // The request just added, not an older balloon that is still shown.
                for (auto b = balloons.rbegin(); b != balloons.rend(); ++b)
                {
                    if (b->get() == task)
                    {
                        released = std::move(*b);
                        balloons.erase(std::next(b).base());
                        break;
                    }
                }
            }
        }
        if (task)
            QueueDeletion(task->Id());
        RemoveIfIdle(iconId);
    }
    return false;
}

void TrayManager::QueueDeletion(ULONG taskId) noexcept
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        try
        {
            // Queued by id, so a waiting deletion does not keep the task object alive.
            m_deletions.push_back(taskId);
        }
        catch (...)
        {
            return;
        }
    }
    ::PostMessageW(m_window.get(), kRunHandOvers, 0, 0);
}

void TrayManager::RunHandOvers() noexcept
{
    std::vector<BalloonRequest> requests;
    std::vector<ULONG> deletions;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Swapping empties the queues in one step and frees the lock for the calls below. A
        // balloon refused in the first loop queues its deletion in m_deletions, not in this local
        // list, and it runs with the next kRunHandOvers.
        requests.swap(m_requests);
        deletions.swap(m_deletions);
    }
    for (const BalloonRequest& request : requests)
    {
        // A task deleted since it asked shows nothing.
        if (request.task && (request.task->State() & TS_DELETING))
            continue;
        (void)ShowBalloonHere(request.iconId, request.timeoutMs, request.infoFlags, request.task.get(), request.text,
                              request.title);
    }
    for (ULONG taskId : deletions)
        (void)m_host.DeleteTask(taskId);
}

void TrayManager::RemoveIfIdle(ULONG iconId) noexcept
{
    bool idle = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // RemoveTrayIcon takes m_lock itself, so the check and the removal need two separate
        // locked steps.
        idle = IdleLocked(iconId);
    }
    if (idle)
        (void)RemoveTrayIcon(iconId);
}

// The caller must hold m_lock.
bool TrayManager::IdleLocked(ULONG iconId) const noexcept
{
    // One pending emulated balloon, whichever icon it belongs to, keeps all icons from counting as
    // idle.
    if (!m_win2k.empty())
        return false;
    auto it = m_icons.find(iconId);
    // An id without an entry is idle as well, which covers icons put up just for a balloon.
    // GetMenuItemCount gives -1 for a bad handle, hence the comparison with <= 0.
    return it == m_icons.end() || !it->second.menu.menu || ::GetMenuItemCount(it->second.menu.menu) <= 0;
}

// ---- What the tray monitor does ----

void TrayManager::AddOwner(ULONG iconId, CTask* task) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    try
    {
        TrayIconEntry& entry = m_icons[iconId];
        // A task that starts again keeps its place, so a restart does not change which owner is
        // first and supplies the picture.
        if (std::find(entry.owners.begin(), entry.owners.end(), task) == entry.owners.end())
            entry.owners.push_back(task);
    }
    catch (...)
    {
    }
}

void TrayManager::AddMenuSource(ULONG iconId, CTask* task, const std::wstring& menuKey, ULONG options) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_icons.find(iconId);
    // Entries are made by AddOwner alone: a task that only brings menu items has no effect until
    // the icon has had an owner.
    if (it == m_icons.end())
        return;
    auto& sources = it->second.sources;
    auto source = std::find_if(sources.begin(), sources.end(), [&](const MenuSource& s) { return s.task == task; });
    if (source != sources.end())
    {
        // A listed task keeps its place and the menu key it came with; only its options are
        // renewed.
        source->options = options;
        return;
    }
    try
    {
        MenuSource added;
        added.options = options;
        added.menuKey = menuKey;
        added.task = task;
        sources.push_back(std::move(added));
    }
    catch (...)
    {
    }
}

bool TrayManager::BuildMenu(ULONG iconId) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_icons.find(iconId);
    if (it == m_icons.end())
        return false;
    if (it->second.sources.empty())
        return false;
    DropMenuLocked(it->second.menu);
    return BuildTrayMenu(it->second.sources, it->second.menu, m_nextItemId, m_language);
}

bool TrayManager::MenuHasItems(ULONG iconId) const noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_icons.find(iconId);
    return it != m_icons.end() && it->second.menu.menu && ::GetMenuItemCount(it->second.menu.menu) > 0;
}

com_ptr<CTask> TrayManager::FirstOwner(ULONG iconId) const noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_icons.find(iconId);
    // The list holds plain pointers. TryAddRef secures the task before the lock is released and
    // fails for one that is already on its way out; attach then takes that reference over without
    // adding another.
    if (it == m_icons.end() || it->second.owners.empty() || !it->second.owners.front()->TryAddRef())
        return {};
    return com_ptr<CTask>::attach(it->second.owners.front());
}

com_ptr<CTask> TrayManager::RemoveTask(ULONG iconId, CTask* task, bool terminating) noexcept
{
    std::deque<com_ptr<CTask>> released; // the erased entry's balloons, let go of after the lock
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_icons.find(iconId);
    if (it == m_icons.end())
        return {};
    TrayIconEntry& entry = it->second;
    std::erase_if(entry.sources, [&](const MenuSource& s) { return s.task == task; });
    std::erase(entry.owners, task);
    if (entry.owners.empty())
    {
        if (entry.sources.empty())
        {
            DropMenuLocked(entry.menu);
            released.swap(entry.balloons);
            DropWin2kLocked(iconId);
            m_icons.erase(it);
            // An icon whose entry goes has nothing left that would ever remove it.
            NOTIFYICONDATAW nid{};
            nid.cbSize = RecordSize();
            nid.hWnd = m_window.get();
            nid.uID = iconId;
            (void)::Shell_NotifyIconW(NIM_DELETE, &nid);
        }
        return {};
    }
    if (terminating && entry.owners.front()->TryAddRef())
        return com_ptr<CTask>::attach(entry.owners.front());
    return {};
}

// ---- Inspection ----

bool TrayManager::HasEntry(ULONG iconId) const noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_icons.count(iconId) != 0;
}

size_t TrayManager::OwnerCount(ULONG iconId) const noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_icons.find(iconId);
    return it == m_icons.end() ? 0 : it->second.owners.size();
}

size_t TrayManager::BalloonCount(ULONG iconId) const noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_icons.find(iconId);
    return it == m_icons.end() ? 0 : it->second.balloons.size();
}

size_t TrayManager::Win2kPending() const noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_win2k.size();
}

bool TrayManager::Win2kFront(ULONG& iconId, ULONG& timeoutMs) const noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The output values are left unchanged when nothing is pending.
    if (m_win2k.empty())
        return false;
    iconId = m_win2k.front().iconId;
    timeoutMs = m_win2k.front().timeoutMs;
    return true;
}

HMENU TrayManager::MenuHandle(ULONG iconId) const noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_icons.find(iconId);
    // The entry goes on owning the menu: the handle is good only until the icon or its entry is
    // removed or the menu is rebuilt.
    return it == m_icons.end() ? nullptr : it->second.menu.menu;
}


// ---- The window ----

LRESULT CALLBACK TrayManager::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    if (message == WM_NCCREATE)
    {
        // The constructor passed `this` as the creation parameter; storing it in the window lets
        // later messages find their manager.
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TrayManager*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCDESTROY)
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    // While CreateWindowExW is still running, m_window is empty, so the creation messages get the
    // default handling.
    if (self && self->m_window.get() == hwnd)
        return self->Handle(message, wParam, lParam);
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT TrayManager::Handle(UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    switch (message)
    {
    case kCallbackMessage:
        OnIconNotice(static_cast<ULONG>(wParam), static_cast<UINT>(LOWORD(lParam)));
        return 0;
    case kRunHandOvers:
        if (m_menuOpen)
            m_handOversWaiting = true;
        else
            RunHandOvers();
        return 0;
    case kReshowIcons:
        if (m_menuOpen)
            m_reshowWaiting = true;
        else
            ReshowIcons();
        return 0;
    case WM_TIMER:
        OnWin2kTimer(static_cast<UINT_PTR>(wParam));
        return 0;
    case kReleaseTask:
        // A client's call of a menu item is over: the task it held is let go of here.
        (void)com_ptr<CTask>::attach(reinterpret_cast<CTask*>(lParam));
        return 0;
    default:
        return ::DefWindowProcW(m_window.get(), message, wParam, lParam);
    }
}

void TrayManager::OnServerMessage(UINT message, WPARAM, LPARAM) noexcept
{
    // Runs under the message table's lock: only hand it to the own window.
    if (message == m_taskbarCreated)
        ::PostMessageW(m_window.get(), kReshowIcons, 0, 0);
}

void TrayManager::OnIconNotice(ULONG iconId, UINT event) noexcept
{
    switch (event)
    {
    case WM_RBUTTONUP:
        ShowMenu(iconId);
        return;
    case WM_LBUTTONDBLCLK: {
        TrayMenuState state;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_icons.find(iconId);
            if (it == m_icons.end())
                return;
            // Copied, because RunMenuCommand locks m_lock again and must be called without it.
            state = it->second.menu;
        }
        RunMenuCommand(iconId, DefaultMenuCommand(state));
        return;
    }
    case kBalloonHide:
    case kBalloonTimeout:
        OnBalloonEnded(iconId, false);
        return;
    case kBalloonClick:
        OnBalloonEnded(iconId, true);
        return;
    default:
        return; // kBalloonShow and the other mouse events
    }
}

void TrayManager::OnBalloonEnded(ULONG iconId, bool clicked) noexcept
{
    com_ptr<CTask> task;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto it = m_icons.find(iconId); it != m_icons.end() && !it->second.balloons.empty())
        {
            task = std::move(it->second.balloons.front());
            it->second.balloons.pop_front();
        }
    }
    if (!clicked)
    {
        if (task)
            (void)m_host.DeleteTask(task->Id());
        RemoveIfIdle(iconId);
        return;
    }
    RemoveIfIdle(iconId);
    if (task && !(task->State() & TS_DELETING))
    {
        BYTE record[kClickRecordSize] = {};
        WriteU32(record, kOffClickMessage, kBalloonClick);
        (void)task->SetData(kClickRecordSize, record);
        ULONG lastData = 0;
        (void)task->GetMonitorProperty(kMonitorPropLastData, &lastData);
        CAction* action = task->Action();
        if (action && action->TypeWord() == kDisplayTypeWord)
            (void)static_cast<CDisplayAction*>(action)->NotifyClicked(lastData);
        (void)m_host.DeleteTask(task->Id());
    }
    RemoveIfIdle(iconId);
}

void TrayManager::ShowMenu(ULONG iconId) noexcept
{
    // What the user sees: the menu as it is now and the sources its command numbers belong
    // to, with their tasks held. The menu loop serves calls that may rebuild or remove the
    // icon's menu; the open menu then stays as it is until it closes.
    TrayMenuState state;
    std::vector<MenuSource> sources;
    std::vector<com_ptr<CTask>> held;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_icons.find(iconId);
        if (it == m_icons.end() || !it->second.menu.menu || m_openMenu)
            return;
        try
        {
            for (const MenuSource& source : it->second.sources)
            {
                if (!source.task || !source.task->TryAddRef())
                    continue;
                held.push_back(com_ptr<CTask>::attach(source.task));
                sources.push_back(source);
            }
        }
        catch (...)
        {
            return;
        }
        state = it->second.menu;
        m_openMenu = state.menu;
        m_openMenuDropped = false;
    }
    POINT pt{};
    ::GetCursorPos(&pt);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(m_window.get());
    m_menuOpen = true;
    const UINT chosen = static_cast<UINT>(::TrackPopupMenu(
        state.menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x, pt.y, 0, m_window.get(), nullptr));
    m_menuOpen = false;
    bool dropped = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_openMenu = nullptr;
        dropped = std::exchange(m_openMenuDropped, false);
    }
    ::PostMessageW(m_window.get(), WM_NULL, 0, 0);
    if (std::exchange(m_reshowWaiting, false))
        ::PostMessageW(m_window.get(), kReshowIcons, 0, 0);
    if (std::exchange(m_handOversWaiting, false))
        ::PostMessageW(m_window.get(), kRunHandOvers, 0, 0);
    if (chosen != 0 &&
        ExecuteMenuCommand(state, sources, chosen, m_window.get(), kReleaseTask) == MenuCommandEffect::StopFirstOwner)
        (void)StopFirstOwner(iconId);
    // A menu replaced while it was open belongs to nobody else any more.
    if (dropped)
        DestroyTrayMenu(state);
}

void TrayManager::RunMenuCommand(ULONG iconId, UINT itemId) noexcept
{
    if (itemId == 0)
        return;
    TrayMenuState state;
    std::vector<MenuSource> sources;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_icons.find(iconId);
        if (it == m_icons.end())
            return;
        state = it->second.menu;
        try
        {
            sources = it->second.sources;
        }
        catch (...)
        {
            return;
        }
    }
    if (ExecuteMenuCommand(state, sources, itemId, m_window.get(), kReleaseTask) == MenuCommandEffect::StopFirstOwner)
        (void)StopFirstOwner(iconId);
}

void TrayManager::OnWin2kTimer(UINT_PTR timerId) noexcept
{
    Win2kBalloon front;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_win2k.empty())
        {
            ::KillTimer(m_window.get(), timerId);
            return;
        }
        front = m_win2k.front();
    }
    const DWORD now = ::GetTickCount();
    if (m_win2kHeldButton != 0)
    {
        // The press that ended the last balloon is not a click on the next one: wait for its
        // release (bounded) without holding up the thread.
        if (ButtonDown(m_win2kHeldButton) && now - m_win2kHeldSince < kButtonReleaseCapMs)
            return;
        m_win2kHeldButton = 0;
    }
    UINT code = kBalloonTimeout;
    int button = 0;
    if (static_cast<LONG>(front.endTick - now) > 0)
    {
        POINT pt{};
        const bool inside = ::GetCursorPos(&pt) && ::PtInRect(&front.rect, pt);
        if (inside && ButtonDown(VK_LBUTTON))
        {
            code = kBalloonClick;
            button = VK_LBUTTON;
        }
        else if (inside && ButtonDown(VK_MBUTTON))
        {
            code = kBalloonClick;
            button = VK_MBUTTON;
        }
        else if (inside && ButtonDown(VK_RBUTTON))
        {
            button = VK_RBUTTON;
        }
        else
        {
            return;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_win2k.empty())
            m_win2k.pop_front();
        if (m_win2k.empty())
        {
            ::KillTimer(m_window.get(), timerId);
        }
        else
        {
            Win2kBalloon& next = m_win2k.front();
            next.endTick = now + next.timeoutMs;
            if (HWND tooltip = FindTrayTooltip())
                ::GetWindowRect(tooltip, &next.rect);
        }
    }
    m_win2kHeldButton = button;
    m_win2kHeldSince = now;
    // Handled as if the notification area had sent it.
    ::PostMessageW(m_window.get(), kCallbackMessage, front.iconId, code);
}
} // namespace Kelvo
