// Owners close what they hold exactly once, and the registry sandbox isolates the roots.
#include "common/UniqueResource.h"
#include "common/TextConv.h"
#include "support/RegistrySandbox.h"

#include <gtest/gtest.h>

using namespace Kelvo;

TEST(UniqueResource, HandleIsClosedOnResetAndMoveTransfersOwnership)
{
    unique_handle a(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(a);
    // The raw value is kept apart from both owners, so the handle's state can still be queried
    // after they let go of it.
    HANDLE raw = a.get();
    unique_handle b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    DWORD flags = 0;
    // GetHandleInformation fails on a closed handle, which makes it a probe: success here shows
    // the move closed nothing.
    EXPECT_TRUE(::GetHandleInformation(raw, &flags));
    b.reset();
    // No handle may be opened between the reset and this check, because Windows can reuse the
    // value.
    EXPECT_FALSE(::GetHandleInformation(raw, &flags));
}

TEST(UniqueResource, PredefinedRootIsNeverClosed)
{
    {
        unique_hkey root(HKEY_CURRENT_USER);
    }
    HKEY k = nullptr;
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &k), ERROR_SUCCESS);
    ::RegCloseKey(k);
}

TEST(RegistrySandbox, RootsSeeOnlyTheSandboxData)
{
    // A name of this process's own: other test programs share the prefix's real registry.
    const std::wstring name = L"Software\\KelvoSandboxProbe" + std::to_wstring(::GetCurrentProcessId());
    HKEY k = nullptr;
    {
        // The sandbox lasts until the inner brace; the checks after it rely on its destructor
        // having restored the roots.
        KelvoTest::RegistrySandbox sandbox;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                    nullptr),
                  ERROR_SUCCESS);
        ::RegCloseKey(k);
        // The prefix's real HKCU has Software\Wine; the sandboxed one does not.
        EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine", 0, KEY_READ, &k), ERROR_SUCCESS);
        // Reading the key back here means the failed open after the scope shows isolation, not a
        // key that was never created.
        EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
        ::RegCloseKey(k);
    }
    EXPECT_NE(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine", 0, KEY_READ, &k), ERROR_SUCCESS);
    ::RegCloseKey(k);
}

TEST(TextConv, RoundTripsAnsiAndUtf8)
{
    EXPECT_EQ(AnsiToWide("public"), L"public");
    EXPECT_EQ(WideToAnsi(L"public"), "public");
    // U+00E9 takes two bytes in UTF-8, C3 A9, so three characters become five bytes; "t" is no hex
    // digit and ends the escape.
    EXPECT_EQ(WideToUtf8(L"\u00e9t\u00e9"), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(Utf8ToWide("\xc3\xa9t\xc3\xa9"), L"\u00e9t\u00e9");
}
