// The compiled-in table of object names.
#include "tools/ObjectNames.h"

#include <cwctype>
#include <iterator>
#include <optional>

namespace KelvoCtl
{
namespace
{
enum class Module
{
    System,
    HostResources,
    Printer,
};

// The module names a prefix may give for each group; RFC1213-MIB is where older browsers
// put the system group.
struct ModuleName
{
    Module module;
    const wchar_t* name;
};
constexpr ModuleName kModules[] = {
    {Module::System, L"SNMPv2-MIB"},
    {Module::System, L"RFC1213-MIB"},
    {Module::HostResources, L"HOST-RESOURCES-MIB"},
    {Module::Printer, L"Printer-MIB"},
};

struct ObjectName
{
    const wchar_t* name;
    const char* objectId;
    Module module;
    bool scalar;
};

constexpr ObjectName kObjects[] = {
    // System group.
    {L"sysDescr", "1.3.6.1.2.1.1.1", Module::System, true},
    {L"sysObjectID", "1.3.6.1.2.1.1.2", Module::System, true},
    {L"sysUpTime", "1.3.6.1.2.1.1.3", Module::System, true},
    {L"sysContact", "1.3.6.1.2.1.1.4", Module::System, true},
    {L"sysName", "1.3.6.1.2.1.1.5", Module::System, true},
    {L"sysLocation", "1.3.6.1.2.1.1.6", Module::System, true},
    {L"sysServices", "1.3.6.1.2.1.1.7", Module::System, true},
    // Host resources: device table and printer table (indexed by hrDeviceIndex).
    {L"hrDeviceIndex", "1.3.6.1.2.1.25.3.2.1.1", Module::HostResources, false},
    {L"hrDeviceType", "1.3.6.1.2.1.25.3.2.1.2", Module::HostResources, false},
    {L"hrDeviceDescr", "1.3.6.1.2.1.25.3.2.1.3", Module::HostResources, false},
    {L"hrDeviceID", "1.3.6.1.2.1.25.3.2.1.4", Module::HostResources, false},
    {L"hrDeviceStatus", "1.3.6.1.2.1.25.3.2.1.5", Module::HostResources, false},
    {L"hrDeviceErrors", "1.3.6.1.2.1.25.3.2.1.6", Module::HostResources, false},
    {L"hrPrinterStatus", "1.3.6.1.2.1.25.3.5.1.1", Module::HostResources, false},
    {L"hrPrinterDetectedErrorState", "1.3.6.1.2.1.25.3.5.1.2", Module::HostResources, false},
    // Printer MIB, general table (indexed by hrDeviceIndex).
    {L"prtGeneralConfigChanges", "1.3.6.1.2.1.43.5.1.1.1", Module::Printer, false},
    {L"prtGeneralCurrentLocalization", "1.3.6.1.2.1.43.5.1.1.2", Module::Printer, false},
    {L"prtGeneralReset", "1.3.6.1.2.1.43.5.1.1.3", Module::Printer, false},
    {L"prtGeneralCurrentOperator", "1.3.6.1.2.1.43.5.1.1.4", Module::Printer, false},
    {L"prtGeneralServicePerson", "1.3.6.1.2.1.43.5.1.1.5", Module::Printer, false},
    {L"prtInputDefaultIndex", "1.3.6.1.2.1.43.5.1.1.6", Module::Printer, false},
    {L"prtOutputDefaultIndex", "1.3.6.1.2.1.43.5.1.1.7", Module::Printer, false},
    {L"prtMarkerDefaultIndex", "1.3.6.1.2.1.43.5.1.1.8", Module::Printer, false},
    {L"prtMediaPathDefaultIndex", "1.3.6.1.2.1.43.5.1.1.9", Module::Printer, false},
    {L"prtConsoleLocalization", "1.3.6.1.2.1.43.5.1.1.10", Module::Printer, false},
    {L"prtConsoleNumberOfDisplayLines", "1.3.6.1.2.1.43.5.1.1.11", Module::Printer, false},
    {L"prtConsoleNumberOfDisplayChars", "1.3.6.1.2.1.43.5.1.1.12", Module::Printer, false},
    {L"prtConsoleDisable", "1.3.6.1.2.1.43.5.1.1.13", Module::Printer, false},
    {L"prtAuxiliarySheetStartupPage", "1.3.6.1.2.1.43.5.1.1.14", Module::Printer, false},
    {L"prtAuxiliarySheetBannerPage", "1.3.6.1.2.1.43.5.1.1.15", Module::Printer, false},
    {L"prtGeneralPrinterName", "1.3.6.1.2.1.43.5.1.1.16", Module::Printer, false},
    {L"prtGeneralSerialNumber", "1.3.6.1.2.1.43.5.1.1.17", Module::Printer, false},
    {L"prtAlertCriticalEvents", "1.3.6.1.2.1.43.5.1.1.18", Module::Printer, false},
    {L"prtAlertAllEvents", "1.3.6.1.2.1.43.5.1.1.19", Module::Printer, false},
    // Input table (device, input).
    {L"prtInputIndex", "1.3.6.1.2.1.43.8.2.1.1", Module::Printer, false},
    {L"prtInputType", "1.3.6.1.2.1.43.8.2.1.2", Module::Printer, false},
    {L"prtInputDimUnit", "1.3.6.1.2.1.43.8.2.1.3", Module::Printer, false},
    {L"prtInputMediaDimFeedDirDeclared", "1.3.6.1.2.1.43.8.2.1.4", Module::Printer, false},
    {L"prtInputMediaDimXFeedDirDeclared", "1.3.6.1.2.1.43.8.2.1.5", Module::Printer, false},
    {L"prtInputMediaDimFeedDirChosen", "1.3.6.1.2.1.43.8.2.1.6", Module::Printer, false},
    {L"prtInputMediaDimXFeedDirChosen", "1.3.6.1.2.1.43.8.2.1.7", Module::Printer, false},
    {L"prtInputCapacityUnit", "1.3.6.1.2.1.43.8.2.1.8", Module::Printer, false},
    {L"prtInputMaxCapacity", "1.3.6.1.2.1.43.8.2.1.9", Module::Printer, false},
    {L"prtInputCurrentLevel", "1.3.6.1.2.1.43.8.2.1.10", Module::Printer, false},
    {L"prtInputStatus", "1.3.6.1.2.1.43.8.2.1.11", Module::Printer, false},
    {L"prtInputMediaName", "1.3.6.1.2.1.43.8.2.1.12", Module::Printer, false},
    {L"prtInputName", "1.3.6.1.2.1.43.8.2.1.13", Module::Printer, false},
    {L"prtInputVendorName", "1.3.6.1.2.1.43.8.2.1.14", Module::Printer, false},
    {L"prtInputModel", "1.3.6.1.2.1.43.8.2.1.15", Module::Printer, false},
    {L"prtInputVersion", "1.3.6.1.2.1.43.8.2.1.16", Module::Printer, false},
    {L"prtInputSerialNumber", "1.3.6.1.2.1.43.8.2.1.17", Module::Printer, false},
    {L"prtInputDescription", "1.3.6.1.2.1.43.8.2.1.18", Module::Printer, false},
    {L"prtInputSecurity", "1.3.6.1.2.1.43.8.2.1.19", Module::Printer, false},
    {L"prtInputMediaWeight", "1.3.6.1.2.1.43.8.2.1.20", Module::Printer, false},
    {L"prtInputMediaType", "1.3.6.1.2.1.43.8.2.1.21", Module::Printer, false},
    {L"prtInputMediaColor", "1.3.6.1.2.1.43.8.2.1.22", Module::Printer, false},
    {L"prtInputMediaFormParts", "1.3.6.1.2.1.43.8.2.1.23", Module::Printer, false},
    // Marker table (device, marker).
    {L"prtMarkerIndex", "1.3.6.1.2.1.43.10.2.1.1", Module::Printer, false},
    {L"prtMarkerMarkTech", "1.3.6.1.2.1.43.10.2.1.2", Module::Printer, false},
    {L"prtMarkerCounterUnit", "1.3.6.1.2.1.43.10.2.1.3", Module::Printer, false},
    {L"prtMarkerLifeCount", "1.3.6.1.2.1.43.10.2.1.4", Module::Printer, false},
    {L"prtMarkerPowerOnCount", "1.3.6.1.2.1.43.10.2.1.5", Module::Printer, false},
    {L"prtMarkerProcessColorants", "1.3.6.1.2.1.43.10.2.1.6", Module::Printer, false},
    {L"prtMarkerSpotColorants", "1.3.6.1.2.1.43.10.2.1.7", Module::Printer, false},
    {L"prtMarkerAddressabilityUnit", "1.3.6.1.2.1.43.10.2.1.8", Module::Printer, false},
    {L"prtMarkerAddressabilityFeedDir", "1.3.6.1.2.1.43.10.2.1.9", Module::Printer, false},
    {L"prtMarkerAddressabilityXFeedDir", "1.3.6.1.2.1.43.10.2.1.10", Module::Printer, false},
    {L"prtMarkerNorthMargin", "1.3.6.1.2.1.43.10.2.1.11", Module::Printer, false},
    {L"prtMarkerSouthMargin", "1.3.6.1.2.1.43.10.2.1.12", Module::Printer, false},
    {L"prtMarkerWestMargin", "1.3.6.1.2.1.43.10.2.1.13", Module::Printer, false},
    {L"prtMarkerEastMargin", "1.3.6.1.2.1.43.10.2.1.14", Module::Printer, false},
    {L"prtMarkerStatus", "1.3.6.1.2.1.43.10.2.1.15", Module::Printer, false},
    // Marker supplies table (device, supply).
    {L"prtMarkerSuppliesIndex", "1.3.6.1.2.1.43.11.1.1.1", Module::Printer, false},
    {L"prtMarkerSuppliesMarkerIndex", "1.3.6.1.2.1.43.11.1.1.2", Module::Printer, false},
    {L"prtMarkerSuppliesColorantIndex", "1.3.6.1.2.1.43.11.1.1.3", Module::Printer, false},
    {L"prtMarkerSuppliesClass", "1.3.6.1.2.1.43.11.1.1.4", Module::Printer, false},
    {L"prtMarkerSuppliesType", "1.3.6.1.2.1.43.11.1.1.5", Module::Printer, false},
    {L"prtMarkerSuppliesDescription", "1.3.6.1.2.1.43.11.1.1.6", Module::Printer, false},
    {L"prtMarkerSuppliesSupplyUnit", "1.3.6.1.2.1.43.11.1.1.7", Module::Printer, false},
    {L"prtMarkerSuppliesMaxCapacity", "1.3.6.1.2.1.43.11.1.1.8", Module::Printer, false},
    {L"prtMarkerSuppliesLevel", "1.3.6.1.2.1.43.11.1.1.9", Module::Printer, false},
    // Alert table (device, alert).
    {L"prtAlertIndex", "1.3.6.1.2.1.43.18.1.1.1", Module::Printer, false},
    {L"prtAlertSeverityLevel", "1.3.6.1.2.1.43.18.1.1.2", Module::Printer, false},
    {L"prtAlertTrainingLevel", "1.3.6.1.2.1.43.18.1.1.3", Module::Printer, false},
    {L"prtAlertGroup", "1.3.6.1.2.1.43.18.1.1.4", Module::Printer, false},
    {L"prtAlertGroupIndex", "1.3.6.1.2.1.43.18.1.1.5", Module::Printer, false},
    {L"prtAlertLocation", "1.3.6.1.2.1.43.18.1.1.6", Module::Printer, false},
    {L"prtAlertCode", "1.3.6.1.2.1.43.18.1.1.7", Module::Printer, false},
    {L"prtAlertDescription", "1.3.6.1.2.1.43.18.1.1.8", Module::Printer, false},
    {L"prtAlertTime", "1.3.6.1.2.1.43.18.1.1.9", Module::Printer, false},
};

bool EqualNoCase(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

// Dotted decimal arcs, each within 32 bits; `minimum` arcs at least. Appends them to out.
bool ReadArcs(std::wstring_view text, size_t minimum, std::string& out)
{
    size_t arcs = 0;
    size_t pos = 0;
    std::string result;
    while (pos <= text.size())
    {
        size_t end = text.find(L'.', pos);
        if (end == std::wstring_view::npos)
            end = text.size();
        const std::wstring_view arc = text.substr(pos, end - pos);
        if (arc.empty() || arc.size() > 10)
            return false;
        unsigned long long value = 0;
        for (wchar_t c : arc)
        {
            if (c < L'0' || c > L'9')
                return false;
            value = value * 10 + static_cast<unsigned>(c - L'0');
        }
        if (value > 0xFFFFFFFFull)
            return false;
        if (!result.empty())
            result += '.';
        result += std::to_string(value);
        ++arcs;
        pos = end + 1;
    }
    if (arcs < minimum)
        return false;
    out += result;
    return true;
}

// The longest object id text the library and the monitor blocks take.
constexpr size_t kMaxObjectIdText = 255;
} // namespace

ObjectNameResult ResolveObjectName(std::wstring_view text)
{
    ObjectNameResult r;
    const std::wstring shown(text);
    if (text.empty())
    {
        r.error = L"an object needs a name such as sysDescr.0 or a number such as 1.3.6.1.2.1.1.1.0";
        return r;
    }
    if (text.front() == L'.' || (text.front() >= L'0' && text.front() <= L'9'))
    {
        const std::wstring_view digits = text.front() == L'.' ? text.substr(1) : text;
        if (!ReadArcs(digits, 2, r.objectId))
        {
            r.objectId.clear();
            r.error = L"\"" + shown +
                      L"\" is no object number: dotted decimal with two arcs at least, each up to 4294967295";
            return r;
        }
    }
    else
    {
        std::optional<Module> module;
        if (const size_t colons = text.find(L"::"); colons != std::wstring_view::npos)
        {
            const std::wstring_view prefix = text.substr(0, colons);
            for (const ModuleName& m : kModules)
                if (EqualNoCase(prefix, m.name))
                    module = m.module;
            if (!module)
            {
                r.error = L"\"" + std::wstring(prefix) +
                          L"\" is not a module kelvoctl knows (SNMPv2-MIB, RFC1213-MIB, HOST-RESOURCES-MIB, "
                          L"Printer-MIB)";
                return r;
            }
            text.remove_prefix(colons + 2);
        }
        const size_t dot = text.find(L'.');
        const std::wstring_view name = text.substr(0, dot);
        const ObjectName* found = nullptr;
        for (const ObjectName& o : kObjects)
            if (EqualNoCase(name, o.name))
                found = &o;
        if (!found)
        {
            r.error = L"\"" + std::wstring(name) +
                      L"\" is not an object name kelvoctl knows (kelvoctl /? lists them)";
            return r;
        }
        if (module && *module != found->module)
        {
            r.error = L"\"" + std::wstring(found->name) + L"\" is not an object of the module given in \"" +
                      shown + L"\"";
            return r;
        }
        r.objectId = found->objectId;
        if (dot == std::wstring_view::npos)
        {
            if (!found->scalar)
            {
                r.objectId.clear();
                r.error = L"\"" + std::wstring(found->name) +
                          L"\" is a table column: give the row's index, such as " + found->name + L".1";
                return r;
            }
            r.objectId += ".0";
        }
        else
        {
            r.objectId += '.';
            if (!ReadArcs(text.substr(dot + 1), 1, r.objectId))
            {
                r.objectId.clear();
                r.error = L"the index of \"" + shown + L"\" needs numbers up to 4294967295 between dots";
                return r;
            }
        }
    }
    if (r.objectId.size() > kMaxObjectIdText)
    {
        r.objectId.clear();
        r.error = L"the object id of \"" + shown + L"\" is longer than " + std::to_wstring(kMaxObjectIdText) +
                  L" characters";
        return r;
    }
    r.ok = true;
    return r;
}

std::wstring ObjectNameOf(std::string_view objectId)
{
    if (!objectId.empty() && objectId.front() == '.')
        objectId.remove_prefix(1);
    for (const ObjectName& o : kObjects)
    {
        const std::string_view column = o.objectId;
        if (objectId.size() > column.size() + 1 && objectId.substr(0, column.size()) == column &&
            objectId[column.size()] == '.')
        {
            std::wstring name = o.name;
            for (char c : objectId.substr(column.size()))
                name += static_cast<wchar_t>(c);
            return name;
        }
    }
    return {};
}

std::wstring ObjectNamesHelp()
{
    return L"/Oid (of /Create /Monitor snmp and /Get) takes a number (1.3.6.1.2.1.1.5.0, a leading dot\n"
           L"allowed) or a name, with or without its module (SNMPv2-MIB::sysName.0): the system group\n"
           L"(sysDescr, sysObjectID, sysUpTime, sysContact, sysName, sysLocation, sysServices; the\n"
           L"index .0 may be left out), HOST-RESOURCES-MIB's device and printer tables (hrDevice*,\n"
           L"hrPrinterStatus, hrPrinterDetectedErrorState) and Printer-MIB's general (prtGeneral*,\n"
           L"prtConsole*, ...), input (prtInput*), marker (prtMarker*), supplies (prtMarkerSupplies*)\n"
           L"and alert (prtAlert*) tables; a column needs the row's index, such as\n"
           L"hrPrinterDetectedErrorState.1 or prtMarkerSuppliesLevel.1.1.\n";
}
} // namespace KelvoCtl
