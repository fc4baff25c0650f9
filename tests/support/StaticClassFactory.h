// The class factory of the tests' own COM servers: a static object that lives as long as the
// process (its references are not counted) and makes one T per CreateInstance. A T with a
// Valid() member that answers false (a resource it could not get) is refused as out of memory.
// LockServer is counted only when the server asks for it (a DLL's DllCanUnloadNow needs it).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <new>

namespace KelvoTest
{
template <typename T> class StaticClassFactory final : public IClassFactory
{
  public:
    explicit StaticClassFactory(std::atomic<LONG>* locks = nullptr) noexcept : m_locks(locks) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory)
        {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return 2; }
    STDMETHODIMP_(ULONG) Release() noexcept override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        T* object = new (std::nothrow) T();
        if (!object)
            return E_OUTOFMEMORY;
        HRESULT hr = E_OUTOFMEMORY;
        if constexpr (requires { object->Valid(); })
        {
            if (object->Valid())
                hr = object->QueryInterface(riid, ppv);
        }
        else
        {
            hr = object->QueryInterface(riid, ppv);
        }
        object->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) noexcept override
    {
        if (m_locks)
            lock ? ++*m_locks : --*m_locks;
        return S_OK;
    }

  private:
    std::atomic<LONG>* m_locks;
};
} // namespace KelvoTest
