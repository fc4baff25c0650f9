// A program of another product as it uses the SNMP library: it links against nothing but
// KelvoSrv.exe's import library and reaches the library only through what the executable
// exports. It reads sysDescr.0 from the agent given on the command line (127.0.0.1 by
// default) and prints it; with KELVO_SNMP_REFERENCE set (run-netns.sh) it also compares the
// value with what net-snmp's snmpget printed. Exit code 0 when the value was read (and
// matches), 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

#include "snmp/IPAddress.h"
#include "snmp/OID.h"
#include "snmp/ReqRespPDU.h"
#include "snmp/SNMPManager.h"
#include "snmp/Target.h"
#include "snmp/VarBind.h"

using namespace Kelvo::Snmp;

namespace
{
// Windows resolves the imports of an executable that another program imports from; Wine's
// loader does so for DLLs only and leaves the executable's import table as the linker wrote
// it. Done here, before the first call into the executable, it is what Windows' loader does.
bool completeImportsOf(const wchar_t* moduleName)
{
    auto* base = reinterpret_cast<unsigned char*>(::GetModuleHandleW(moduleName));
    if (!base)
        return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return true;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d)
    {
        HMODULE library = ::LoadLibraryA(reinterpret_cast<const char*>(base + d->Name));
        if (!library)
            return false;
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots)
        {
            FARPROC f = nullptr;
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                f = ::GetProcAddress(library, MAKEINTRESOURCEA(IMAGE_ORDINAL(names->u1.Ordinal)));
            else
                f = ::GetProcAddress(library, reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(
                                                  base + names->u1.AddressOfData)->Name);
            if (!f)
                return false;
            DWORD old = 0;
            if (!::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
                return false;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(f);
            ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
        }
    }
    return true;
}

std::string referenceValue(const char* path, const char* key)
{
    std::string value;
    FILE* f = std::fopen(path, "r");
    if (!f)
        return value;
    char line[1024];
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
    {
        if (std::strncmp(line, key, n) == 0 && line[n] == '=')
        {
            value = line + n + 1;
            while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
                value.pop_back();
        }
    }
    std::fclose(f);
    return value;
}
} // namespace

int main(int argc, char** argv)
{
    if (const char* why = std::getenv("KELVO_NETNS_UNAVAILABLE"))
    {
        std::printf("no network namespace: %s\n", why);
        return 0;
    }
    const char* agent = argc > 1 ? argv[1] : "127.0.0.1";
    if (!completeImportsOf(L"KelvoSrv.exe"))
    {
        std::printf("the imports of KelvoSrv.exe cannot be resolved\n");
        return 1;
    }
    if (SNMPStartup() != 0)
    {
        std::printf("SNMPStartup failed\n");
        return 1;
    }
    int status = 1;
    {
        SNMPManager manager;
        ReqRespPDU pdu;
        Target target;
        if (pdu.addVarBind(VarBind(OID("1.3.6.1.2.1.1.1.0"))) == 0 && target.setIPAddress(IPAddress(agent)) == 0)
        {
            const int rc = manager.get(pdu, target);
            if (rc != 0)
            {
                std::printf("get failed: %d %s\n", rc, SNMPManager::errorToString(rc));
            }
            else
            {
                const SNMPDataType* value = pdu.getVarBind(0).getValue();
                const std::string text = value && value->toString() ? value->toString() : "";
                std::printf("sysDescr.0 = %s\n", text.c_str());
                status = 0;
                if (const char* ref = std::getenv("KELVO_SNMP_REFERENCE"))
                {
                    const std::string want = referenceValue(ref, "sysDescr");
                    if (want != text)
                    {
                        std::printf("snmpget printed [%s]\n", want.c_str());
                        status = 1;
                    }
                }
            }
        }
    }
    SNMPCleanup();
    return status;
}
