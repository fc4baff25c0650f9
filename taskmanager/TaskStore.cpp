// The task store side of CTaskManager: loading stored tasks from one root, the start-up load
// of the global task manager, the machine view over every user's tasks, and loading and
// unloading the profile hives of other users below HKEY_USERS.
//
// Each task reads and writes its own entry (CTask::Load, Save, SetFlags, RemoveEntry); here
// the entries are enumerated, hives are loaded, and the counter is kept. Everything runs on
// the main thread; the manager's lock is taken inside AddTask, around the list of loaded
// hives and around the counter.
//
// The store never loses or overwrites a task across starts: a loaded task keeps the name of
// the key it was found under; every id that an entry names counts as taken, whether its task
// loads or not (a type that a later build knows, a block that this one refuses, an entry cut
// short by a crash); and a new id lies above all of them.
#include "taskmanager/TaskManager.h"

#include <algorithm>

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

namespace
{
// A task key below "Software\Ulmera\Tasks" and the id its name asks for (0: a new one).
struct StoredEntry
{
    std::wstring name;
    ULONG id;
};

// The task keys of one root (root\subkey when a subkey is given), in enumeration order. False
// when the root or its tasks key cannot be opened. Names that cannot be task keys are left out.
bool ListStoredEntries(HKEY root, const wchar_t* subkey, unique_hkey& tasksKey, std::vector<StoredEntry>& entries)
{
    constexpr REGSAM kBrowse = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;
    unique_hkey userRoot;
    if (subkey && *subkey && ::RegOpenKeyExW(root, subkey, 0, kBrowse, userRoot.put()) != ERROR_SUCCESS)
        return false;
    if (::RegOpenKeyExW(userRoot ? userRoot.get() : root, CTask::s_tasksKeyPath, 0, kBrowse, tasksKey.put()) !=
        ERROR_SUCCESS)
        return false;
    // A name too long for a task key is passed over; the keys after it are still listed.
    ForEachSubkeyName(tasksKey.get(), 255, [&](const wchar_t* name, DWORD length) {
        if (length <= kMaxTaskKeyNameLength)
            entries.push_back({std::wstring(name, length), ParseTaskKeyName(std::wstring_view(name, length))});
        return true;
    });
    return true;
}

ULONG HighestID(const std::vector<StoredEntry>& entries) noexcept
{
    ULONG highest = 0;
    for (const StoredEntry& entry : entries)
        highest = std::max(highest, entry.id);
    return highest;
}
} // namespace

void CTaskManager::NoteStoredIDs(ULONG highest) noexcept
{
    Lock lock(*this);
    m_highestStoredID = std::max(m_highestStoredID, highest);
    m_lastTaskID = std::max(m_lastTaskID, highest);
}

bool CTaskManager::LoadTasks(HKEY root, const wchar_t* subkey) noexcept
{
    const bool hasSubkey = subkey && *subkey;
    bool added = false;
    try
    {
        unique_hkey tasksKey;
        std::vector<StoredEntry> entries;
        if (!ListStoredEntries(root, subkey, tasksKey, entries))
            return false;
        // Every id that an entry names is in use, whether its task loads here or not; the
        // entries whose names ask for a new id get theirs once every other entry has taken its
        // own, so that a new id never takes the place of a stored task of this root.
        NoteStoredIDs(HighestID(entries));
        std::stable_partition(entries.begin(), entries.end(), [](const StoredEntry& e) { return e.id != 0; });

        const std::wstring rootSubkey = hasSubkey ? subkey : L"";
        // Reused for every entry; a value larger than the buffer grows it.
        std::vector<BYTE> monitor;
        std::vector<BYTE> action;
        monitor.reserve(4096);
        action.reserve(2048);
        for (const StoredEntry& stored : entries)
        {
            unique_hkey entry;
            if (::RegOpenKeyExW(tasksKey.get(), stored.name.c_str(), 0, KEY_READ, entry.put()) != ERROR_SUCCESS)
                continue;
            ULONG flags = 0;
            if (!ReadDwordValue(entry.get(), nullptr, kFlagsValue, &flags))
                flags = 0;
            if (!ReadBinaryValue(entry.get(), kMonitorValue, monitor) ||
                !ReadBinaryValue(entry.get(), kActionValue, action))
                continue;

            ULONG id = stored.id;
            com_ptr<CTask> task;
            if (FAILED(AddTask(&id, static_cast<ULONG>(monitor.size()), monitor.data(),
                               static_cast<ULONG>(action.size()), action.data(), task)))
                continue;
            task->StoreFlags(flags);
            task->SetRootKey(root);
            // The task writes and removes its entry under the name it was found under, whatever
            // the id it got; and without its hive it would write to the wrong place.
            if (!task->SetEntryName(stored.name) || (hasSubkey && !task->SetRootSubkey(rootSubkey)))
            {
                Lock lock(*this);
                (void)Remove(id, task.get());
                continue;
            }
            added = true;
        }
    }
    catch (...)
    {
    }
    return added;
}

bool CTaskManager::LoadAllTasks() noexcept
{
    // New ids handed out while loading lie above every entry of both roots.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    {
        try
        {
            unique_hkey tasksKey;
            std::vector<StoredEntry> entries;
            if (ListStoredEntries(root, nullptr, tasksKey, entries))
                NoteStoredIDs(HighestID(entries));
        }
        catch (...)
        {
        }
    }
    bool added = LoadTasks(HKEY_LOCAL_MACHINE, nullptr);
    // Of two entries with one id, the one of HKEY_LOCAL_MACHINE is in the table already and
    // AddTask refuses the second.
    added = LoadTasks(HKEY_CURRENT_USER, nullptr) || added;

    // The counter becomes the highest id that exists anywhere on the machine: the tasks of
    // the machine view and every stored entry that was seen, loaded or not. Without the view
    // the counter keeps its value, raised to the entries of the two roots (NoteStoredIDs).
    com_ptr<CTaskManager> machine;
    if (SUCCEEDED(Create(machine, m_factory)) && machine->LoadMachineTasks())
    {
        ULONG highest = machine->HighestTaskID();
        {
            Lock theirs(*machine.get());
            highest = std::max(highest, machine->m_highestStoredID);
        }
        Lock lock(*this);
        m_lastTaskID = std::max(highest, m_highestStoredID);
        WriteLastTaskID(m_configurationKey, m_lastTaskID);
    }
    else
    {
        Lock lock(*this);
        ULONG stored = 0;
        if (!ReadLastTaskID(m_configurationKey, &stored) || stored < m_lastTaskID)
            WriteLastTaskID(m_configurationKey, m_lastTaskID);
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
