// The last outcome of a status monitor as kelvoctl /V shows it: the read-only monitor
// properties (engine/MonitorProperties.h) as fields, with the server's times (seconds since
// 1970, UTC) in local time.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "tools/RecordWriter.h"

namespace KelvoCtl
{
// "2027-01-01 10:42:07" in local time; "never" for 0.
[[nodiscard]] std::wstring ServerTimeText(ULONG secondsSince1970);

// Reads a monitor property by index, as IKelvoTaskInfoEx::GetMonitorProperty.
using MonitorPropertyReader = std::function<HRESULT(ULONG index, ULONG* value)>;
// No fields for a monitor that keeps no outcome (it refuses the indices).
[[nodiscard]] RecordWriter::Record TaskOutcomeFields(const MonitorPropertyReader& read);
} // namespace KelvoCtl
