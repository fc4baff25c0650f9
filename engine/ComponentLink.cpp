// ComponentLink: the global interface table, releases handed to the creating thread, the
// depth of calls into components, and the checks of what a component answers.
#include "engine/ComponentLink.h"

#include <mutex>

namespace Kelvo
{
namespace ComponentLink
{
namespace
{
constexpr HRESULT kBufferTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

// The release message: lParam is the IUnknown to release.
constexpr UINT kReleaseMessage = WM_APP + 0x2A1;
constexpr wchar_t kReleaseClass[] = L"Kelvo Component Release";

thread_local HWND t_releaseTarget = nullptr;
thread_local ULONG t_callDepth = 0;

HINSTANCE ThisModule() noexcept
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

LRESULT CALLBACK ReleaseWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    if (message == kReleaseMessage)
    {
        if (auto* p = reinterpret_cast<IUnknown*>(lParam))
            p->Release();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterReleaseClass() noexcept
{
    static std::once_flag s_once;
    static bool s_registered = false;
    std::call_once(s_once, []() noexcept {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &ReleaseWindowProc;
        wc.hInstance = ThisModule();
        wc.lpszClassName = kReleaseClass;
        s_registered = ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    });
    return s_registered;
}

com_ptr<IGlobalInterfaceTable> Table() noexcept
{
    com_ptr<IGlobalInterfaceTable> table;
    if (FAILED(::CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, table.put_void())))
        table.reset();
    return table;
}
} // namespace

DWORD Register(IUnknown* p, REFIID iid) noexcept
{
    com_ptr<IGlobalInterfaceTable> table = Table();
    DWORD cookie = 0;
    if (!table || !p || FAILED(table->RegisterInterfaceInGlobal(p, iid, &cookie)))
        return 0;
    return cookie;
}

void Revoke(DWORD cookie) noexcept
{
    if (!cookie)
        return;
    if (com_ptr<IGlobalInterfaceTable> table = Table())
        (void)table->RevokeInterfaceFromGlobal(cookie);
}

HRESULT Get(DWORD cookie, REFIID iid, void** ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!cookie)
        return E_FAIL;
    com_ptr<IGlobalInterfaceTable> table = Table();
    if (!table)
        return E_FAIL;
    const HRESULT hr = table->GetInterfaceFromGlobal(cookie, iid, ppv);
    if (SUCCEEDED(hr) && !*ppv)
        return E_FAIL;
    return hr;
}

HWND ReleaseTarget() noexcept
{
    if (t_releaseTarget && ::IsWindow(t_releaseTarget))
        return t_releaseTarget;
    t_releaseTarget = nullptr;
    if (!RegisterReleaseClass())
        return nullptr;
    t_releaseTarget = ::CreateWindowExW(0, kReleaseClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(),
                                        nullptr);
    return t_releaseTarget;
}

void ReleaseOn(HWND target, IUnknown* p) noexcept
{
    if (!p)
        return;
    if (target && ::GetWindowThreadProcessId(target, nullptr) == ::GetCurrentThreadId())
    {
        p->Release();
        return;
    }
    // Posted, never sent: the caller may be a worker that the target's thread waits for.
    if (target && ::PostMessageW(target, kReleaseMessage, 0, reinterpret_cast<LPARAM>(p)))
        return;
    // The thread has gone: the pointer is kept rather than released outside its apartment.
}

ULONG CallDepth() noexcept
{
    return t_callDepth;
}

CallScope::CallScope() noexcept : m_allowed(t_callDepth < kMaxCallDepth)
{
    if (m_allowed)
        ++t_callDepth;
}

CallScope::~CallScope()
{
    if (m_allowed)
        --t_callDepth;
}

bool IsGone(HRESULT hr) noexcept
{
    switch (hr)
    {
    case RPC_E_DISCONNECTED:
    case RPC_E_SERVER_DIED:
    case RPC_E_SERVER_DIED_DNE:
    case CO_E_OBJNOTCONNECTED:
    case HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE):
    case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED):
    case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE):
        return true;
    default:
        return false;
    }
}

bool CheckReadSize(HRESULT hr, ULONG given, ULONG reported, ULONG minimum, ULONG* pnSize) noexcept
{
    if (SUCCEEDED(hr))
    {
        if (reported <= given && reported >= minimum)
        {
            *pnSize = reported;
            return true;
        }
        // Claims more than the buffer holds (or too little to be a block): nothing of it is
        // believed, and no size is passed on.
        *pnSize = 0;
        return false;
    }
    // A needed size is only ever used to allocate, never to copy.
    *pnSize = (hr == kBufferTooSmall && reported > given) ? reported : 0;
    return false;
}
} // namespace ComponentLink
} // namespace Kelvo
