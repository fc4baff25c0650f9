// Registration of the server with COM and preparation of the machine-wide settings.
#include "server/Registration.h"

#include "common/ResultMacros.h"
#include "common/UniqueResource.h"
#include "server/Registrar.h"

#include <aclapi.h>
#include <oleauto.h>
#include <sddl.h>

#include <vector>

// Per-user type library registration (oleaut32); the compiler's headers do not declare it.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* typeLib, OLECHAR* fullPath, OLECHAR* helpDir);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libID, WORD major, WORD minor, LCID lcid,
                                                    SYSKIND syskind);

namespace Kelvo
{
namespace
{
constexpr wchar_t kUlmeraKey[] = L"Software\\Ulmera";
constexpr wchar_t kConfigurationKey[] = L"Software\\Ulmera\\Configuration";

// Points HKEY_CLASSES_ROOT of this process at HKEY_CURRENT_USER\Software\Classes while it
// lives.
class UserClassesRedirect
{
  public:
    UserClassesRedirect() = default;
    UserClassesRedirect(const UserClassesRedirect&) = delete;
    UserClassesRedirect& operator=(const UserClassesRedirect&) = delete;
    ~UserClassesRedirect()
    {
        if (m_active)
            ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    }
    [[nodiscard]] HRESULT Begin() noexcept
    {
        unique_hkey classes;
        RETURN_IF_WIN32_ERROR(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0,
                                                KEY_ALL_ACCESS, nullptr, classes.put(), nullptr));
        // The override acts on the whole process, so loaded DLLs and other threads see it as well
        // until the destructor runs.
        RETURN_IF_WIN32_ERROR(::RegOverridePredefKey(HKEY_CLASSES_ROOT, classes.get()));
        m_active = true;
        return S_OK;
    }

  private:
    bool m_active = false;
};

// A path with blanks gets double quotes for use in a command line such as that of LocalServer32,
// where C:\Program Files\x.exe would be ambiguous; C:\x.exe stays bare. The added quotes do not
// disturb the script, which is split into tokens before replacement.
std::wstring ModuleReplacement(const std::wstring& path)
{
    if (path.find_first_of(L" \t") == std::wstring::npos)
        return path;
    return L"\"" + path + L"\"";
}

// Both directions need the same replacements, because unregistration expands the script before it
// can name the keys to delete. The kAppIdScript resource runs first, and if it fails kClassScript
// is not run.
HRESULT RunScripts(const RegistrationSource& source, bool registering) noexcept
{
    try
    {
        Registrar registrar;
        registrar.AddReplacement(L"APPID", kAppIdText);
        registrar.AddReplacement(L"MODULE", ModuleReplacement(source.modulePath));
        RETURN_IF_FAILED(registrar.RunResource(source.resources, kAppIdScript, registering));
        return registrar.RunResource(source.resources, kClassScript, registering);
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT RegisterTypeLibrary(const RegistrationSource& source, RegistrationScope scope) noexcept
{
    com_ptr<ITypeLib> typeLib;
    // REGKIND_NONE loads the library without registering it, leaving that to the explicit call
    // below with the chosen scope.
    RETURN_IF_FAILED(::LoadTypeLibEx(source.modulePath.c_str(), REGKIND_NONE, typeLib.put()));
    auto* path = const_cast<OLECHAR*>(source.modulePath.c_str());
    return scope == RegistrationScope::PerUser ? ::RegisterTypeLibForUser(typeLib.get(), path, nullptr)
                                               : ::RegisterTypeLib(typeLib.get(), path, nullptr);
}

HRESULT UnregisterTypeLibrary(const RegistrationSource& source, RegistrationScope scope) noexcept
{
    com_ptr<ITypeLib> typeLib;
    RETURN_IF_FAILED(::LoadTypeLibEx(source.modulePath.c_str(), REGKIND_NONE, typeLib.put()));
    TLIBATTR* attr = nullptr;
    RETURN_IF_FAILED(typeLib->GetLibAttr(&attr));
    const TLIBATTR a = *attr;
    typeLib->ReleaseTLibAttr(attr);

    // Nothing to remove when the library is not registered (an unregistration before any
    // registration is not an error).
    wchar_t libid[40] = {};
    ::StringFromGUID2(a.guid, libid, 40);
    // The registry names the version in hexadecimal: version 1.10 is looked up as 1.a. Two 16-bit
    // parts give at most ffff.ffff, which is 9 characters and the terminator.
    wchar_t version[32] = {};
    ::wsprintfW(version, L"%x.%x", a.wMajorVerNum, a.wMinorVerNum);
    unique_hkey key;
    // For the per-user scope the redirect begun in UnregisterServer is in force, so this looks in
    // the user's own classes.
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(L"TypeLib\\") + libid + L"\\" + version).c_str(), 0,
                        KEY_READ, key.put()) != ERROR_SUCCESS)
        return S_OK;
    key.reset();
    return scope == RegistrationScope::PerUser
               ? ::UnRegisterTypeLibForUser(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind)
               : ::UnRegisterTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind);
}

// Loads the proxy/stub DLL and calls one of its argument-free exports in this process, so an
// active UserClassesRedirect also covers what the DLL writes under HKEY_CLASSES_ROOT. The DLL
// stays loaded until the call has returned, and its result is passed on unchanged.
HRESULT CallProxyStub(const RegistrationSource& source, const char* entry) noexcept
{
    unique_hmodule dll(::LoadLibraryW(source.proxyStubPath.c_str()));
    if (!dll)
        return HResultFromLastError();
    using EntryPoint = HRESULT(STDAPICALLTYPE*)();
    auto fn = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(::GetProcAddress(dll.get(), entry)));
    if (!fn)
        return HResultFromLastError();
    return fn();
}

// Whether two handles name the same registry key (both views of a key are one key where the
// platform does not redirect the 32-bit view).
bool SameKey(HKEY a, HKEY b) noexcept
{
    using NtQueryKeyFn = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<NtQueryKeyFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    if (!query)
        return true; // cannot tell: do not risk moving a key onto itself
    constexpr int kKeyNameInformation = 3;
    // Asks twice: the first call has no buffer and serves only to learn the size, so its status is
    // ignored; the second fills the buffer. A negative status means failure.
    auto name = [&](HKEY key, std::vector<BYTE>& out) {
        ULONG size = 0;
        query(key, kKeyNameInformation, nullptr, 0, &size);
        if (size == 0)
            return false;
        out.resize(size);
        return query(key, kKeyNameInformation, out.data(), size, &size) >= 0;
    };
    std::vector<BYTE> na, nb;
    try
    {
        // Any doubt counts as the same key, because MoveLegacySettings then leaves the settings
        // alone; a wrong "different" would let it delete what it had just copied.
        if (!name(a, na) || !name(b, nb))
            return true;
    }
    catch (const std::bad_alloc&)
    {
        return true;
    }
    return na == nb;
}
} // namespace

RegistrationSource RunningServerSource()
{
    RegistrationSource source;
    source.resources = ::GetModuleHandleW(nullptr);
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A result equal to the buffer size means the path was cut. A path of 300 characters fills
        // the first 260, the buffer doubles to 520, and the second call returns 300, to which the
        // string is shortened.
        if (n < path.size())
        {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    source.modulePath = path;
    const size_t slash = path.find_last_of(L"\\/");
    source.proxyStubPath = (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) +
                           kProxyStubFileName;
    return source;
}

HRESULT RegisterServer(const RegistrationSource& source, RegistrationScope scope) noexcept
{
    // Declared first so that it outlives the steps below, including the DLL call in the return
    // statement; for the per-machine scope it stays inactive.
    UserClassesRedirect redirect;
    if (scope == RegistrationScope::PerUser)
        RETURN_IF_FAILED(redirect.Begin());
    // Scripts, type library, proxy/stub: the first failure ends the sequence, and what earlier
    // steps wrote stays.
    RETURN_IF_FAILED(RunScripts(source, true));
    RETURN_IF_FAILED(RegisterTypeLibrary(source, scope));
    return CallProxyStub(source, "DllRegisterServer");
}

HRESULT UnregisterServer(const RegistrationSource& source, RegistrationScope scope) noexcept
{
    UserClassesRedirect redirect;
    if (scope == RegistrationScope::PerUser)
        RETURN_IF_FAILED(redirect.Begin());
    RETURN_IF_FAILED(RunScripts(source, false));
    RETURN_IF_FAILED(UnregisterTypeLibrary(source, scope));
    return CallProxyStub(source, "DllUnregisterServer");
}

void PrepareConfigurationKey() noexcept
{
    // Everyone may read the key and set its values; the rights to delete it, to change its
    // access list or owner, and to create subkeys stay with its owner and administrators.
    BYTE everyone[SECURITY_MAX_SID_SIZE] = {};
    DWORD sidSize = sizeof everyone;
    if (!::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize))
        return;
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = KEY_READ | KEY_SET_VALUE;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID this field carries a pointer to the SID, not a name.
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
    PACL acl = nullptr;
    if (::SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
        acl = nullptr;
    // The descriptor below only points at the list, so the list must live until the last use of
    // the descriptor; freeing it at scope exit ensures that.
    auto freeAcl = make_scope_exit([&] {
        if (acl)
            ::LocalFree(acl);
    });
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    if (acl && ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        ::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
        attributes.lpSecurityDescriptor = &descriptor;

    unique_hkey key;
    // The parent is made on its own, without attributes, so that the access list goes to the
    // Configuration key alone.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUlmeraKey, 0, nullptr, 0, KEY_CREATE_SUB_KEY, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS)
        return;
    key.reset();
    // Only a key made here gets the access list; an existing key keeps its security. The
    // list is set again on the new key, for registries that do not apply it at creation.
    if (!attributes.lpSecurityDescriptor)
        return;
    DWORD disposition = 0;
    // disposition tells a new key from an opened one. WRITE_DAC is requested because
    // RegSetKeySecurity needs it on the handle.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, nullptr, 0, KEY_WRITE | WRITE_DAC, &attributes,
                          key.put(), &disposition) == ERROR_SUCCESS &&
        disposition == REG_CREATED_NEW_KEY)
        (void)::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, &descriptor);
}

// Moves the settings from the 32-bit to the 64-bit registry view in a fixed order: copy, empty,
// remove. Each step runs only after the one before succeeded, so a failed copy leaves the old
// settings whole for a later call. Failures are silent, and a missing old key ends the call before
// a new one is created.
void MoveLegacySettings() noexcept
{
    unique_hkey legacy;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUlmeraKey, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, legacy.put()) !=
        ERROR_SUCCESS)
        return;
    unique_hkey current;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUlmeraKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                          nullptr, current.put(), nullptr) != ERROR_SUCCESS)
        return;
    // Where both views are one key, copying and then deleting would destroy the settings.
    if (SameKey(legacy.get(), current.get()))
        return;

    HMODULE advapi = ::GetModuleHandleW(L"advapi32.dll");
    if (!advapi)
        return;
    using CopyTreeFn = LONG(WINAPI*)(HKEY, LPCWSTR, HKEY);
    using DeleteTreeFn = LONG(WINAPI*)(HKEY, LPCWSTR);
    using DeleteKeyExFn = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
    auto copyTree = reinterpret_cast<CopyTreeFn>(reinterpret_cast<void*>(::GetProcAddress(advapi, "RegCopyTreeW")));
    if (!copyTree || copyTree(legacy.get(), nullptr, current.get()) != ERROR_SUCCESS)
        return;
    auto deleteTree =
        reinterpret_cast<DeleteTreeFn>(reinterpret_cast<void*>(::GetProcAddress(advapi, "RegDeleteTreeW")));
    // With a null name this empties the key but keeps the key itself, which is why RegDeleteKeyExW
    // follows.
    if (!deleteTree || deleteTree(legacy.get(), nullptr) != ERROR_SUCCESS)
        return;
    auto deleteKeyEx =
        reinterpret_cast<DeleteKeyExFn>(reinterpret_cast<void*>(::GetProcAddress(advapi, "RegDeleteKeyExW")));
    if (deleteKeyEx)
        (void)deleteKeyEx(HKEY_LOCAL_MACHINE, kUlmeraKey, KEY_WOW64_32KEY, 0);
}
} // namespace Kelvo
