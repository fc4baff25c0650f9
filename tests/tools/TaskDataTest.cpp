// kelvoctl /Data's decoding of task data, and the printer condition names, without a server.
#include "tools/PrinterConditions.h"
#include "tools/TaskArguments.h"
#include "tools/TaskData.h"

#include "KelvoSrv.h"
#include "engine/Blocks.h"
#include "monitors/MessageRecord.h"
#include "monitors/SpoolEventRecord.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using namespace KelvoCtl;

bool Contains(const std::wstring& text, const wchar_t* part)
{
    return text.find(part) != std::wstring::npos;
}

// Wraps the options in a whole /Create command with no action, because the parser takes complete
// command lines only through its argument list. EXPECT_TRUE is used since the ASSERT macros need a
// function that returns void; after a failed parse the caller therefore goes on with whatever
// block the request holds.
std::vector<BYTE> MonitorOf(std::vector<std::wstring> args)
{
    args.insert(args.begin(), L"/Create");
    args.insert(args.end(), {L"/Action", L"none"});
    const ParseResult r = ParseArguments(args);
    EXPECT_TRUE(r.ok) << testing::PrintToString(r.error);
    return r.request.monitor;
}

TEST(PrinterConditions, BitsAreNumberedFromTheHighBitOfTheFirstOctet)
{
    // Bit 0 is 0x80 of octet 0, bit 7 is 0x01 of it, and bit 8 is 0x80 of octet 1. So 0x05 sets
    // bits 5 and 7, and 0x03 in the second octet sets bits 14 and 15. A bit without a name is
    // printed as its number, which keeps it visible.
    const struct
    {
        std::vector<BYTE> value;
        const wchar_t* names;
    } cases[] = {
        {{0x00, 0x00}, L"none"},
        {{0x80}, L"lowPaper"},
        {{0x40, 0x00}, L"noPaper"},
        {{0x05}, L"jammed,serviceRequested"},
        {{0x00, 0x80}, L"inputTrayMissing"},
        {{0x00, 0x03}, L"overduePreventMaint,bit15"}, // bit 15 has no name
        {{0x00, 0x00, 0x01}, L"bit23"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrinterConditionNames(c.value.data(), c.value.size()), c.names);
    // The preset's mask holds exactly the conditions it is meant for.
    const auto mask = PrinterErrorsMask(2);
    // These seven are bits 1 to 7, that is 7F 00. Bit 0, lowPaper, is left out, and the low paper
    // case of the next test depends on that.
    EXPECT_EQ(PrinterConditionNames(mask.data(), mask.size()),
              L"noPaper,lowToner,noToner,doorOpen,jammed,offline,serviceRequested");

    // Exactly one number must follow the column's prefix, with or without a leading dot. The 21
    // shares the prefix as text but not as a whole component, and 4294967296 is one more than a
    // ULONG holds, so both give no device.
    const struct
    {
        const char* oid;
        std::optional<ULONG> device;
    } oids[] = {
        {"1.3.6.1.2.1.25.3.5.1.2.1", 1u},
        {".1.3.6.1.2.1.25.3.5.1.2.17", 17u},
        {"1.3.6.1.2.1.25.3.5.1.2", {}},
        {"1.3.6.1.2.1.25.3.5.1.2.", {}},
        {"1.3.6.1.2.1.25.3.5.1.21.1", {}},
        {"1.3.6.1.2.1.25.3.5.1.2.1.0", {}},
        {"1.3.6.1.2.1.25.3.5.1.2.4294967296", {}},
    };
    for (const auto& o : oids)
        EXPECT_EQ(PrinterErrorStateDevice(o.oid), o.device) << o.oid;
}

TEST(KelvoCtlData, StatusValuesAreJudgedLikeTheMonitorJudgesThem)
{
    const auto preset = MonitorOf({L"/Preset", L"printer-errors", L"/Agent", L"192.0.2.9"});
    // Reference and mask are hex text, four octets each here. Only the first octet is compared, so
    // 10 FF FF FF is normal, while 11 00 00 00 differs in 11 xor 10 = 01.
    const auto plain = MonitorOf({L"/Monitor", L"snmp", L"/Agent", L"192.0.2.9", L"/Oid", L"1.3.6.1.4.1.9.1",
                                  L"/Reference", L"10000000", L"/Mask", L"FF000000"});
    // For the value 08 the difference is 08 xor 18 = 10, which the mask 38 lets through.
    const auto usb =
        MonitorOf({L"/Monitor", L"usb", L"/Control", L"1", L"/Reference", L"18", L"/Mask", L"38"});
    struct Case
    {
        const char* what;
        // Points at one of the three blocks above, which are locals of the test and outlive the
        // table.
        const std::vector<BYTE>* monitor;
        std::vector<BYTE> data;
        std::vector<const wchar_t*> present;
        std::vector<const wchar_t*> absent;
    };
    // The conditions line names every bit set in the value, the watched line only those that count
    // for the verdict. 80 00 therefore shows lowPaper and is still normal. Data of several values
    // must divide by the block's value length: 04 00 40 00 is two values of two octets, while the
    // single octet 40 fits none and is only dumped as hex. The blocks with an OID of another kind
    // must name no conditions.
    const Case cases[] = {
        {"printer out of paper",
         &preset,
         {0x40, 0x00},
         {L"value         40 00", L"abnormal: differs from the reference in 40 00", L"conditions    noPaper",
          L"watched       noPaper"},
         {L"verdict       normal"}},
        {"low paper is not among the watched conditions",
         &preset,
         {0x80, 0x00},
         {L"verdict       normal", L"conditions    lowPaper"},
         {L"watched"}},
        {"a cycle's two values",
         &preset,
         {0x04, 0x00, 0x40, 0x00},
         {L"values        2, from the last cycle", L"conditions    jammed", L"conditions    noPaper"},
         {}},
        {"a value of another length than the block's",
         &preset,
         {0x40},
         {L"1 bytes where the monitor keeps 2 a value", L"0000  40"},
         {L"conditions"}},
        {"bits outside the mask",
         &plain,
         {0x10, 0xFF, 0xFF, 0xFF},
         {L"verdict       normal"},
         {L"conditions"}},
        {"bits inside the mask",
         &plain,
         {0x11, 0x00, 0x00, 0x00},
         {L"abnormal: differs from the reference in 01 00 00 00"},
         {L"conditions"}},
        {"usb value", &usb, {0x08}, {L"value         08", L"abnormal: differs from the reference in 10"}, {}},
    };
    for (const Case& c : cases)
    {
        // The parts are looked up separately in the text, so their order is not checked; on
        // failure the whole description is printed.
        const std::wstring d = DescribeData(*c.monitor, c.data, L"  ");
        for (const wchar_t* part : c.present)
            EXPECT_TRUE(Contains(d, part)) << c.what << ": " << testing::PrintToString(part) << "\n"
                                           << testing::PrintToString(d);
        for (const wchar_t* part : c.absent)
            EXPECT_FALSE(Contains(d, part)) << c.what << ": " << testing::PrintToString(part) << "\n"
                                            << testing::PrintToString(d);
    }
}

TEST(KelvoCtlData, RecordsOfTheOtherMonitors)
{
    const auto message = MonitorOf({L"/Monitor", L"message", L"/Message", L"0x8001"});
    std::vector<BYTE> record(Kelvo::kMessageRecordSize, 0);
    // The wParam needs more than 32 bits, so losing its upper half would show up as 0x34567890.
    Kelvo::WriteMessageRecord(record.data(), 0x8001, static_cast<WPARAM>(0x1234567890ull), 7);
    std::wstring d = DescribeData(message, record, L"");
    EXPECT_TRUE(Contains(d, L"message       0x8001")) << testing::PrintToString(d);
    EXPECT_TRUE(Contains(d, L"wParam        0x1234567890")) << testing::PrintToString(d);
    EXPECT_TRUE(Contains(d, L"lParam        0x7")) << testing::PrintToString(d);
    // A record that a client cut short is shown as it is.
    d = DescribeData(message, std::vector<BYTE>(record.begin(), record.begin() + 20), L"");
    EXPECT_TRUE(Contains(d, L"size          20 bytes")) << testing::PrintToString(d);
    // Twenty bytes make one full line of sixteen and a second of four. Those four are the low half
    // of the wParam, lowest byte first, so the cut falls inside that field and the record can't be
    // decoded.
    EXPECT_TRUE(Contains(d, L"0010  90 78 56 34\n")) << testing::PrintToString(d);

    // This block is built by hand from a header over zeros, without the command line. The header
    // object is separate from the bytes, so each change to it needs another Write before
    // DescribeData can see it.
    std::vector<BYTE> spool(Kelvo::kSpoolBlockSize, 0);
    Kelvo::MonitorBlockHeader h;
    h.version = Kelvo::kMonitorVersion;
    h.type = MONITOR_SPOOL;
    h.Write(spool.data());
    // The data is a little-endian number: 2A 00 00 00 is 42.
    d = DescribeData(spool, {0x2A, 0, 0, 0}, L"");
    EXPECT_TRUE(Contains(d, L"job id        42")) << testing::PrintToString(d);
    // The subtype alone switches the same block from a job id to an event record as its data.
    h.subtype = 1;
    h.Write(spool.data());
    std::vector<BYTE> event(Kelvo::kSpoolEventDataSize, 0);
    // Offset 4 is the second 32-bit word, and words are counted from 0, hence "word 1" below.
    Kelvo::WriteU32(event.data(), 4, 1);
    d = DescribeData(spool, event, L"");
    EXPECT_TRUE(Contains(d, L"word 1        0x1")) << testing::PrintToString(d);

    const auto soap = MonitorOf({L"/Monitor", L"soap", L"/Wsdl", L"x.wsdl", L"/Operation", L"Op"});
    // The answer has CR LF line ends, but the description must have plain LF ones, with each line
    // set in by two spaces even when the caller's indent is empty.
    const std::string answer = "<a>\r\n<Status>Ready</Status>\r\n</a>";
    d = DescribeData(soap, std::vector<BYTE>(answer.begin(), answer.end()), L"");
    EXPECT_TRUE(Contains(d, L"answer\n  <a>\n  <Status>Ready</Status>\n  </a>\n"))
        << testing::PrintToString(d);

    // Without a layout to go by: hex, sixteen bytes a line.
    std::vector<BYTE> custom(Kelvo::kMonitorHeaderSize, 0);
    custom[6] = 0xFF;
    // Eighteen bytes are one more than a line and a byte, so the dump must show both a full line
    // and a short one, the second starting at offset 0010.
    std::vector<BYTE> bytes(18);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<BYTE>(i);
    d = DescribeData(custom, bytes, L"");
    EXPECT_TRUE(Contains(d, L"0000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n0010  10 11\n"))
        << testing::PrintToString(d);
    // Empty data is still described, by its size.
    EXPECT_TRUE(Contains(DescribeData(custom, {}, L""), L"size          0 bytes"));
}
} // namespace
