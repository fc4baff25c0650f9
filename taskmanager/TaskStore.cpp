// The task store side of CTaskManager: loading stored tasks from one root, the start-up load
// of the global task manager, the machine view over every user's tasks, and loading and
// unloading the profile hives of other users below HKEY_USERS.
//
// Each task reads and writes its own entry (CTask::Load, Save, SetFlags, RemoveEntry); here
// the entries are enumerated, hives are loaded, and the counter is kept. Everything runs on
// the main thread; the manager's lock is taken only inside AddTask and around the list of
// loaded hives.
#include "taskmanager/TaskManager.h"

#include "taskmanager/GlobalTaskManager.h"
#include "taskmanager/TaskRegistry.h"
#include "taskmanager/UserToken.h"

namespace Kelvo
{
namespace
{
constexpr wchar_t kFlagsValue[] = L"Flags";
constexpr wchar_t kMonitorValue[] = L"Monitor";
constexpr wchar_t kActionValue[] = L"Action";
// "ProfileImagePath" is read into a buffer of this many bytes.
constexpr DWORD kProfilePathBytes = 260;

bool SameKeyName(const wchar_t* a, const wchar_t* b) noexcept
{
    return ::CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}
} // namespace

bool CTaskManager::LoadTasks(HKEY root, const wchar_t* subkey) noexcept
{
    constexpr REGSAM kBrowse = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;
    const bool hasSubkey = subkey && *subkey;
    unique_hkey userRoot;
    if (hasSubkey && ::RegOpenKeyExW(root, subkey, 0, kBrowse, userRoot.put()) != ERROR_SUCCESS)
        return false;
    unique_hkey tasksKey;
    if (::RegOpenKeyExW(hasSubkey ? userRoot.get() : root, CTask::s_tasksKeyPath, 0, kBrowse,
                        tasksKey.put()) != ERROR_SUCCESS)
        return false;

    bool added = false;
    std::wstring rootSubkey;
    try
    {
        if (hasSubkey)
            rootSubkey = subkey;
        // Reused for every entry; a value larger than the buffer grows it.
        std::vector<BYTE> monitor;
        std::vector<BYTE> action;
        monitor.reserve(4096);
        action.reserve(2048);
        ForEachSubkeyName(tasksKey.get(), 255, [&](const wchar_t* name, DWORD length) {
            // A name that cannot be a task key is passed over; the keys after it still load.
            if (length > kMaxTaskKeyNameLength)
                return true;
            unique_hkey entry;
            if (::RegOpenKeyExW(tasksKey.get(), name, 0, KEY_READ, entry.put()) != ERROR_SUCCESS)
                return true;
            ULONG id = ParseTaskKeyName(std::wstring_view(name, length));
            ULONG flags = 0;
            if (!ReadDwordValue(entry.get(), nullptr, kFlagsValue, &flags))
                flags = 0;
            if (!ReadBinaryValue(entry.get(), kMonitorValue, monitor) ||
                !ReadBinaryValue(entry.get(), kActionValue, action))
                return true;

            com_ptr<CTask> task;
            if (FAILED(AddTask(&id, static_cast<ULONG>(monitor.size()), monitor.data(),
                               static_cast<ULONG>(action.size()), action.data(), task)))
                return true;
            task->StoreFlags(flags);
            task->SetRootKey(root);
            if (hasSubkey && !task->SetRootSubkey(rootSubkey))
            {
                // Without its hive the task would write its entry to the wrong place.
                Lock lock(*this);
                (void)Remove(id, task.get());
                return true;
            }
            added = true;
            return true;
        });
    }
    catch (...)
    {
    }
    return added;
}

bool CTaskManager::LoadAllTasks() noexcept
{
    bool added = LoadTasks(HKEY_LOCAL_MACHINE, nullptr);
    // Of two entries with one id, the one of HKEY_LOCAL_MACHINE is in the table already and
    // AddTask refuses the second.
    added = LoadTasks(HKEY_CURRENT_USER, nullptr) || added;

    // The counter becomes the highest id that exists anywhere on the machine.
    com_ptr<CTaskManager> machine;
    if (SUCCEEDED(Create(machine, m_factory)) && machine->LoadMachineTasks())
    {
        const ULONG highest = machine->HighestTaskID();
        Lock lock(*this);
        m_lastTaskID = highest;
        WriteLastTaskID(m_configurationKey, highest);
    }
    machine.reset(); // unloads the hives it loaded
    return added;
}

bool CTaskManager::LoadMachineTasks() noexcept
{
    const std::wstring sid = GetUserSid();
    if (!LoadUserHives())
        return false;

    try
    {
        ForEachSubkeyName(HKEY_USERS, kMaxSidKeyNameLength, [&](const wchar_t* name, DWORD) {
            if (!sid.empty() && SameKeyName(name, sid.c_str()))
                CopyGlobalTasks(); // the server user's tasks are the running objects
            else
                (void)LoadTasks(HKEY_USERS, name);
            return true;
        });
    }
    catch (...)
    {
    }
    return true;
}

void CTaskManager::CopyGlobalTasks() noexcept
{
    com_ptr<CTaskManager> global = GlobalTaskManager::Get();
    if (!global || global.get() == this)
        return;
    // Lock order: this (machine) manager first, the global task manager second.
    Lock mine(*this);
    Lock theirs(*global.get());
    for (const auto& [id, task] : global->m_tasks)
        (void)Insert(id, task); // an id present here already stays as it is
}

bool CTaskManager::LoadUserHives() noexcept
{
    unique_hkey profiles;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileListKeyPath, 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS,
                        profiles.put()) != ERROR_SUCCESS)
        return false;
    if (!EnableBackupPrivileges(true))
        return false;

    bool loadedAny = false;
    bool refused = false;
    try
    {
        ForEachSubkeyName(profiles.get(), kMaxSidKeyNameLength, [&](const wchar_t* sid, DWORD) {
            {
                unique_hkey loaded;
                if (::RegOpenKeyExW(HKEY_USERS, sid, 0, KEY_QUERY_VALUE, loaded.put()) == ERROR_SUCCESS)
                    return true; // loaded already (the user is logged on, or another view loaded it)
            }
            unique_hkey profile;
            if (::RegOpenKeyExW(profiles.get(), sid, 0, KEY_QUERY_VALUE, profile.put()) != ERROR_SUCCESS)
                return true;
            // One spare character so that a value without its terminating zero still ends.
            wchar_t path[kProfilePathBytes / sizeof(wchar_t) + 1] = {};
            DWORD size = kProfilePathBytes;
            if (::RegQueryValueExW(profile.get(), kProfileImagePathValue, nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(path), &size) != ERROR_SUCCESS)
                return true;
            path[size / sizeof(wchar_t)] = L'\0';
            const std::wstring hive = ProfileHivePath(path);
            if (hive.empty())
                return true;

            if (::RegLoadKeyW(HKEY_USERS, sid, hive.c_str()) != ERROR_SUCCESS)
            {
                // Without the privileges the first load fails: nothing can be seen then.
                refused = !loadedAny;
                return !refused;
            }
            try
            {
                Lock lock(*this);
                m_loadedHives.emplace_back(sid);
            }
            catch (...)
            {
                // A hive that could not be remembered would never be unloaded.
                (void)::RegUnLoadKeyW(HKEY_USERS, sid);
                return true;
            }
            loadedAny = true;
            return true;
        });
    }
    catch (...)
    {
    }
    (void)EnableBackupPrivileges(false);
    return !refused;
}

void CTaskManager::UnloadUserHives() noexcept
{
    (void)EnableBackupPrivileges(true);
    {
        Lock lock(*this);
        for (const std::wstring& sid : m_loadedHives)
        {
            try
            {
                unique_hkey tasks;
                if (::RegOpenKeyExW(HKEY_USERS, (sid + L"\\" + CTask::s_tasksKeyPath).c_str(), 0,
                                    KEY_ALL_ACCESS, tasks.put()) == ERROR_SUCCESS)
                    (void)::RegFlushKey(tasks.get());
            }
            catch (...)
            {
            }
            (void)::RegUnLoadKeyW(HKEY_USERS, sid.c_str());
        }
        m_loadedHives.clear();
    }
    (void)EnableBackupPrivileges(false);
}

std::vector<std::wstring> CTaskManager::LoadedHives() const
{
    Lock lock(*this);
    return m_loadedHives;
}
} // namespace Kelvo
