// The address watch on NotifyAddrChange (Windows) and a routing socket (Linux).
#include "transport/AddressWatch.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#elif defined(__linux__)
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstring>

namespace Kelvo::Snmp
{
namespace
{
constexpr std::chrono::seconds kPeriodicRecheck(5);

#if defined(_WIN32)
using NotifyAddrChangeFn = DWORD(WINAPI*)(PHANDLE, LPOVERLAPPED);
NotifyAddrChangeFn notifyAddrChange() noexcept
{
    // Looked up at run time, as the adapter scan does: the library is not linked.
    static const NotifyAddrChangeFn s_fn = [] {
        HMODULE library = ::LoadLibraryW(L"Iphlpapi.dll");
        return library ? reinterpret_cast<NotifyAddrChangeFn>(
                             reinterpret_cast<void*>(::GetProcAddress(library, "NotifyAddrChange")))
                       : nullptr;
    }();
    return s_fn;
}
#endif
} // namespace

AddressWatch::~AddressWatch()
{
    close();
}

void AddressWatch::close() noexcept
{
#if defined(_WIN32)
    if (m_event)
    {
        if (m_armed)
        {
            // The pending notification writes into the overlapped block: it is cancelled and
            // waited for before the block goes away.
            using CancelIPChangeNotifyFn = BOOL(WINAPI*)(LPOVERLAPPED);
            HMODULE library = ::GetModuleHandleW(L"Iphlpapi.dll");
            const auto cancel = library ? reinterpret_cast<CancelIPChangeNotifyFn>(reinterpret_cast<void*>(
                                              ::GetProcAddress(library, "CancelIPChangeNotify")))
                                        : nullptr;
            if (cancel && cancel(reinterpret_cast<LPOVERLAPPED>(m_overlapped)))
                (void)::WaitForSingleObject(static_cast<HANDLE>(m_event), 1000);
        }
        ::CloseHandle(static_cast<HANDLE>(m_event));
        m_event = nullptr;
    }
#else
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
#endif
    m_armed = false;
}

bool AddressWatch::arm() noexcept
{
#if defined(_WIN32)
    const NotifyAddrChangeFn notify = notifyAddrChange();
    if (!notify)
        return false;
    if (!m_event)
        m_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_event)
        return false;
    ::ResetEvent(static_cast<HANDLE>(m_event));
    std::memset(m_overlapped, 0, sizeof m_overlapped);
    auto* overlapped = reinterpret_cast<LPOVERLAPPED>(m_overlapped);
    overlapped->hEvent = static_cast<HANDLE>(m_event);
    HANDLE handle = nullptr;
    const DWORD rc = notify(&handle, overlapped);
    m_handle = handle;
    m_armed = rc == ERROR_IO_PENDING;
    return m_armed;
#elif defined(__linux__)
    if (m_socket < 0)
    {
        m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (m_socket < 0)
            return false;
        sockaddr_nl local;
        std::memset(&local, 0, sizeof local);
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        {
            ::close(m_socket);
            m_socket = -1;
            return false;
        }
    }
    m_armed = true;
    return true;
#else
    return false;
#endif
}

bool AddressWatch::changed() noexcept
{
    if (m_failed)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastPeriodic < kPeriodicRecheck)
            return false;
        m_lastPeriodic = now;
        return true;
    }
    if (!m_armed)
    {
        // The first call: nothing has been read yet.
        if (!arm())
        {
            close();
            m_failed = true;
            m_lastPeriodic = std::chrono::steady_clock::now();
        }
        return true;
    }
#if defined(_WIN32)
    if (::WaitForSingleObject(static_cast<HANDLE>(m_event), 0) != WAIT_OBJECT_0)
        return false;
    if (!arm())
    {
        close();
        m_failed = true;
        m_lastPeriodic = std::chrono::steady_clock::now();
    }
    return true;
#elif defined(__linux__)
    bool any = false;
    char buffer[8192];
    for (int i = 0; i < 64; ++i)
    {
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
        {
            any = true;
            continue;
        }
        if (n < 0 && errno == ENOBUFS)
        {
            // Notices were lost: something changed.
            any = true;
            continue;
        }
        break;
    }
    return any;
#else
    return false;
#endif
}
} // namespace Kelvo::Snmp
