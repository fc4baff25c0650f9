// kelvoctl's tray options: readable text in, the tray monitor's and display action's blocks
// out, checked before the server is reached.
#include "tools/TrayArguments.h"

#include <objbase.h>
#include <shellapi.h>

#include <cwctype>
#include <optional>

#include "KelvoSrv.h"
#include "engine/Blocks.h"
#include "tray/DisplayAction.h"
#include "tray/SysTrayMonitor.h"
#include "tools/OptionTable.h"

namespace KelvoCtl
{
namespace
{
// Names are in lower case and without the slash, just as the lookups below ask for them. /IconId
// is missing from this list and the next because the tray monitor and the display action both take
// it.
constexpr const wchar_t* kTrayOnly[] = {L"iconfile", L"iconindex", L"tooltip", L"menukey", L"role", L"trayoptions"};
constexpr const wchar_t* kDisplayOnly[] = {L"text", L"title", L"timeout", L"infoflags", L"clsid", L"texts"};
// The full set that ParseBalloon looks up, with /IconId included. An option added there belongs
// here as well.
constexpr const wchar_t* kBalloon[] = {L"iconid", L"text",      L"title", L"timeout",
                                       L"infoflags", L"data", L"component", L"clsid"};

// Works on its own copy, so the original spelling remains for error messages and for numbers.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::optional<ULONG> Number(const std::wstring& text)
{
    // Twelve characters allow 0x with ten digits. The limit also keeps the value far inside 64
    // bits, so the range test below sees the true number and not a saturated one.
    if (text.empty() || text.size() > 10 + 2)
        return std::nullopt;
    const bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
    const std::wstring digits = hex ? text.substr(2) : text;
    // wcstoull would accept signs and leading spaces, so the characters are checked first: "-1" is
    // refused. A bare "0x" is too short to count as hex and fails here on the x.
    if (digits.empty() || digits.find_first_not_of(hex ? L"0123456789abcdefABCDEF" : L"0123456789") != std::wstring::npos)
        return std::nullopt;
    const unsigned long long value = std::wcstoull(digits.c_str(), nullptr, hex ? 16 : 10);
    // Accepts 4294967295 and 0xFFFFFFFF and refuses 4294967296, which would become 0 in the cast.
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<ULONG>(value);
}

// A number option; false with the error when it is given and unusable.
bool NumberOption(const OptionLookup& o, const wchar_t* name, ULONG& value, std::wstring& error)
{
    const std::wstring* text = o(name);
    if (!text)
        return true;
    const auto n = Number(*text);
    if (!n)
    {
        const std::wstring display = OptionDisplayName(name);
        error = NumberError(OptionRow{display.c_str(), ValueKind::Number, L"", L""}, *text);
        return false;
    }
    value = *n;
    return true;
}

bool GuidOption(const OptionLookup& o, const wchar_t* name, GUID& value, std::wstring& error)
{
    const std::wstring* text = o(name);
    if (!text)
        return true;
    if (text->size() != 38 || FAILED(::CLSIDFromString(text->c_str(), &value)))
    {
        error = L"/" + OptionDisplayName(name) + L" needs a GUID in braces, such as {01234567-89AB-CDEF-0123-456789ABCDEF}";
        return false;
    }
    return true;
}

bool TextOption(const OptionLookup& o, const wchar_t* name, size_t maxUnits, std::wstring& value,
                std::wstring& error)
{
    const std::wstring* text = o(name);
    if (!text)
        return true;
    if (text->size() > maxUnits)
    {
        error = L"/" + OptionDisplayName(name) + L" may hold at most " + std::to_wstring(maxUnits) + L" characters";
        return false;
    }
    value = *text;
    return true;
}

bool InfoFlagsOption(const OptionLookup& o, ULONG& value, std::wstring& error)
{
    const std::wstring* text = o(L"infoflags");
    if (!text)
        return true;
    // The names are compared in lower case, so "Warning" works too. A text that is no name is then
    // tried as a number, which allows flag values without a name here.
    const std::wstring t = Lower(*text);
    const struct
    {
        const wchar_t* name;
        ULONG value;
    } names[] = {{L"none", NIIF_NONE}, {L"info", NIIF_INFO}, {L"warning", NIIF_WARNING}, {L"error", NIIF_ERROR}};
    for (const auto& n : names)
        if (t == n.name)
        {
            value = n.value;
            return true;
        }
    if (const auto n = Number(*text))
    {
        value = *n;
        return true;
    }
    error = L"/InfoFlags must be none, info, warning, error or a number";
    return false;
}

// `who` begins the error text, so that it names the command or block that lacks the icon.
bool IconIdOption(const OptionLookup& o, ULONG& value, std::wstring& error, const wchar_t* who)
{
    // Presence has to be tested separately, because NumberOption treats a missing option as
    // success.
    if (!o(L"iconid"))
    {
        error = std::wstring(who) + L" needs /IconId with the number of the icon";
        return false;
    }
    return NumberOption(o, L"iconid", value, error);
}
} // namespace

// The three spans point at constant arrays of this file, so they stay valid for as long as the
// program runs.
std::span<const wchar_t* const> TrayMonitorOnlyOptions() { return kTrayOnly; }
std::span<const wchar_t* const> DisplayActionOnlyOptions() { return kDisplayOnly; }
std::span<const wchar_t* const> BalloonOptions() { return kBalloon; }

// Everything is checked before `block` is touched, so on false the caller's block is as it was and
// `error` says why.
bool BuildTrayMonitor(const OptionLookup& o, std::vector<BYTE>& block, std::wstring& error)
{
    Kelvo::TrayMonitorParams params;
    USHORT subtype = 0;
    ULONG options = 0;
    // The chain stops at the first option that fails, so its message is the one reported. The text
    // limits leave one unit of each field for the terminator.
    if (!IconIdOption(o, params.iconId, error, L"a systray monitor") ||
        !NumberOption(o, L"iconindex", params.iconIndex, error) ||
        !TextOption(o, L"iconfile", Kelvo::kTrayIconFileUnits - 1, params.iconFile, error) ||
        !TextOption(o, L"tooltip", Kelvo::kTrayTooltipUnits - 1, params.tooltip, error) ||
        !TextOption(o, L"menukey", Kelvo::kTrayMenuKeyUnits - 1, params.menuKey, error))
        return false;
    // Without /Role the subtype stays 0, the owner.
    if (const std::wstring* role = o(L"role"))
    {
        const std::wstring r = Lower(*role);
        if (r == L"owner")
            subtype = 0;
        else if (r == L"starter")
            subtype = 1;
        else if (r == L"contributor")
            subtype = 2;
        else
        {
            error = L"/Role must be owner, starter (adds items and shows the owner's icon) or contributor";
            return false;
        }
    }
    // Must follow the role, since only the owner has to bring an icon file. A starter or
    // contributor may leave it out.
    if (subtype == 0 && params.iconFile.empty())
    {
        error = L"the owner of an icon needs /IconFile with a file that holds the icon";
        return false;
    }
    if (const std::wstring* list = o(L"trayoptions"))
    {
        // The added comma ends the last name like the others: "top,codes" becomes "top,codes," and
        // yields "top" and "codes". Each pass removes one name with its comma. An empty name is
        // refused, so "top," fails.
        std::wstring rest = Lower(*list) + L",";
        for (size_t comma; (comma = rest.find(L',')) != std::wstring::npos; rest.erase(0, comma + 1))
        {
            const std::wstring name = rest.substr(0, comma);
            if (name == L"top")
                options |= Kelvo::kTrayOptionTop;
            else if (name == L"bottom")
                options |= Kelvo::kTrayOptionBottom;
            else if (name == L"codes")
                options |= Kelvo::kTrayOptionLanguageCodes;
            else
            {
                error = L"/TrayOptions joins top, bottom and codes with commas, not \"" + name + L"\"";
                return false;
            }
        }
    }
    // The block is filled with zeros first, so bytes that neither the header nor the parameters
    // write have a fixed value.
    block.assign(Kelvo::kTrayBlockSize, 0);
    Kelvo::MonitorBlockHeader header;
    header.version = Kelvo::kMonitorVersion;
    header.type = MONITOR_SYSTRAY;
    header.subtype = subtype;
    header.options = options;
    header.Write(block.data());
    params.Write(block.data());
    return true;
}

// Follows the same plan as BuildTrayMonitor: `block` is replaced only after the last check has
// passed.
bool BuildDisplayAction(const OptionLookup& o, const GUID& component, std::vector<BYTE>& block, std::wstring& error)
{
    Kelvo::DisplayParams params;
    // The default of ten seconds is set before the options are read, and /Timeout overwrites it if
    // given.
    params.timeoutMs = 10000;
    GUID clsid{};
    ULONG options = 0;
    if (!IconIdOption(o, params.iconId, error, L"a display action") ||
        !TextOption(o, L"text", Kelvo::kDisplayTextUnits - 1, params.text, error) ||
        !TextOption(o, L"title", Kelvo::kDisplayTextUnits - 1, params.title, error) ||
        !NumberOption(o, L"timeout", params.timeoutMs, error) || !InfoFlagsOption(o, params.infoFlags, error) ||
        !GuidOption(o, L"clsid", clsid, error))
        return false;
    // Absent and empty are different things here: an empty /Text is a request to hide the balloon,
    // so only a missing option is an error.
    if (!o(L"text"))
    {
        error = L"a display action needs /Text (an empty one hides the icon's balloon)";
        return false;
    }
    if (const std::wstring* texts = o(L"texts"))
    {
        // "direct" is also what applies without the option, and it leaves the option bits at 0.
        const std::wstring t = Lower(*texts);
        if (t == L"registry")
            options = Kelvo::kDisplayOptionRegistry;
        else if (t != L"direct")
        {
            error = L"/Texts must be direct or registry (root\\path of a key with the texts)";
            return false;
        }
    }
    block.assign(Kelvo::kDisplayBlockSize, 0);
    Kelvo::ActionBlockHeader header;
    header.version = Kelvo::kActionVersion;
    header.type = ACTION_DISPLAY;
    header.options = options;
    header.component = component;
    header.Write(block.data());
    // The class id is written separately from the other parameters. It is all zeros when /Clsid
    // was not given.
    Kelvo::WriteGuid(block.data(), Kelvo::kOffDisplayClassId, clsid);
    params.Write(block.data());
    return true;
}

// On false some fields of `balloon` may already be set, so the caller must not use it then.
// Options that were not given keep the values the request came with.
bool ParseBalloon(const OptionLookup& o, BalloonRequest& balloon, std::wstring& error)
{
    if (!IconIdOption(o, balloon.iconId, error, L"/Balloon"))
        return false;
    if (!o(L"text"))
    {
        error = L"/Balloon needs /Text (an empty one hides the icon's balloon)";
        return false;
    }
    return TextOption(o, L"text", Kelvo::kDisplayTextUnits - 1, balloon.text, error) &&
           TextOption(o, L"title", Kelvo::kDisplayTextUnits - 1, balloon.title, error) &&
           NumberOption(o, L"timeout", balloon.timeoutMs, error) && InfoFlagsOption(o, balloon.infoFlags, error) &&
           NumberOption(o, L"data", balloon.data, error) && GuidOption(o, L"component", balloon.component, error) &&
           GuidOption(o, L"clsid", balloon.clsid, error);
}

// An empty list means that the block is not a readable tray monitor. DescribeMonitor relies on
// that to go on to the next type, so a readable block must always give at least one field.
Fields TrayMonitorFields(const std::vector<BYTE>& monitor)
{
    Kelvo::TrayMonitorParams params;
    // The size comes first, because the type and the parameters are read without a further check
    // of it.
    if (monitor.size() < Kelvo::kTrayBlockSize || Kelvo::ReadU16(monitor.data(), Kelvo::kOffType) != MONITOR_SYSTRAY ||
        !params.Read(monitor.data()))
        return {};
    const USHORT subtype = Kelvo::ReadU16(monitor.data(), Kelvo::kOffSubtype);
    const ULONG options = Kelvo::ReadU32(monitor.data(), Kelvo::kOffOptions);
    // Each name brings its own comma and the last one is cut off below: "top,codes," becomes
    // "top,codes". The test for an empty text there gives "none" when no known bit is set.
    std::wstring names;
    if (options & Kelvo::kTrayOptionTop)
        names += L"top,";
    if (options & Kelvo::kTrayOptionBottom)
        names += L"bottom,";
    if (options & Kelvo::kTrayOptionLanguageCodes)
        names += L"codes,";
    return {
        {L"icon id", std::to_wstring(params.iconId)},
        {L"role", subtype == 0 ? L"owner" : subtype == 1 ? L"starter" : L"contributor"},
        {L"icon file", L"\"" + params.iconFile + L"\" index " + std::to_wstring(params.iconIndex)},
        {L"tooltip", L"\"" + params.tooltip + L"\""},
        {L"menu key", L"\"" + params.menuKey + L"\""},
        {L"tray options", names.empty() ? std::wstring(L"none") : names.substr(0, names.size() - 1)},
    };
}

// Follows the rule of TrayMonitorFields: an empty list tells DescribeAction that this is not a
// readable display action.
Fields DisplayActionFields(const std::vector<BYTE>& action)
{
    Kelvo::DisplayParams params;
    if (action.size() < Kelvo::kDisplayBlockSize ||
        Kelvo::ReadU16(action.data(), Kelvo::kOffType) != ACTION_DISPLAY || !params.Read(action.data()))
        return {};
    wchar_t clsid[40] = {};
    ::StringFromGUID2(Kelvo::ReadGuid(action.data(), Kelvo::kOffDisplayClassId), clsid, 40);
    // Reduces the options to the registry bit, which decides whether the text and title above are
    // literal or name a registry key.
    const bool registry = (Kelvo::ReadU32(action.data(), Kelvo::kOffOptions) & Kelvo::kDisplayOptionRegistry) != 0;
    return {
        {L"icon id", std::to_wstring(params.iconId)},
        {L"text", L"\"" + params.text + L"\""},
        {L"title", L"\"" + params.title + L"\""},
        {L"texts", registry ? L"registry references" : L"direct"},
        {L"time-out", std::to_wstring(params.timeoutMs) + L" ms"},
        {L"info flags", std::to_wstring(params.infoFlags)},
        {L"callback", clsid},
    };
}
} // namespace KelvoCtl
