// Move-only owners for operating-system resources, all made from one template.
//
// unique_any<Traits> holds one value of Traits::type, closes it with Traits::close when it is
// replaced or destroyed, and treats Traits::invalid() as "nothing owned". put() hands out the
// address for an out-parameter after closing what was held.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <utility>

namespace Kelvo
{
// Ownership moves between owners through release() and reset(): the source is set to
// Traits::invalid() before the destination closes its old value, so a moved value keeps one
// closing owner. The traits must match what the creating function returns on failure, or a failed
// call would count as owned.
template <typename Traits> class unique_any
{
  public:
    using type = typename Traits::type;

    unique_any() noexcept : m_value(Traits::invalid()) {}
    explicit unique_any(type value) noexcept : m_value(value) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : m_value(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~unique_any() { reset(); }

    type get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return m_value != Traits::invalid(); }
    // The callee's result is owned as soon as it is written. If the callee writes nothing, the
    // owner stays empty because reset() ran first.
    type* put() noexcept
    {
        reset();
        return &m_value;
    }
    type release() noexcept { return std::exchange(m_value, Traits::invalid()); }
    void reset(type value = Traits::invalid()) noexcept
    {
        // The new value is stored before the old one is closed, so code that runs during the
        // close, such as a window procedure under DestroyWindow, already finds the new value.
        // Passing the value already held would close it and keep it stored.
        type old = std::exchange(m_value, value);
        if (old != Traits::invalid())
            Traits::close(old);
    }

  private:
    type m_value;
};

namespace detail
{
struct handle_null_traits
{
    using type = HANDLE;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::CloseHandle(h); }
};
struct handle_invalid_traits
{
    using type = HANDLE;
    static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(type h) noexcept { ::CloseHandle(h); }
};
struct hkey_traits
{
    using type = HKEY;
    static type invalid() noexcept { return nullptr; }
    // The roots are 32-bit values from 0x80000000 on, sign-extended into a 64-bit handle.
    static bool IsPredefined(type h) noexcept
    {
        const LONG_PTR value = reinterpret_cast<LONG_PTR>(h);
        return value >= static_cast<LONG_PTR>(static_cast<LONG>(0x80000000u)) &&
               value <= static_cast<LONG_PTR>(static_cast<LONG>(0x800000FFu));
    }
    static void close(type h) noexcept
    {
        // Predefined roots are never closed: owners may hold HKEY_CURRENT_USER and friends.
        if (!IsPredefined(h))
            ::RegCloseKey(h);
    }
};
// A menu assigned to a window is destroyed with that window, so its owner must release() it then.
struct hmenu_traits
{
    using type = HMENU;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::DestroyMenu(h); }
};
struct hicon_traits
{
    using type = HICON;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::DestroyIcon(h); }
};
// DestroyWindow works only on the thread that created the window, so the owner must be reset or
// destroyed there.
struct hwnd_traits
{
    using type = HWND;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::DestroyWindow(h); }
};
// Gives back one LoadLibrary reference. A handle from GetModuleHandle carries none and must not be
// owned.
struct hmodule_traits
{
    using type = HMODULE;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::FreeLibrary(h); }
};
struct cotaskmem_traits
{
    using type = void*;
    static type invalid() noexcept { return nullptr; }
    static void close(type p) noexcept { ::CoTaskMemFree(p); }
};
// A null BSTR stands for an empty string and needs no freeing, so it can double as the empty
// state.
struct bstr_traits
{
    using type = BSTR;
    static type invalid() noexcept { return nullptr; }
    static void close(type b) noexcept { ::SysFreeString(b); }
};
struct mapview_traits
{
    using type = void*;
    static type invalid() noexcept { return nullptr; }
    static void close(type p) noexcept { ::UnmapViewOfFile(p); }
};
} // namespace detail

using unique_handle = unique_any<detail::handle_null_traits>;
using unique_file = unique_any<detail::handle_invalid_traits>;
using unique_hkey = unique_any<detail::hkey_traits>;
using unique_hmenu = unique_any<detail::hmenu_traits>;
using unique_hicon = unique_any<detail::hicon_traits>;
using unique_hwnd = unique_any<detail::hwnd_traits>;
using unique_hmodule = unique_any<detail::hmodule_traits>;
using unique_cotaskmem = unique_any<detail::cotaskmem_traits>;
using unique_bstr = unique_any<detail::bstr_traits>;
using unique_mapview = unique_any<detail::mapview_traits>;

// Owner of one COM interface pointer.
template <typename T> class com_ptr
{
  public:
    com_ptr() noexcept = default;
    com_ptr(std::nullptr_t) noexcept {}
    // Takes a new reference.
    explicit com_ptr(T* p) noexcept : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    com_ptr(const com_ptr& o) noexcept : com_ptr(o.m_p) {}
    com_ptr(com_ptr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    // The parameter is already a copy or a moved-from source. After the swap it carries the old
    // pointer and releases it on return, so self-assignment leaves the count unchanged.
    com_ptr& operator=(com_ptr o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~com_ptr() { reset(); }

    // Adopts a reference the caller already owns.
    static com_ptr attach(T* p) noexcept
    {
        com_ptr r;
        // Set directly, because the constructor from a pointer would call AddRef and leave one
        // reference that is never released.
        r.m_p = p;
        return r;
    }
    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    T** put() noexcept
    {
        reset();
        return &m_p;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    T* release() noexcept { return std::exchange(m_p, nullptr); }
    void reset() noexcept
    {
        // The member is cleared before Release, which may run the object's destructor; code that
        // comes back here then sees null and cannot release twice.
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    // With no pointer held, out keeps its old content and E_POINTER is returned. Otherwise out is
    // released before the query, so it must not be this same object.
    template <typename U> HRESULT query(REFIID iid, com_ptr<U>& out) const noexcept
    {
        return m_p ? m_p->QueryInterface(iid, out.put_void()) : E_POINTER;
    }

  private:
    T* m_p = nullptr;
};

// Runs a callable when the scope ends, unless dismissed.
template <typename F> class scope_exit
{
  public:
    explicit scope_exit(F f) noexcept : m_f(std::move(f)) {}
    scope_exit(const scope_exit&) = delete;
    scope_exit& operator=(const scope_exit&) = delete;
    ~scope_exit()
    {
        if (m_active)
            m_f();
    }
    void dismiss() noexcept { m_active = false; }

  private:
    F m_f;
    bool m_active = true;
};
// A discarded result would be destroyed at once and run the callable immediately, hence nodiscard.
template <typename F> [[nodiscard]] scope_exit<F> make_scope_exit(F f) noexcept
{
    // The object is built directly in the caller's variable, which is why this compiles with
    // copying deleted and the callable runs once.
    return scope_exit<F>(std::move(f));
}

// CoInitializeEx / CoUninitialize pair for one thread.
class unique_couninitialize
{
  public:
    explicit unique_couninitialize(DWORD model = COINIT_APARTMENTTHREADED) noexcept
        : m_hr(::CoInitializeEx(nullptr, model))
    {
    }
    ~unique_couninitialize()
    {
        // S_FALSE, meaning COM was already initialised on this thread, is also a success and needs
        // its own CoUninitialize. RPC_E_CHANGED_MODE is a failure and must not be balanced.
        if (SUCCEEDED(m_hr))
            ::CoUninitialize();
    }
    unique_couninitialize(const unique_couninitialize&) = delete;
    unique_couninitialize& operator=(const unique_couninitialize&) = delete;
    HRESULT hr() const noexcept { return m_hr; }

  private:
    HRESULT m_hr;
};
} // namespace Kelvo
