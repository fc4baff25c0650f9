// ComponentLink: what the custom monitor and the custom action share to reach a client's COM
// component from any thread: its registration in the process's global interface table, the
// lookup for the calling thread's apartment, the release of the creating apartment's pointer
// on its own thread, the depth of calls into components on a thread, the test for a
// component whose process has gone, and the check of a size the component reports for a
// buffer it was given.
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

// The calling thread's target for releases handed to it: a message-only window made the first
// time the thread asks, which lives as long as the thread. Null when it cannot be made.
[[nodiscard]] HWND ReleaseTarget() noexcept;
// Releases p on the thread of target: at once on that very thread, else by a message posted
// to it, which the thread's message loop (or any wait that dispatches messages) runs. When
// that thread has ended p is never released: its apartment went with it, and with the
// apartment perhaps the component's library.
void ReleaseOn(HWND target, IUnknown* p) noexcept;

// Calls into components nest when a component calls back into the server and the server calls
// a component again from inside that call (on the main thread while it waits for a local
// server, or directly for an in-process one). The nesting is bounded so that no component can
// exhaust a thread's stack: a call past the bound is refused with kCallTooDeep.
inline constexpr ULONG kMaxCallDepth = 16;
inline constexpr HRESULT kCallTooDeep = HRESULT_FROM_WIN32(ERROR_STACK_OVERFLOW); // "recursion too deep"
// Calls into components in progress on the calling thread.
[[nodiscard]] ULONG CallDepth() noexcept;
// One call into a component: counted for its lifetime when Allowed().
class CallScope
{
  public:
    CallScope() noexcept;
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    [[nodiscard]] bool Allowed() const noexcept { return m_allowed; }

  private:
    bool m_allowed;
};
// Runs call() as one counted call into a component: kCallTooDeep past the bound.
template <typename F> [[nodiscard]] HRESULT Call(F&& call) noexcept
{
    CallScope scope;
    if (!scope.Allowed())
        return kCallTooDeep;
    return call();
}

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
            const HWND target = ComponentLink::ReleaseTarget();
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_component)
                component = m_component; // another block got there first: the first one stays
            else
            {
                m_component = component;
                m_thread = ::GetCurrentThreadId();
                m_releaseTarget = target;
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
        const HRESULT hr = ComponentLink::Call(
            [&]() noexcept { return component->GetBlock(given, static_cast<BYTE*>(pBlock), &reported); });
        if (ComponentLink::IsGone(hr))
            (void)Check(hr);
        return ComponentLink::CheckReadSize(hr, given, reported, minimum, pnSize);
    }

    // Ends the component: its Terminate, the registration withdrawn, the component let go of.
    // On another thread than the creating one (the one that finishes a retirement) the call
    // goes through the table, which must be asked before the registration goes, and the
    // creating apartment's pointer is handed back to its thread to be released; only that
    // apartment holds the component's library, and it frees unused ones.
    void Terminate() noexcept
    {
        const bool ownThread = OnCreatingThread();
        unique_couninitialize com(COINIT_APARTMENTTHREADED);
        com_ptr<I> forThread;
        if (!ownThread)
            forThread = ForThread();
        Taken taken = Take();
        if (!ownThread && forThread)
            (void)ComponentLink::Call([&]() noexcept { return forThread->Terminate(); });
        else if (ownThread && taken.component)
            (void)ComponentLink::Call([&]() noexcept { return taken.component->Terminate(); });
        forThread.reset();
        LetGo(taken);
        if (ownThread)
            ::CoFreeUnusedLibraries();
    }

    // Revokes the registration and lets go of the component: released at once on the
    // creating thread, else handed to that thread.
    void Drop() noexcept { LetGo(Take()); }

    // Result of a call: true on success. A component whose process has gone would meet the
    // same failure at every later call: it is dropped (its pointer released on its own
    // thread).
    bool Check(HRESULT hr) noexcept
    {
        if (SUCCEEDED(hr))
            return true;
        if (ComponentLink::IsGone(hr))
            Drop();
        return false;
    }

  private:
    // What Take hands out: the component with the thread it belongs to.
    struct Taken
    {
        com_ptr<I> component;
        DWORD thread = 0;
        HWND releaseTarget = nullptr;
    };

    // Revokes the registration and hands out the component.
    Taken Take() noexcept
    {
        Taken taken;
        DWORD cookie = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            taken.component = std::move(m_component);
            taken.thread = std::exchange(m_thread, 0);
            taken.releaseTarget = std::exchange(m_releaseTarget, nullptr);
            cookie = std::exchange(m_cookie, 0);
        }
        ComponentLink::Revoke(cookie);
        return taken;
    }

    // The creating apartment's pointer is released only on its own thread.
    static void LetGo(Taken& taken) noexcept
    {
        if (!taken.component)
            return;
        if (taken.thread == ::GetCurrentThreadId())
            taken.component.reset();
        else
            ComponentLink::ReleaseOn(taken.releaseTarget, taken.component.release());
    }
    static void LetGo(Taken&& taken) noexcept { LetGo(taken); }

    const IID& m_iid;
    mutable std::mutex m_lock;
    com_ptr<I> m_component;
    DWORD m_thread = 0; // the thread that created it
    HWND m_releaseTarget = nullptr; // where other threads hand its release
    DWORD m_cookie = 0; // its registration in the global interface table, 0 when none
};
} // namespace Kelvo
