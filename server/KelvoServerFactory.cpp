// Class object of CKelvoServer.
#include "server/KelvoServerFactory.h"

#include "common/ModuleLock.h"
#include "server/KelvoServer.h"

namespace Kelvo
{
// Hands out new server objects through COM's class factory interface. Creation is passed to
// CKelvoServer::Create with the stored host, while LockServer works on the module lock and not on
// this object's count.
STDMETHODIMP KelvoServerFactory::QueryInterface(REFIID riid, void** ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory))
    {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) KelvoServerFactory::AddRef() noexcept { return ++m_refCount; }

// The object belongs to the module and is never deleted through its count.
STDMETHODIMP_(ULONG) KelvoServerFactory::Release() noexcept { return --m_refCount; }

STDMETHODIMP KelvoServerFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Aggregation is refused because the server object answers QueryInterface with its own
    // identity and has no outer object to defer to.
    if (outer)
        return CLASS_E_NOAGGREGATION;
    return CKelvoServer::Create(m_host, riid, ppv);
}

STDMETHODIMP KelvoServerFactory::LockServer(BOOL lock) noexcept
{
    // Each lock needs its own unlock; the unlock that brings the module count to 0 can start the
    // server's shutdown.
    if (lock)
        ModuleLock::Lock();
    else
        ModuleLock::Unlock();
    return S_OK;
}
} // namespace Kelvo
