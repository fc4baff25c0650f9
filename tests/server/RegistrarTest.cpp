// The registry script runner, on a sandboxed HKEY_CURRENT_USER.
#include "server/Registrar.h"

#include "ClassesSandbox.h"

#include <gtest/gtest.h>

namespace
{
using KelvoTest::KeyExists;
using KelvoTest::ReadText;

// Covers the script syntax in one tree: the NoRemove, ForceRemove and Delete flags, named values,
// default values and nested keys. Inside quotes, '' stands for one quote and %% for one percent
// sign, so with VALUE set to v1 the default value 'It''s %VALUE% 100%%' becomes: It's v1 100%. The
// key name 'Ours %NAME%' is quoted because it contains a blank.
constexpr wchar_t kScript[] = LR"(
HKCU
{
    NoRemove Software
    {
        NoRemove Kept
        {
            'Ours %NAME%' = s 'It''s %VALUE% 100%%'
            {
                val Count = d '0x2A'
                val Label = s '%VALUE%'
                Sub
            }
        }
        ForceRemove {7D1A1B2C-0000-4000-8000-000000000001} = s 'Fresh'
        {
            Child = s 'c'
        }
        Delete Stale
    }
}
)";

// Gives values to the two names that kScript uses. The malformed scripts run with the same set, so
// %UNKNOWN% is the one replacement there without a value.
Kelvo::Registrar MakeRegistrar()
{
    Kelvo::Registrar r;
    r.AddReplacement(L"NAME", L"Key");
    r.AddReplacement(L"VALUE", L"v1");
    return r;
}

TEST(Registrar, RegisterWritesKeysValuesAndReplacements)
{
    KelvoTest::RegistrySandbox sandbox;
    HKEY hkcu = sandbox.CurrentUser();
    // Leftovers that ForceRemove and Delete must clear.
    ::RegSetKeyValueW(hkcu, L"Software\\{7D1A1B2C-0000-4000-8000-000000000001}\\Old", nullptr, REG_SZ, L"x", 4);
    ::RegSetKeyValueW(hkcu, L"Software\\Stale", nullptr, REG_SZ, L"x", 4);

    Kelvo::Registrar r = MakeRegistrar();
    ASSERT_EQ(r.Register(kScript), S_OK);

    // Replacements work in key names as well as in values: 'Ours %NAME%' was created as Ours Key.
    EXPECT_EQ(ReadText(hkcu, L"Software\\Kept\\Ours Key"), L"It's v1 100%");
    EXPECT_EQ(ReadText(hkcu, L"Software\\Kept\\Ours Key", L"Label"), L"v1");
    DWORD count = 0, size = sizeof count;
    EXPECT_EQ(::RegGetValueW(hkcu, L"Software\\Kept\\Ours Key", L"Count", RRF_RT_REG_DWORD, nullptr, &count, &size),
              ERROR_SUCCESS);
    // The script's '0x2A' is read as hexadecimal: 2 * 16 + 10 = 42.
    EXPECT_EQ(count, 42u);
    EXPECT_TRUE(KeyExists(hkcu, L"Software\\Kept\\Ours Key\\Sub"));
    EXPECT_EQ(ReadText(hkcu, L"Software\\{7D1A1B2C-0000-4000-8000-000000000001}"), L"Fresh");
    EXPECT_EQ(ReadText(hkcu, L"Software\\{7D1A1B2C-0000-4000-8000-000000000001}\\Child"), L"c");
    // ForceRemove clears the whole key before it is written anew, so Old is gone while Child from
    // the script is there.
    EXPECT_FALSE(KeyExists(hkcu, L"Software\\{7D1A1B2C-0000-4000-8000-000000000001}\\Old"));
    EXPECT_FALSE(KeyExists(hkcu, L"Software\\Stale"));
}

TEST(Registrar, UnregisterKeepsNoRemoveKeysAndDeletesTheRest)
{
    KelvoTest::RegistrySandbox sandbox;
    HKEY hkcu = sandbox.CurrentUser();
    Kelvo::Registrar r = MakeRegistrar();
    ASSERT_EQ(r.Register(kScript), S_OK);
    ::RegSetKeyValueW(hkcu, L"Software\\Kept", L"Foreign", REG_SZ, L"y", 4); // someone else's value

    // The same script drives both directions, and the replacements are needed here too: without
    // NAME the runner could not find Ours Key.
    ASSERT_EQ(r.Unregister(kScript), S_OK);
    // NoRemove protects Kept itself and with it the foreign value, but not the unflagged key below
    // it, which goes with its values and its subkey Sub.
    EXPECT_TRUE(KeyExists(hkcu, L"Software\\Kept"));
    EXPECT_EQ(ReadText(hkcu, L"Software\\Kept", L"Foreign"), L"y");
    EXPECT_FALSE(KeyExists(hkcu, L"Software\\Kept\\Ours Key"));
    EXPECT_FALSE(KeyExists(hkcu, L"Software\\{7D1A1B2C-0000-4000-8000-000000000001}"));
    // Unregistering what is not there is not an error.
    EXPECT_EQ(r.Unregister(kScript), S_OK);
}

TEST(Registrar, MalformedScriptsChangeNothing)
{
    // Several of these are well-formed up to the error: the last one has a complete Good block
    // before its stray brace. A runner that wrote while it parsed would leave keys behind, so the
    // whole script has to be checked before the first write. 0x100000000 is one more than the
    // largest 32-bit value, 0xFFFFFFFF.
    const wchar_t* bad[] = {
        L"HKCU { A = s 'x' ",                        // unclosed block
        L"HKXX { A }",                               // unknown root
        L"HKCU { A = s 'unterminated }",             // unterminated quote
        L"HKCU { A = q 'x' }",                       // unknown value type
        L"HKCU { A = d 'twelve' }",                  // number that is not one
        L"HKCU { A = d '0x100000000' }",             // number beyond 32 bits
        L"HKCU { A = s '%UNKNOWN%' }",               // replacement without a value
        L"HKCU { val = s 'x' }",                     // value without a name
        L"HKCU { NoRemove }",                        // flag without a key
        L"HKCU { Good { Deeper = s 'x' } } } HKCU {", // stray brace
    };
    for (const wchar_t* script : bad)
    {
        // A fresh sandbox for each script, so that keys left by one cannot be blamed on the next.
        KelvoTest::RegistrySandbox sandbox;
        Kelvo::Registrar r = MakeRegistrar();
        EXPECT_EQ(r.Register(script), E_INVALIDARG) << testing::PrintToString(std::wstring(script));
        // An empty path opens the root itself, so this counts the keys directly below the user's
        // root.
        EXPECT_EQ(KelvoTest::SubkeyCount(sandbox.CurrentUser(), L""), 0u)
            << testing::PrintToString(std::wstring(script));
    }
}

TEST(Registrar, MissingResourceIsReported)
{
    Kelvo::Registrar r;
    EXPECT_EQ(r.RunResource(::GetModuleHandleW(nullptr), 4321, true),
              HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
}
} // namespace
