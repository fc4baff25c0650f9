// kelvoctl's options for client components: the blocks of /Monitor custom and /Action custom,
// and the input they refuse.
#include "tools/TaskArguments.h"

#include "actions/CustomAction.h"
#include "engine/Blocks.h"
#include "monitors/CustomMonitor.h"

#include <gtest/gtest.h>

namespace
{
using namespace KelvoCtl;
using Args = std::vector<std::wstring>;
ParseResult Parse(const Args& args) { return ParseArguments(args); }

constexpr wchar_t kClass[] = L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
constexpr wchar_t kOther[] = L"{11111111-2222-3333-4444-555555555555}";
// The same class in binary: the first three groups are numbers, while the last two are taken byte
// by byte, so 8293-A4B5C6D7E8F9 becomes 82 93 A4 B5 C6 D7 E8 F9.
constexpr GUID kClassGuid = {0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
constexpr GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// The component data that follows a block's fixed part. A block shorter than that part gives an
// empty vector instead of an iterator past the end.
std::vector<BYTE> Tail(const std::vector<BYTE>& block, size_t from)
{
    return block.size() >= from ? std::vector<BYTE>(block.begin() + from, block.end()) : std::vector<BYTE>{};
}
} // namespace

TEST(KelvoCtlCustom, ComponentOptionsBecomeCustomBlocks)
{
    // Six digits in mixed case must become three bytes, so both letter cases are covered in the
    // one pair aB.
    ParseResult r = Parse(Args{L"/Create", L"/Monitor", L"custom", L"/Clsid", kClass, L"/Data", L"0102aB",
                               L"/Action", L"none", L"/Flags", L"nosave"});
    // The error is wide text; it is narrowed character by character for the test log.
    ASSERT_TRUE(r.ok) << std::string(r.error.begin(), r.error.end());
    // A reference into r: once r is assigned the next result, it names that result's monitor
    // block, not this one.
    const std::vector<BYTE>& monitor = r.request.monitor;
    // A fatal check, because the reads below use fixed offsets and need at least the minimum size.
    // The 3 is the number of data bytes.
    ASSERT_EQ(monitor.size(), Kelvo::kCustomMonitorMinBlockSize + 3);
    EXPECT_EQ(Kelvo::ReadU32(monitor.data(), Kelvo::kOffVersion), Kelvo::kMonitorVersion);
    EXPECT_EQ(Kelvo::ReadU16(monitor.data(), Kelvo::kOffType), MONITOR_CUSTOM);
    EXPECT_TRUE(::IsEqualGUID(Kelvo::ReadGuid(monitor.data(), Kelvo::kOffCustomMonitorClassId), kClassGuid));
    EXPECT_EQ(Tail(monitor, Kelvo::kCustomMonitorMinBlockSize), (std::vector<BYTE>{0x01, 0x02, 0xAB}));

    // The action alone, without data: exactly the 44 bytes, with the /Component GUID.
    r = Parse(Args{L"/Create", L"/Monitor", L"message", L"/Message", L"1", L"/Action", L"custom", L"/Clsid", kClass,
                   L"/Component", kOther});
    // The message monitor takes no class, so /Clsid belongs to the action here, where the case
    // further down needs /ActionClsid to tell the two apart.
    ASSERT_TRUE(r.ok) << std::string(r.error.begin(), r.error.end());
    const std::vector<BYTE>& action = r.request.action;
    ASSERT_EQ(action.size(), Kelvo::kCustomActionMinBlockSize);
    EXPECT_EQ(Kelvo::ReadU32(action.data(), Kelvo::kOffVersion), Kelvo::kActionVersion);
    EXPECT_EQ(Kelvo::ReadU16(action.data(), Kelvo::kOffType), ACTION_CUSTOM);
    // Class and component are different GUIDs, so writing them to each other's offsets would fail
    // one of these two checks.
    EXPECT_TRUE(::IsEqualGUID(Kelvo::ReadGuid(action.data(), Kelvo::kOffComponent), kOtherGuid));
    EXPECT_TRUE(::IsEqualGUID(Kelvo::ReadGuid(action.data(), Kelvo::kOffCustomActionClassId), kClassGuid));

    // Both custom: the action takes its own class and data when they are given, else the
    // monitor's.
    r = Parse(Args{L"/Create", L"/Monitor", L"custom", L"/Clsid", kClass, L"/Data", L"AA", L"/Action", L"custom",
                   L"/ActionClsid", kOther, L"/ActionData", L"BBCC"});
    ASSERT_TRUE(r.ok) << std::string(r.error.begin(), r.error.end());
    // The monitor must keep its own class and its single byte AA although the action was given
    // others.
    EXPECT_TRUE(::IsEqualGUID(Kelvo::ReadGuid(r.request.monitor.data(), Kelvo::kOffCustomMonitorClassId), kClassGuid));
    EXPECT_EQ(Tail(r.request.monitor, Kelvo::kCustomMonitorMinBlockSize), (std::vector<BYTE>{0xAA}));
    EXPECT_TRUE(::IsEqualGUID(Kelvo::ReadGuid(r.request.action.data(), Kelvo::kOffCustomActionClassId), kOtherGuid));
    EXPECT_EQ(Tail(r.request.action, Kelvo::kCustomActionMinBlockSize), (std::vector<BYTE>{0xBB, 0xCC}));
    // The same command without /ActionClsid and /ActionData, so the action has to fall back to the
    // monitor's class and its byte AA.
    r = Parse(Args{L"/Create", L"/Monitor", L"custom", L"/Clsid", kClass, L"/Data", L"AA", L"/Action", L"custom"});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(::IsEqualGUID(Kelvo::ReadGuid(r.request.action.data(), Kelvo::kOffCustomActionClassId), kClassGuid));
    EXPECT_EQ(Tail(r.request.action, Kelvo::kCustomActionMinBlockSize), (std::vector<BYTE>{0xAA}));
}

TEST(KelvoCtlCustom, BadComponentOptionsAreRefusedWithAReason)
{
    // A row should break one rule only, so that nothing else can explain the refusal. The
    // oversized data, for instance, is 8192 zeros: valid hex and an even count, making 4096 bytes
    // before the fixed part is added. In the row with /ActionClsid the monitor takes /Clsid, but
    // the action is none and leaves the other class without a user.
    const Args refused[] = {
        // no class, a malformed one, the null GUID
        {L"/Create", L"/Monitor", L"custom", L"/Action", L"none"},
        {L"/Create", L"/Monitor", L"custom", L"/Clsid", L"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", L"/Action", L"none"},
        {L"/Create", L"/Monitor", L"custom", L"/Clsid", L"{00000000-0000-0000-0000-000000000000}", L"/Action", L"none"},
        {L"/Create", L"/Monitor", L"message", L"/Message", L"1", L"/Action", L"custom"},
        // data that is not hex, or an odd number of digits
        {L"/Create", L"/Monitor", L"custom", L"/Clsid", kClass, L"/Data", L"0G", L"/Action", L"none"},
        {L"/Create", L"/Monitor", L"custom", L"/Clsid", kClass, L"/Data", L"ABC", L"/Action", L"none"},
        // more data than a stored block can hold
        {L"/Create", L"/Monitor", L"custom", L"/Clsid", kClass, L"/Data", std::wstring(2 * 4096, L'0'), L"/Action",
         L"none"},
        // component options without a custom monitor or action to take them
        {L"/Create", L"/Monitor", L"message", L"/Message", L"1", L"/Clsid", kClass, L"/Action", L"none"},
        {L"/Create", L"/Monitor", L"custom", L"/Clsid", kClass, L"/ActionClsid", kOther, L"/Action", L"none"},
        {L"/Create", L"/Monitor", L"custom", L"/Clsid", kClass, L"/ActionBlock", L"00", L"/ActionData", L"00"},
    };
    for (const Args& a : refused)
    {
        const ParseResult r = Parse(a);
        // Identifies the failing row by its monitor type and argument count. A new row therefore
        // needs at least three arguments, with the type in third place.
        EXPECT_FALSE(r.ok) << std::string(a[2].begin(), a[2].end()) << " " << a.size();
        // Being refused is not enough: the user must also get a text that says why.
        EXPECT_FALSE(r.error.empty());
    }
}
