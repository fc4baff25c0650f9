// kelvoctl's blocks for client components.
#include "tools/CustomArguments.h"

#include <objbase.h>

#include "KelvoSrv.h"
#include "actions/CustomAction.h"
#include "engine/Blocks.h"
#include "monitors/CustomMonitor.h"

namespace KelvoCtl
{
namespace
{
// The component data may be large, but a block must still fit the task store's buffers.
constexpr size_t kMaxDataBytes = 2048 - Kelvo::kCustomActionMinBlockSize;

// The class id must come in its braced form. On failure error holds the text for the user, and
// clsid is not to be used.
bool ReadClass(const std::wstring* text, GUID& clsid, std::wstring& error)
{
    // CLSIDFromString also takes programmatic names, so the length of a braced GUID is required
    // first: 36 characters and two braces make 38. The null test has to lead, since the other two
    // read the text.
    if (!text || text->size() != 38 || FAILED(::CLSIDFromString(text->c_str(), &clsid)))
    {
        error = L"a custom component needs /Clsid with its class id in braces, such as "
                L"{01234567-89AB-CDEF-0123-456789ABCDEF}";
        return false;
    }
    // The null GUID in braces parses without error, so it needs a test of its own.
    if (::IsEqualGUID(clsid, GUID_NULL))
    {
        error = L"/Clsid must name a class, not the null GUID";
        return false;
    }
    return true;
}

// A missing option and an empty text both give no data and succeed. After a bad digit, data still
// holds the bytes decoded before it, so callers use it only on success.
bool ReadData(const std::wstring* text, std::vector<BYTE>& data, std::wstring& error)
{
    data.clear();
    if (!text)
        return true;
    const std::wstring& hex = *text;
    // The limit comes from the custom action block's fixed part but holds for monitor data too. An
    // odd digit count is refused here, which lets the loop below read hex[i + 1] without a further
    // check.
    if (hex.size() % 2 != 0 || hex.size() / 2 > kMaxDataBytes)
    {
        error = L"/Data needs the component data as pairs of hex digits, at most " + std::to_wstring(kMaxDataBytes) +
                L" bytes";
        return false;
    }
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        BYTE value = 0;
        for (size_t j = 0; j < 2; ++j)
        {
            const wchar_t c = hex[i + j];
            // -1 stands for no digit, because 0 is a valid one.
            int digit = -1;
            if (c >= L'0' && c <= L'9')
                digit = c - L'0';
            else if (c >= L'a' && c <= L'f')
                digit = c - L'a' + 10;
            else if (c >= L'A' && c <= L'F')
                digit = c - L'A' + 10;
            if (digit < 0)
            {
                error = L"/Data needs the component data as pairs of hex digits";
                return false;
            }
            // The high digit comes first: "2F" gives 0 * 16 + 2 = 2, then 2 * 16 + 15 = 47.
            value = static_cast<BYTE>(value * 16 + digit);
        }
        data.push_back(value);
    }
    return true;
}
} // namespace

bool BuildCustomMonitorBlock(const std::wstring* clsid, const std::wstring* data, std::vector<BYTE>& block,
                             std::wstring& error)
{
    GUID classId{};
    std::vector<BYTE> bytes;
    // Both options are checked before block is touched, so a refused request leaves the caller's
    // block as it was.
    if (!ReadClass(clsid, classId, error) || !ReadData(data, bytes, error))
        return false;
    // The fixed part must exist at full size before the header and class id are written through
    // the raw pointer. Assigning also drops whatever the caller's vector held.
    block.assign(Kelvo::kCustomMonitorMinBlockSize, 0);
    Kelvo::MonitorBlockHeader header;
    header.version = Kelvo::kMonitorVersion;
    header.type = MONITOR_CUSTOM;
    header.Write(block.data());
    Kelvo::WriteGuid(block.data(), Kelvo::kOffCustomMonitorClassId, classId);
    block.insert(block.end(), bytes.begin(), bytes.end());
    return true;
}

bool BuildCustomActionBlock(const std::wstring* clsid, const std::wstring* data, const GUID& component,
                            std::vector<BYTE>& block, std::wstring& error)
{
    GUID classId{};
    std::vector<BYTE> bytes;
    if (!ReadClass(clsid, classId, error) || !ReadData(data, bytes, error))
        return false;
    block.assign(Kelvo::kCustomActionMinBlockSize, 0);
    Kelvo::ActionBlockHeader header;
    header.version = Kelvo::kActionVersion;
    header.type = ACTION_CUSTOM;
    header.component = component;
    header.Write(block.data());
    Kelvo::WriteGuid(block.data(), Kelvo::kOffCustomActionClassId, classId);
    // Appending comes last and starts right behind the fixed part. It may move the vector's
    // storage, so data() must not be kept across it.
    block.insert(block.end(), bytes.begin(), bytes.end());
    return true;
}
} // namespace KelvoCtl
