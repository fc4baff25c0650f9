// kelvoctl's options for the tray: the tray monitor (/Monitor systray), the display action
// (/Action display) and the /Balloon command over the server's SetBalloon (ClearBalloon for
// an empty text). The generic command line reader (TaskArguments.cpp) hands the options over
// by name.
#pragma once

#include <windows.h>

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace KelvoCtl
{
// The value of an option by its lower-case name, null when it was not given.
using OptionLookup = std::function<const std::wstring*(const wchar_t* name)>;

// Options of the tray monitor besides /IconId, which the display action shares.
[[nodiscard]] std::span<const wchar_t* const> TrayMonitorOnlyOptions();
// Options of the display action besides /IconId.
[[nodiscard]] std::span<const wchar_t* const> DisplayActionOnlyOptions();
// Every option of the /Balloon command.
[[nodiscard]] std::span<const wchar_t* const> BalloonOptions();

// /IconId n /IconFile path [/IconIndex n] [/Tooltip text] [/MenuKey path]
// [/Role owner|starter|contributor] [/TrayOptions top,bottom,codes]
[[nodiscard]] bool BuildTrayMonitor(const OptionLookup& o, std::vector<BYTE>& block, std::wstring& error);
// /IconId n /Text text [/Title text] [/Timeout ms] [/InfoFlags none|info|warning|error|n]
// [/Clsid {GUID}] [/Texts direct|registry]
[[nodiscard]] bool BuildDisplayAction(const OptionLookup& o, const GUID& component, std::vector<BYTE>& block,
                                      std::wstring& error);

struct BalloonRequest
{
    ULONG iconId = 0;
    ULONG timeoutMs = 10000;
    ULONG infoFlags = 0;
    ULONG data = 0;
    GUID component{};
    GUID clsid{};
    std::wstring text;
    std::wstring title;
};
// /IconId n /Text text [/Title text] [/Timeout ms] [/InfoFlags ...] [/Data n]
// [/Component {GUID}] [/Clsid {GUID}]; an empty /Text hides the icon's balloon.
[[nodiscard]] bool ParseBalloon(const OptionLookup& o, BalloonRequest& balloon, std::wstring& error);

// The fields that /Show lists for a tray monitor or display action block, as label and value;
// empty when the block is not one of them.
using Fields = std::vector<std::pair<std::wstring, std::wstring>>;
[[nodiscard]] Fields TrayMonitorFields(const std::vector<BYTE>& monitor);
[[nodiscard]] Fields DisplayActionFields(const std::vector<BYTE>& action);
} // namespace KelvoCtl
