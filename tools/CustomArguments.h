// kelvoctl's options for client components: "/Monitor custom" and "/Action custom" with
// "/Clsid {class id}" and "/Data hex" (the component's own data behind the block's fixed
// part). When both the monitor and the action are custom, "/ActionClsid" and "/ActionData"
// give the action's class and data; without them the action takes the monitor's.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace KelvoCtl
{
// The option names, lower case.
inline constexpr const wchar_t* kCustomOptions[] = {L"clsid", L"data", L"actionclsid", L"actiondata"};

// The custom monitor block: header (version 0x10000, type 255), class id at 12, the data.
// clsid and data are the option texts, or null when not given.
[[nodiscard]] bool BuildCustomMonitorBlock(const std::wstring* clsid, const std::wstring* data,
                                           std::vector<BYTE>& block, std::wstring& error);
// The custom action block: header (version 0x10000, type 255, the component GUID), class id
// at 28, the data.
[[nodiscard]] bool BuildCustomActionBlock(const std::wstring* clsid, const std::wstring* data, const GUID& component,
                                          std::vector<BYTE>& block, std::wstring& error);
} // namespace KelvoCtl
