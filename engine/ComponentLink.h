// ComponentLink: what the custom monitor and the custom action share to reach a client's COM
// component from any thread: its registration in the process's global interface table, the
// lookup for the calling thread's apartment, the test for a component whose process has
// gone, and the check of a size the component reports for a buffer it was given.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <mutex>
#include <utility>

#include "common/UniqueResource.h"

namespace Kelvo
{
namespace ComponentLink
{
// Registers p (of interface iid); the cookie, or 0 on failure.
[[nodiscard]] DWORD Register(IUnknown* p, REFIID iid) noexcept;
// Revokes a registration; 0 is ignored.
void Revoke(DWORD cookie) noexcept;
// The registered component for this thread's apartment; COM must be initialised on it.
[[nodiscard]] HRESULT Get(DWORD cookie, REFIID iid, void** ppv) noexcept;

// Whether p is a proxy of another process's object (the standard proxy manager answers
// IClientSecurity; an in-process object does not).
[[nodiscard]] bool IsProxy(IUnknown* p) noexcept;

// True for the failures that say the component's server cannot be reached any more: its
// process ended or was killed, or the object was disconnected.
[[nodiscard]] bool IsGone(HRESULT hr) noexcept;

// The outcome of a size-negotiated read from a component that was given `given` bytes and
// answered hr with `reported` in its size argument. A success counts only when the reported
// size fits the buffer and is at least `minimum`; a "buffer too small" keeps the size it
// asks for; anything else reports no size. Returns whether the read succeeded, and sets
// *pnSize to what the caller may see.
[[nodiscard]] bool CheckReadSize(HRESULT hr, ULONG given, ULONG reported, ULONG minimum, ULONG* pnSize) noexcept;
} // namespace ComponentLink

// One client component of interface I, held for a custom monitor or action: the pointer for
// the thread that created it, and its registration in the global interface table for every
// other thread. The lock guards the three fields only and is never held across a call into
// the component, so the component may call back into the server from inside any call.
template <typename I> class ComponentHolder
{
  public:
    explicit ComponentHolder(REFIID iid) noexcept : m_iid(iid) {}
    ComponentHolder(const ComponentHolder&) = delete;
    ComponentHolder& operator=(const ComponentHolder&) = delete;

    // The component for the calling thread: the pointer itself on the thread that created
    // it, else the one the table gives this thread's apartment (COM must be initialised on
    // the thread). Null without a component.
    [[nodiscard]] com_ptr<I> ForThread() const noexcept
    {
        DWORD cookie = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_component)
                return nullptr;
            if (m_thread == ::GetCurrentThreadId())
                return m_component;
            cookie = m_cookie;
        }
        com_ptr<I> component;
        if (FAILED(ComponentLink::Get(cookie, m_iid, component.put_void())))
            component.reset();
        return component;
    }

    // The pointer itself, whichever thread asks, and whether this is the creating thread.
    [[nodiscard]] com_ptr<I> Direct(bool& creatingThread) const noexcept
    {
        std::lock_guard<std::mutex> guard(m_lock);
        creatingThread = m_thread == ::GetCurrentThreadId();
        return m_component;
    }

    [[nodiscard]] bool OnCreatingThread() const noexcept
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_thread == ::GetCurrentThreadId();
    }

    [[nodiscard]] DWORD Cookie() const noexcept
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_cookie;
    }

    // The held component, or a new one of classId created on this thread (without the lock:
    // its constructor may call back into the server), registered in the table. False when it
    // cannot be created or registered; a component that could not be registered stays, and
    // the next call tries again.
    [[nodiscard]] bool Obtain(const GUID& classId, com_ptr<I>& component) noexcept
    {
        bool registered = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            component = m_component;
            registered = m_cookie != 0;
        }
        if (!component)
        {
            if (FAILED(::CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, m_iid,
                                          component.put_void())) ||
                !component)
                return false;
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_component)
                component = m_component; // another block got there first: the first one stays
            else
            {
                m_component = component;
                m_thread = ::GetCurrentThreadId();
            }
            registered = m_cookie != 0;
        }
        if (!registered)
        {
            const DWORD cookie = ComponentLink::Register(component.get(), m_iid);
            if (!cookie)
                return false;
            DWORD earlier = 0;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                earlier = std::exchange(m_cookie, cookie);
            }
            ComponentLink::Revoke(earlier);
        }
        return true;
    }

    // A size-negotiated read of the component's block (ComponentLink::CheckReadSize), through
    // the pointer for this thread.
    [[nodiscard]] bool ReadBlock(void* pBlock, ULONG* pnSize, ULONG minimum) noexcept
    {
        if (!pnSize || *pnSize < minimum || !pBlock)
            return false;
        com_ptr<I> component = ForThread();
        if (!component)
            return false;
        const ULONG given = *pnSize;
        ULONG reported = 0;
        const HRESULT hr = component->GetBlock(given, static_cast<BYTE*>(pBlock), &reported);
        if (ComponentLink::IsGone(hr))
            (void)Check(hr);
        return ComponentLink::CheckReadSize(hr, given, reported, minimum, pnSize);
    }

    // Ends the component: its Terminate, the registration withdrawn, the component released.
    // On another thread than the creating one (the one that finishes a retirement) the call
    // goes through the table, which must be asked before the registration goes; only the
    // creating thread's apartment holds the component's library, and it frees unused ones.
    void Terminate() noexcept
    {
        const bool ownThread = OnCreatingThread();
        unique_couninitialize com(COINIT_APARTMENTTHREADED);
        com_ptr<I> forThread;
        if (!ownThread)
            forThread = ForThread();
        com_ptr<I> direct = Detach();
        if (!ownThread && forThread)
            (void)forThread->Terminate();
        else if (direct)
            (void)direct->Terminate();
        forThread.reset();
        direct.reset();
        if (ownThread)
            ::CoFreeUnusedLibraries();
    }

    // Revokes the registration and hands out the component (the caller releases it).
    com_ptr<I> Detach() noexcept
    {
        com_ptr<I> component;
        DWORD cookie = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            component = std::move(m_component);
            cookie = std::exchange(m_cookie, 0);
            m_thread = 0;
        }
        ComponentLink::Revoke(cookie);
        return component;
    }

    // Result of a call: true on success. A component whose process has gone would meet the
    // same failure at every later call: it is dropped, on the creating thread only, where its
    // pointer may be released.
    bool Check(HRESULT hr) noexcept
    {
        if (SUCCEEDED(hr))
            return true;
        if (ComponentLink::IsGone(hr) && OnCreatingThread())
            com_ptr<I> gone = Detach();
        return false;
    }

  private:
    const IID& m_iid;
    mutable std::mutex m_lock;
    com_ptr<I> m_component;
    DWORD m_thread = 0; // the thread that created it
    DWORD m_cookie = 0; // its registration in the global interface table, 0 when none
};
} // namespace Kelvo
