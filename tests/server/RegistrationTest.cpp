// The registration words, run in-process through the module on a sandboxed registry. The test
// program carries the server's registration resources and has the proxy/stub DLL beside it,
// so it registers itself exactly as KelvoSrv.exe does.
#include "server/KelvoSrvModule.h"
#include "server/Registration.h"

#include "ClassesSandbox.h"
#include "support/FakeTokenChecks.h"

#include <aclapi.h>
#include <gtest/gtest.h>

namespace
{
using KelvoTest::KeyExists;
using KelvoTest::ReadText;

// The paths are relative to a classes root, so the same checks serve the machine's classes and the
// user's.
constexpr wchar_t kClassKey[] = L"CLSID\\{24EE1E72-BE24-4943-8F91-DA637552CE5B}";
constexpr wchar_t kAppIdKey[] = L"AppID\\{34E3BC89-53E5-4EAE-8D69-8C66A96BA09E}";
constexpr wchar_t kTypeLibKey[] = L"TypeLib\\{D45FDC99-A326-4681-BB80-F02D926D8149}";
// The proxy/stub DLL registers each interface; IKelvoServer stands for all of them.
constexpr wchar_t kServerInterfaceKey[] = L"Interface\\{DA0C8345-C7BF-4094-92F1-9B7316AE495B}";

// Builds a new module for each command line, as each launch of the server would, so no state
// passes from one run to the next except through the registry. The checks object is declared first
// and so outlives the module that was given it.
int RunWords(const wchar_t* commandLine)
{
    Kelvo::FakeTokenChecks checks;
    Kelvo::CKelvoSrvModule module(checks);
    return module.WinMain(commandLine);
}

// Every key of the two scripts, the type library and the proxy/stub, below a classes root.
void ExpectRegistered(HKEY classes)
{
    // LocalServer32 has to name the program that registered itself, so the expected path is taken
    // from the running process and not from a fixed text.
    const std::wstring module = Kelvo::RunningServerSource().modulePath;
    EXPECT_EQ(ReadText(classes, kAppIdKey), L"KelvoSrv");
    EXPECT_EQ(ReadText(classes, L"AppID\\KelvoSrv.EXE", L"AppID"), L"{34E3BC89-53E5-4EAE-8D69-8C66A96BA09E}");
    EXPECT_EQ(ReadText(classes, L"KelvoSrv.KelvoServer.1"), L"KelvoServer Class");
    EXPECT_EQ(ReadText(classes, L"KelvoSrv.KelvoServer.1\\CLSID"), L"{24EE1E72-BE24-4943-8F91-DA637552CE5B}");
    EXPECT_EQ(ReadText(classes, L"KelvoSrv.KelvoServer"), L"KelvoServer Class");
    EXPECT_EQ(ReadText(classes, L"KelvoSrv.KelvoServer\\CLSID"), L"{24EE1E72-BE24-4943-8F91-DA637552CE5B}");
    EXPECT_EQ(ReadText(classes, L"KelvoSrv.KelvoServer\\CurVer"), L"KelvoSrv.KelvoServer.1");
    const std::wstring cls = kClassKey;
    EXPECT_EQ(ReadText(classes, cls), L"KelvoServer Class");
    // The class's AppID value names the class id itself.
    EXPECT_EQ(ReadText(classes, cls, L"AppID"), L"{24EE1E72-BE24-4943-8F91-DA637552CE5B}");
    EXPECT_EQ(ReadText(classes, cls + L"\\ProgID"), L"KelvoSrv.KelvoServer.1");
    EXPECT_EQ(ReadText(classes, cls + L"\\VersionIndependentProgID"), L"KelvoSrv.KelvoServer");
    EXPECT_EQ(ReadText(classes, cls + L"\\TypeLib"), L"{D45FDC99-A326-4681-BB80-F02D926D8149}");
    // The path may be stored plain or in quotes; both forms are accepted.
    const std::wstring local = ReadText(classes, cls + L"\\LocalServer32");
    EXPECT_TRUE(local == module || local == L"\"" + module + L"\"") << testing::PrintToString(local);
    EXPECT_FALSE(KeyExists(classes, L"AppID\\{24EE1E72-BE24-4943-8F91-DA637552CE5B}"));
    EXPECT_TRUE(KeyExists(classes, std::wstring(kTypeLibKey) + L"\\1.0"));
    // COM looks up this subkey to find the proxy/stub that marshals the interface between
    // processes.
    EXPECT_TRUE(KeyExists(classes, std::wstring(kServerInterfaceKey) + L"\\ProxyStubClsid32"));
}

// The AppID and CLSID keys are shared by all classes of the machine, so unregistration must leave
// them and take out just the server's own subkeys. For the type library and the interface the
// check looks at a subkey, so an empty parent key left behind would still pass.
void ExpectUnregistered(HKEY classes)
{
    EXPECT_TRUE(KeyExists(classes, L"AppID"));
    EXPECT_TRUE(KeyExists(classes, L"CLSID"));
    EXPECT_FALSE(KeyExists(classes, kAppIdKey));
    EXPECT_FALSE(KeyExists(classes, L"AppID\\KelvoSrv.EXE"));
    EXPECT_FALSE(KeyExists(classes, L"KelvoSrv.KelvoServer.1"));
    EXPECT_FALSE(KeyExists(classes, L"KelvoSrv.KelvoServer"));
    EXPECT_FALSE(KeyExists(classes, kClassKey));
    EXPECT_FALSE(KeyExists(classes, std::wstring(kTypeLibKey) + L"\\1.0"));
    EXPECT_FALSE(KeyExists(classes, std::wstring(kServerInterfaceKey) + L"\\ProxyStubClsid32"));
}

TEST(Registration, RegServerThenUnregServerBeforeRegServer)
{
    KelvoTest::ClassesSandbox sandbox;
    // -Embedding is not a registration word, so it must not keep the word after it from being
    // found.
    ASSERT_EQ(RunWords(L"-Embedding /RegServer"), S_OK);
    ExpectRegistered(sandbox.MachineClasses());
    // Machine-wide registration also creates the configuration key. Unregistration leaves it in
    // place, as the second check of this key shows.
    EXPECT_TRUE(KeyExists(sandbox.LocalMachine(), L"Software\\Ulmera\\Configuration"));

    // UnregServer wins over RegServer: the keys go and nothing is registered again.
    ASSERT_EQ(RunWords(L"/UnregServer /RegServer"), S_OK);
    ExpectUnregistered(sandbox.MachineClasses());
    EXPECT_TRUE(KeyExists(sandbox.LocalMachine(), L"Software\\Ulmera\\Configuration"));

    // An unregistration of what is not registered succeeds.
    EXPECT_EQ(RunWords(L"/UnregServer"), S_OK);
}

TEST(Registration, PerUserWordsUseTheUsersClassesOnly)
{
    KelvoTest::ClassesSandbox sandbox;
    ASSERT_EQ(RunWords(L"/RegServerPerUser"), S_OK);
    // The run has reset the classes root of the process. Without this call the next run would
    // start outside the scratch key. The checks themselves read through userClasses, a handle to
    // the user's own key, and do not depend on the mapping.
    sandbox.Reapply();
    HKEY userClasses = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(sandbox.CurrentUser(), L"Software\\Classes", 0, KEY_READ, &userClasses),
              ERROR_SUCCESS);
    ExpectRegistered(userClasses);
    // Nothing below HKEY_LOCAL_MACHINE: no configuration key, no machine classes.
    DWORD values = 0;
    // A configuration key would add Ulmera beside Classes and make this 2.
    EXPECT_EQ(KelvoTest::SubkeyCount(sandbox.LocalMachine(), L"Software"), 1u); // Classes, made by the sandbox
    EXPECT_EQ(KelvoTest::SubkeyCount(sandbox.MachineClasses(), L"", &values), 0u);
    EXPECT_EQ(values, 0u);

    // The unregister word wins in the per-user pair too, so nothing is registered again.
    // userClasses stays usable because the Classes key itself is not removed.
    ASSERT_EQ(RunWords(L"/UnregServerPerUser /RegServerPerUser"), S_OK);
    sandbox.Reapply();
    ExpectUnregistered(userClasses);
    ::RegCloseKey(userClasses);
}

TEST(Registration, ConfigurationKeyLetsEveryoneReadAndSetValuesOnly)
{
    KelvoTest::RegistrySandbox sandbox;
    Kelvo::PrepareConfigurationKey();
    HKEY key = nullptr;
    // READ_CONTROL is the one right needed to read the key's DACL.
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera\\Configuration", 0, READ_CONTROL, &key),
              ERROR_SUCCESS);
    PACL dacl = nullptr;
    // dacl and the entry fetched from it point into this one allocation, so it is freed after the
    // last check that uses them.
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(::GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                &sd),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
    // A null DACL would grant everyone full access, the opposite of what is wanted, and it has no
    // entries to look at.
    ASSERT_NE(dacl, nullptr);
    // Exactly one entry: nothing was inherited from the parent key and no other account is named.
    ASSERT_EQ(dacl->AceCount, 1u);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Without the inherit flags the entry applies to this key alone and is not passed on to keys
    // created below it.
    EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), 0);
    // An exact match: 0x20019 | 0x2 = 0x2001B. Creating subkeys, deleting the key and changing its
    // security are therefore not granted.
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(KEY_READ | KEY_SET_VALUE));
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
    // The SID is stored inside the entry and begins at SidStart, so the address of that field is
    // the address of the SID.
    EXPECT_TRUE(::EqualSid(&allowed->SidStart, everyone));
    ::LocalFree(sd);
}

TEST(Registration, ExistingConfigurationKeyKeepsItsSecurity)
{
    KelvoTest::RegistrySandbox sandbox;
    HKEY key = nullptr;
    // Creates the key beforehand with default security, so that PrepareConfigurationKey finds it
    // already there.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera\\Configuration", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Returns a copy of the whole ACL as bytes, AclSize long, because the ACL lies in the
    // descriptor that is freed here. Comparing bytes catches a change in the entries, their order
    // or their flags.
    auto dacl = [&] {
        PACL acl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        std::vector<BYTE> bytes;
        if (::GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr,
                              &sd) == ERROR_SUCCESS)
        {
            if (acl)
                bytes.assign(reinterpret_cast<BYTE*>(acl), reinterpret_cast<BYTE*>(acl) + acl->AclSize);
            ::LocalFree(sd);
        }
        return bytes;
    };
    const std::vector<BYTE> before = dacl();
    Kelvo::PrepareConfigurationKey();
    EXPECT_EQ(dacl(), before);
    ::RegCloseKey(key);
}

TEST(Registration, LegacySettingsMoveFromTheThirtyTwoBitView)
{
    KelvoTest::RegistrySandbox sandbox;
    // The 32-bit view of Software below this HKLM is Software\Wow6432Node.
    const DWORD last = 0x33;
    // One value directly in the key and one in a nested key, so the move has to carry the whole
    // tree and not just the top level.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Ulmera", L"LastTaskID", REG_DWORD,
                                &last, sizeof last),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Ulmera\\Tasks\\00000001", L"Flags",
                                REG_DWORD, &last, sizeof last),
              ERROR_SUCCESS);
    HKEY probe = nullptr;
    // Software\Ulmera has not been created by its plain path, so this open can succeed only if the
    // 32-bit view leads to Wow6432Node. Checking it first keeps a platform without redirection
    // from looking like a failed move.
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera", 0, KEY_READ | KEY_WOW64_32KEY, &probe),
              ERROR_SUCCESS)
        << "the platform does not redirect the 32-bit view below this root";
    ::RegCloseKey(probe);

    Kelvo::MoveLegacySettings();

    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera", L"LastTaskID", RRF_RT_REG_DWORD,
                             nullptr, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, last);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Ulmera\\Tasks\\00000001"));
    // The source is gone afterwards: the settings are moved, not copied.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Ulmera"));
}

TEST(Registration, LegacyMoveLeavesAKeyThatBothViewsShare)
{
    // Without a separate 32-bit view, both opens name one key: moving it onto itself and
    // deleting the source would wipe the settings.
    KelvoTest::RegistrySandbox sandbox;
    const DWORD last = 7;
    // The value is written by the plain path alone. Where the views are separate, the 32-bit one
    // holds nothing to move, and the value must stay in that case as well.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera\\Configuration", L"LastTaskID", REG_DWORD,
                                &last, sizeof last),
              ERROR_SUCCESS);
    Kelvo::MoveLegacySettings();
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera\\Configuration", L"LastTaskID",
                             RRF_RT_REG_DWORD, nullptr, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, last);
}
} // namespace
