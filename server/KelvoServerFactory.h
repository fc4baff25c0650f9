// The class object of CKelvoServer: every creation request yields a new server object.
// It lives as long as the module; its own references do not keep the server running, but
// LockServer does (one module lock per lock).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

#include "server/ServerHost.h"

namespace Kelvo
{
class KelvoServerFactory final : public IClassFactory
{
  public:
    explicit KelvoServerFactory(IServerHost& host) noexcept : m_host(host) {}
    KelvoServerFactory(const KelvoServerFactory&) = delete;
    KelvoServerFactory& operator=(const KelvoServerFactory&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override;
    STDMETHODIMP_(ULONG) Release() noexcept override;
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP LockServer(BOOL lock) noexcept override;

  private:
    IServerHost& m_host;
    std::atomic<ULONG> m_refCount{1};
};
} // namespace Kelvo
