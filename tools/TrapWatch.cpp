// kelvoctl /Traps: the trap server's traps, printed as they arrive.
#include "tools/TrapWatch.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>

#include "common/UniqueResource.h"
#include "snmp/NetworkAddress.h"
#include "snmp/OctetString.h"
#include "snmp/SNMPManager.h"
#include "snmp/TrapPDU.h"
#include "snmp/VarBind.h"

namespace KelvoCtl
{
namespace
{
using Kelvo::Snmp::EnumDataType;

HANDLE g_stop = nullptr;
std::mutex g_printLock;

BOOL WINAPI OnControl(DWORD)
{
    if (g_stop)
        ::SetEvent(g_stop);
    return TRUE;
}

const char* TypeName(EnumDataType type)
{
    switch (type)
    {
    case EnumDataType::Integer:
        return "INTEGER";
    case EnumDataType::OctetString:
        return "OCTET STRING";
    case EnumDataType::Null:
        return "NULL";
    case EnumDataType::OID:
        return "OBJECT IDENTIFIER";
    case EnumDataType::IPAddress:
        return "IpAddress";
    case EnumDataType::Counter:
        return "Counter";
    case EnumDataType::Gauge:
        return "Gauge";
    case EnumDataType::TimeTicks:
        return "TimeTicks";
    default:
        return "?";
    }
}

const char* GenericName(int generic)
{
    static const char* const names[] = {
        "coldStart",       "warmStart",         "linkDown", "linkUp", "authenticationFailure",
        "egpNeighborLoss", "enterpriseSpecific"};
    return generic >= 0 && generic <= 6 ? names[generic] : "?";
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string BindingValue(const Kelvo::Snmp::SNMPDataType* value)
{
    if (!value)
        return "";
    if (value->getDataType() == EnumDataType::OctetString)
    {
        const char* hex = static_cast<const Kelvo::Snmp::OctetString*>(value)->toHexString();
        std::string bytes;
        for (const char* p = hex; p && p[0] && p[1]; p += 2)
        {
            const int high = HexDigit(p[0]), low = HexDigit(p[1]);
            if (high < 0 || low < 0)
                break;
            bytes += static_cast<char>(high << 4 | low);
        }
        return TrapWatch::FormatOctets(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    const char* text = value->toString();
    return text ? text : "";
}

void OnTrap(Kelvo::Snmp::TrapPDU& trap)
{
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    char head[64];
    std::snprintf(head, sizeof head, "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    std::string out = head;
    const auto* source = trap.getSourceAddress();
    out += std::string("  from ") + (source && source->getValue() ? source->getValue() : "?");
    const char* enterprise = trap.getEnterprise().getValue();
    out += std::string("  enterprise ") + (enterprise ? enterprise : "?");
    out += "  generic " + std::to_string(trap.getTrapType()) + " (" + GenericName(trap.getTrapType()) + ")";
    out += "  specific " + std::to_string(trap.getTrapCode());
    out += "  uptime " + std::to_string(trap.getTrapTime().getValue()) + "\n";
    const Kelvo::Snmp::VarBind* list = trap.getVarBindList();
    for (int i = 0; list && i < trap.getVarBindCount(); ++i)
    {
        const auto& b = list[i];
        const char* name = b.getOID().getValue();
        const auto* value = b.getValue();
        out += std::string("    ") + (name ? name : "?") + " = " +
               TypeName(value ? value->getDataType() : EnumDataType::None) + ": " + BindingValue(value) +
               "\n";
    }
    std::lock_guard<std::mutex> lock(g_printLock);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

bool ReadSeconds(const std::wstring& text, unsigned long& seconds)
{
    if (text.empty() || text.size() > 7)
        return false;
    wchar_t* end = nullptr;
    const unsigned long v = std::wcstoul(text.c_str(), &end, 10);
    if (*end || v == 0 || v > 86400 * 7)
        return false;
    seconds = v;
    return true;
}
} // namespace

std::string TrapWatch::FormatOctets(const unsigned char* bytes, std::size_t count)
{
    bool printable = true;
    for (std::size_t i = 0; i < count; ++i)
        printable &= bytes[i] >= 0x20 && bytes[i] < 0x7F;
    if (printable)
        return "\"" + std::string(reinterpret_cast<const char*>(bytes), count) + "\"";
    std::string hex = "hex";
    char two[4];
    for (std::size_t i = 0; i < count; ++i)
    {
        std::snprintf(two, sizeof two, " %02X", bytes[i]);
        hex += two;
    }
    return hex;
}

bool TrapWatch::IsTrapsCommand(const std::vector<std::wstring>& args)
{
    return !args.empty() && _wcsicmp(args[0].c_str(), L"/Traps") == 0;
}

int TrapWatch::Run(const std::vector<std::wstring>& args)
{
    unsigned long seconds = 0;
    for (std::size_t i = 1; i < args.size(); ++i)
    {
        if (_wcsicmp(args[i].c_str(), L"/Seconds") == 0 && i + 1 < args.size() &&
            ReadSeconds(args[i + 1], seconds))
        {
            ++i;
            continue;
        }
        if (args[i] == L"/?")
        {
            std::fputs(
                "kelvoctl /Traps [/Seconds N]\n"
                "  Registers with the trap server and prints each SNMPv1 trap it passes on: the time,\n"
                "  the sender, the enterprise, the generic and specific codes and each binding with its\n"
                "  type and value (octet strings as text when printable, else hex). Ends on Ctrl+C or\n"
                "  after N seconds (1 to 604800).\n",
                stdout);
            return 0;
        }
        std::fprintf(stderr, "kelvoctl: /Traps takes only /Seconds N (N from 1 to 604800 seconds)\n");
        return 1;
    }
    Kelvo::unique_handle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop)
        return 2;
    g_stop = stop.get();
    ::SetConsoleCtrlHandler(OnControl, TRUE);
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 2;
    int exitCode = 0;
    {
        Kelvo::Snmp::SNMPManager manager;
        const std::string name = "kelvoctl-Traps-" + std::to_string(::GetCurrentProcessId());
        int rc = 0;
        {
            // The first trap waits until the heading is out.
            std::lock_guard<std::mutex> lock(g_printLock);
            rc = manager._register(name.c_str(), &OnTrap);
            if (rc == 0)
            {
                if (seconds)
                    std::printf("Watching traps for %lu s\n", seconds);
                else
                    std::printf("Watching traps until Ctrl+C\n");
                std::fflush(stdout);
            }
        }
        if (rc != 0)
        {
            std::fprintf(stderr, "kelvoctl: registering with the trap server failed (%d, %s)\n", rc,
                         Kelvo::Snmp::SNMPManager::errorToString(rc));
            exitCode = 2;
        }
        else
        {
            ::WaitForSingleObject(stop.get(), seconds ? seconds * 1000 : INFINITE);
            const int end = manager.unregister();
            if (end != 0)
            {
                std::fprintf(stderr, "kelvoctl: unregistering from the trap server failed (%d, %s)\n", end,
                             Kelvo::Snmp::SNMPManager::errorToString(end));
                exitCode = 2;
            }
        }
    }
    ::WSACleanup();
    ::SetConsoleCtrlHandler(OnControl, FALSE);
    g_stop = nullptr;
    return exitCode;
}
} // namespace KelvoCtl
