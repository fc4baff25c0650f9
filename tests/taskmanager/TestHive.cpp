// Test hives below HKEY_USERS and the lock that keeps test processes from seeing each other's.
#include "TestHive.h"

#include "engine/Task.h"
#include "taskmanager/TaskRegistry.h"
#include "taskmanager/UserToken.h"

using namespace Kelvo;

namespace KelvoTest
{
namespace
{
// The constructor sets this variable and Register writes it between percent signs, so a reader of
// the profile path must have it in its environment for the path to expand.
constexpr wchar_t kProfilesVariable[] = L"KELVO_TEST_PROFILES";

// CleanUpAfter rebuilds this name from another process's id, so the format must stay a function of
// the two numbers alone.
std::wstring FolderName(DWORD processId, int n)
{
    return L"kelvo-profile-" + std::to_wstring(processId) + L"-" + std::to_wstring(n);
}

std::wstring TempFolder()
{
    wchar_t path[MAX_PATH];
    // The count leaves out the terminating null and is 0 on failure, which gives an empty string;
    // hence the empty() test before back().
    const DWORD n = ::GetTempPathW(MAX_PATH, path);
    std::wstring folder(path, n);
    if (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}
} // namespace

HkeyUsersLock::HkeyUsersLock() : m_mutex(::CreateMutexW(nullptr, FALSE, L"Local\\KelvoTest.HkeyUsers"))
{
    if (!m_mutex)
        return;
    // The wait is bounded to 90 seconds. After a timeout m_owned stays false, and callers learn of
    // it through Owned().
    const DWORD wait = ::WaitForSingleObject(m_mutex.get(), 90000);
    // An abandoned mutex also belongs to the waiter: its last owner ended without releasing it,
    // perhaps with a hive still loaded.
    m_owned = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

HkeyUsersLock::~HkeyUsersLock()
{
    // A mutex can be released only by the thread that owns it, so the lock must be destroyed on
    // the thread that made it.
    if (m_owned)
        ::ReleaseMutex(m_mutex.get());
}

std::wstring TestHive::SidFor(DWORD processId, int n)
{
    return L"S-1-5-21-0-0-0-0-" + std::to_wstring(processId) + L"-" + std::to_wstring(n);
}

void TestHive::UnloadIfLoaded(const std::wstring& sid)
{
    unique_hkey key;
    if (::RegOpenKeyExW(HKEY_USERS, sid.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return;
    // The key was opened only to see whether the hive is there. It must be closed first, because a
    // hive with an open handle cannot be unloaded.
    key.reset();
    (void)EnableBackupPrivileges(true);
    (void)::RegUnLoadKeyW(HKEY_USERS, sid.c_str());
    (void)EnableBackupPrivileges(false);
}

void TestHive::CleanUpAfter(DWORD processId, int n)
{
    // Unloading comes before deleting, since a loaded hive can keep its file in use. The folder
    // goes last because RemoveDirectoryW takes only empty ones.
    UnloadIfLoaded(SidFor(processId, n));
    const std::wstring folder = TempFolder() + L"\\" + FolderName(processId, n);
    ::DeleteFileW((folder + kUserHiveFileName).c_str());
    ::RemoveDirectoryW(folder.c_str());
}

// Only the source key is made here. The usual order after this is AddTask, Save, Load; Register
// touches none of their data and can come at any point.
TestHive::TestHive(int n) : m_sid(SidFor(::GetCurrentProcessId(), n))
{
    m_source = L"KelvoTestHiveSource\\" + std::to_wstring(n);
    m_folderName = FolderName(::GetCurrentProcessId(), n);
    m_folder = TempFolder() + L"\\" + m_folderName;
    ::SetEnvironmentVariableW(kProfilesVariable, TempFolder().c_str());
    unique_hkey key;
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, m_source.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                key.put(), nullptr),
              ERROR_SUCCESS);
}

TestHive::~TestHive()
{
    UnloadIfLoaded(m_sid);
    ::DeleteFileW((m_folder + kUserHiveFileName).c_str());
    ::RemoveDirectoryW(m_folder.c_str());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, m_source.c_str());
    Unregister();
}

// Writes to the source key only, so a task added after Save is not in the hive file until Save
// runs again.
void TestHive::AddTask(const std::wstring& name, ULONG flags, const TaskBlocks& blocks)
{
    unique_hkey source;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, m_source.c_str(), 0, KEY_ALL_ACCESS, source.put()),
              ERROR_SUCCESS);
    WriteTaskEntry(source.get(), name, flags, blocks);
}

void TestHive::Save()
{
    ASSERT_TRUE(::CreateDirectoryW(m_folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    // RegSaveKeyW fails when the file exists, so the file of an earlier Save is deleted first.
    const std::wstring file = m_folder + kUserHiveFileName;
    ::DeleteFileW(file.c_str());
    unique_hkey source;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, m_source.c_str(), 0, KEY_ALL_ACCESS, source.put()),
              ERROR_SUCCESS);
    ASSERT_TRUE(EnableBackupPrivileges(true));
    // The result is checked only after the privileges are off again; a failing ASSERT here would
    // return with them still enabled.
    const LONG rc = ::RegSaveKeyW(source.get(), file.c_str(), nullptr);
    (void)EnableBackupPrivileges(false);
    ASSERT_EQ(rc, ERROR_SUCCESS);
}

void TestHive::Register(bool missing)
{
    // For process 1234 and n 1 the value is %KELVO_TEST_PROFILES%\kelvo-profile-1234-1, with -none
    // at the end when missing is set. Save never creates that second folder.
    const std::wstring value =
        std::wstring(L"%") + kProfilesVariable + L"%\\" + m_folderName + (missing ? L"-none" : L"");
    unique_hkey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                (std::wstring(kProfileListKeyPath) + L"\\" + m_sid).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and counts the terminating null: 10 characters are stored as 22 bytes.
    ASSERT_EQ(::RegSetValueExW(key.get(), kProfileImagePathValue, 0, REG_EXPAND_SZ,
                               reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void TestHive::Unregister()
{
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kProfileListKeyPath) + L"\\" + m_sid).c_str());
}

void TestHive::Load()
{
    ASSERT_TRUE(EnableBackupPrivileges(true));
    const LONG rc = ::RegLoadKeyW(HKEY_USERS, m_sid.c_str(), (m_folder + kUserHiveFileName).c_str());
    (void)EnableBackupPrivileges(false);
    ASSERT_EQ(rc, ERROR_SUCCESS);
}

bool TestHive::Loaded() const
{
    // Asks the registry instead of keeping a flag, so an unload made elsewhere is seen too.
    return KeyExists(HKEY_USERS, m_sid);
}

std::wstring TestHive::LoadedTaskPath(const std::wstring& name) const
{
    return m_sid + L"\\" + TasksPath(name);
}
} // namespace KelvoTest
