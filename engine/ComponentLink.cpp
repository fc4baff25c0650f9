// ComponentLink: the global interface table and the checks of what a component answers.
#include "engine/ComponentLink.h"

namespace Kelvo
{
namespace ComponentLink
{
namespace
{
constexpr HRESULT kBufferTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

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

bool IsProxy(IUnknown* p) noexcept
{
    if (!p)
        return false;
    com_ptr<IClientSecurity> security;
    return SUCCEEDED(p->QueryInterface(IID_IClientSecurity, security.put_void())) && security;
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
