// What the marshalling probe server and the tests that call it agree on: its class id, the
// tasks it holds and the bytes of their monitor blocks. The probe is a small stand-in with
// the real interfaces, so that the proxy/stub code is exercised across two processes
// without the server itself.
#pragma once

#include <windows.h>

namespace KelvoProbe
{
// Each test process registers the probe under a class id of its own, {pid-E5E4-455D-8156-
// E52FD07DDF2E}, and names it on the probe's command line. Test processes that run side by
// side then never activate the same class at once, which Wine's local-server start-up does
// not always survive.
inline CLSID ProbeClassFor(DWORD processId) noexcept
{
    return CLSID{processId, 0xe5e4, 0x455d, {0x81, 0x56, 0xe5, 0x2f, 0xd0, 0x7d, 0xdf, 0x2e}};
}

inline constexpr wchar_t kServerExe[] = L"idl_probe_server.exe";

// Tasks of the probe, in ascending id order; only the second carries kComponent.
inline constexpr ULONG kTaskIds[] = {3, 7, 12};
inline constexpr ULONG kTaskCount = 3;
inline constexpr GUID kComponent = {0x5e1f0a42, 0x8c3d, 0x4b7e, {0x9a, 0x10, 0x27, 0x6b, 0xd4, 0xe8, 0x31, 0xc5}};

// Every probe task starts with a monitor block of this size and these bytes.
inline constexpr ULONG kMonitorSize = 300;
inline BYTE MonitorByte(ULONG taskId, ULONG i) noexcept
{
    return static_cast<BYTE>(taskId * 31u + i * 7u + 1u);
}

// CreateTask answers with this value plus the id it found in *pulTaskID on entry.
inline constexpr ULONG kCreatedTaskBase = 1000;

inline constexpr ULONG kVersion = 0x013E0000;
} // namespace KelvoProbe
