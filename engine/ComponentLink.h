// ComponentLink: what the custom monitor and the custom action share to reach a client's COM
// component from any thread: its registration in the process's global interface table, the
// lookup for the calling thread's apartment, the test for a component whose process has
// gone, and the check of a size the component reports for a buffer it was given.
#pragma once

#include <windows.h>
#include <objbase.h>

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
} // namespace Kelvo
