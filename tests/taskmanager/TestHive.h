// Another user's profile hive, made for a test: a hive file saved from keys the test wrote,
// and a ProfileList entry (below the sandboxed HKEY_LOCAL_MACHINE) that names its folder.
//
// HKEY_USERS is not redirected by the registry sandbox: it is shared by every test process of
// the Wine prefix. Test hives therefore carry SIDs made from the process id, are unloaded
// again by their destructor, and tests that load hives or enumerate HKEY_USERS hold
// HkeyUsersLock, so that one test's hive never shows up in another test's machine view.
#pragma once

#include <windows.h>

#include <string>

#include "TaskManagerFixture.h"

namespace KelvoTest
{
// A mutex shared by the test processes of one Wine prefix.
class HkeyUsersLock
{
  public:
    HkeyUsersLock();
    ~HkeyUsersLock();
    HkeyUsersLock(const HkeyUsersLock&) = delete;
    HkeyUsersLock& operator=(const HkeyUsersLock&) = delete;
    bool Owned() const { return m_owned; }

  private:
    Kelvo::unique_handle m_mutex;
    bool m_owned = false;
};

class TestHive
{
  public:
    // The hive's SID is SidFor(this process, n). These SIDs sort before the prefix user's.
    explicit TestHive(int n);
    ~TestHive();
    TestHive(const TestHive&) = delete;
    TestHive& operator=(const TestHive&) = delete;

    static std::wstring SidFor(DWORD processId, int n);
    // Unloads a hive left loaded below HKEY_USERS (privileges enabled for the call).
    static void UnloadIfLoaded(const std::wstring& sid);
    // Unloads and deletes what TestHive(n) of another process left behind.
    static void CleanUpAfter(DWORD processId, int n);

    const std::wstring& Sid() const { return m_sid; }
    // The task entry Software\Ulmera\Tasks\<name> of the hive (before Save).
    void AddTask(const std::wstring& name, ULONG flags, const TaskBlocks& blocks);
    // Writes the hive file <folder>\ntuser.dat.
    void Save();
    // The ProfileList entry; ProfileImagePath names the folder through an environment
    // variable, or names a folder without a hive file when `missing`.
    void Register(bool missing = false);
    void Unregister();
    void Load();
    bool Loaded() const;
    // Path below HKEY_USERS of a task key of the loaded hive.
    std::wstring LoadedTaskPath(const std::wstring& name) const;

  private:
    std::wstring m_sid;
    std::wstring m_source; // below HKEY_CURRENT_USER
    std::wstring m_folderName;
    std::wstring m_folder;
};
} // namespace KelvoTest
