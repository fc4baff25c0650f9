// The client list in a sandboxed HKEY_LOCAL_MACHINE.
#include "server/ClientList.h"

#include "support/RegistrySandbox.h"

#include <gtest/gtest.h>

namespace
{
using Kelvo::ClientList;
using Names = std::vector<std::wstring>;

std::vector<wchar_t> StoredValue()
{
    std::vector<wchar_t> data(256, L'\x7777');
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera", L"ClientList", RRF_RT_ANY, &type, data.data(),
                       &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ)
        return {};
    data.resize(size / sizeof(wchar_t));
    return data;
}

TEST(ClientList, AddKeepsOrderAndRefusesDuplicates)
{
    KelvoTest::RegistrySandbox sandbox;
    EXPECT_EQ(ClientList::Add(L"a"), S_OK);
    EXPECT_EQ(ClientList::Add(L"b"), S_OK);
    EXPECT_EQ(ClientList::Add(L"a"), HRESULT_FROM_WIN32(ERROR_DUP_NAME));
    EXPECT_EQ(ClientList::Add(L"A"), S_OK); // names compare case-sensitively
    EXPECT_EQ(ClientList::Read(), (Names{L"a", L"b", L"A"}));
    EXPECT_EQ(StoredValue(), (std::vector<wchar_t>{L'a', 0, L'b', 0, L'A', 0, 0}));
}

TEST(ClientList, RemoveTakesTheFirstEqualName)
{
    KelvoTest::RegistrySandbox sandbox;
    ASSERT_EQ(ClientList::Add(L"one"), S_OK);
    ASSERT_EQ(ClientList::Add(L"two"), S_OK);
    EXPECT_EQ(ClientList::Remove(L"three"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(ClientList::Read(), (Names{L"one", L"two"}));
    EXPECT_EQ(ClientList::Remove(L"one"), S_OK);
    EXPECT_EQ(ClientList::Read(), (Names{L"two"}));
    EXPECT_EQ(ClientList::Remove(L"two"), S_OK);
    EXPECT_EQ(ClientList::Read(), Names{});
    EXPECT_EQ(StoredValue(), (std::vector<wchar_t>{0}));
}

// Remove reads the list, takes out the first equal name and writes the list back in its plain
// form, also when the name is not there; what lies behind an empty name is not part of it.
TEST(ClientList, RemoveWritesTheListBackInItsPlainForm)
{
    KelvoTest::RegistrySandbox sandbox;
    auto store = [](std::vector<wchar_t> units) {
        return ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera", L"ClientList", REG_MULTI_SZ,
                                 units.data(), static_cast<DWORD>(units.size() * sizeof(wchar_t)));
    };
    ASSERT_EQ(store({L'a', 0, L'b', 0, L'a', 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(ClientList::Remove(L"a"), S_OK);
    EXPECT_EQ(StoredValue(), (std::vector<wchar_t>{L'b', 0, L'a', 0, 0}));

    ASSERT_EQ(store({L'a', 0, 0, L'b', 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(ClientList::Remove(L"x"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(StoredValue(), (std::vector<wchar_t>{L'a', 0, 0}));

    ASSERT_EQ(::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Ulmera", L"ClientList"), ERROR_SUCCESS);
    EXPECT_EQ(ClientList::Remove(L"x"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(StoredValue(), (std::vector<wchar_t>{0}));
}

TEST(ClientList, BadNamesAreRefused)
{
    KelvoTest::RegistrySandbox sandbox;
    EXPECT_EQ(ClientList::Add(nullptr), E_FAIL);
    EXPECT_EQ(ClientList::Remove(nullptr), E_FAIL);
    // An empty name would end the stored list and could never be read back.
    EXPECT_EQ(ClientList::Add(L""), E_INVALIDARG);
    EXPECT_TRUE(StoredValue().empty());
}

TEST(ClientList, StoredFormsAreReadSafely)
{
    auto decode = [](std::vector<wchar_t> units, size_t extraBytes = 0) {
        return ClientList::Decode(reinterpret_cast<const BYTE*>(units.data()),
                                  static_cast<DWORD>(units.size() * sizeof(wchar_t) - extraBytes));
    };
    EXPECT_EQ(decode({L'x', 0}), Names{});                             // under 5 bytes: empty
    EXPECT_EQ(decode({L'a', L'b', 0, 0}), (Names{L"ab"}));
    EXPECT_EQ(decode({L'a', 0, 0, L'b', 0, 0}), (Names{L"a"}));         // an empty name ends it
    EXPECT_EQ(decode({L'a', 0, L'b', L'c'}), (Names{L"a", L"bc"}));     // no terminator at the end
    EXPECT_EQ(decode({L'a', 0, L'b', L'c'}, 1), (Names{L"a", L"b"}));   // odd byte count
    EXPECT_EQ(ClientList::Decode(nullptr, 10), Names{});
    EXPECT_EQ(ClientList::Encode({L"a", L"bc"}), (std::vector<wchar_t>{L'a', 0, L'b', L'c', 0, 0}));
}

TEST(ClientList, AFailedWriteIsReported)
{
    KelvoTest::RegistrySandbox sandbox;
    // HKEY_LOCAL_MACHINE through a key that is gone: nothing can be written below it, as for
    // a server without administrative rights.
    HKEY gone = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(sandbox.CurrentUser(), L"Gone", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &gone,
                                nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegDeleteKeyW(sandbox.CurrentUser(), L"Gone"), ERROR_SUCCESS);
    ASSERT_EQ(::RegOverridePredefKey(HKEY_LOCAL_MACHINE, gone), ERROR_SUCCESS);
    const HRESULT hr = ClientList::Add(L"a");
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, sandbox.LocalMachine());
    ::RegCloseKey(gone);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(ClientList::Read(), Names{});
}
} // namespace
