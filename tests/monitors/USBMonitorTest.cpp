// The USB monitor over a fake device seam: both block layouts and the blocks it refuses, the
// device search by class, port and IEEE 1284 device ID, the status request and its
// evaluation, lost and regained contact, and arrival and removal of the device, also of a
// device that vanishes and comes back. Most tests drive the polling hooks from the test
// thread, so each poll is one step; one runs the monitor's own thread.
#include "monitors/USBMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Action.h"
#include "engine/MonitorProperties.h"
#include "engine/Task.h"
#include "engine/TaskObjectFactory.h"
#include "support/FakeDeviceAccess.h"
#include "platform/Win32DeviceAccess.h"
#include "server/ServerCreationTable.h"

using namespace Kelvo;

namespace
{
// Upper bound in milliseconds for waits on another thread. Such a wait ends as soon as its
// condition holds, so the full 20 seconds pass only when a test fails.
constexpr DWORD kWaitMs = 20000;
using Bytes = std::vector<BYTE>;

// A class other than the USB printer class, for devices and broadcasts the monitor must pass over
// and for blocks that must keep the class they name.
const GUID kOtherClass = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
// Default control code of the test blocks. FirstPrinterThatOpensIsPolledAndFires checks that it
// reaches the device unchanged.
constexpr DWORD kStatusCode = 0x220038;

// Every OnData (with the data buffer at that time) and OnStatus, in order.
class RecordingAction final : public CAction
{
  public:
    using CAction::CAction;
    struct Event
    {
        char kind; // 'D' OnData, 'S' OnStatus
        ULONG value;
        Bytes data;
        // Thread that made the callback, so a test can tell the monitor's own thread from the test
        // thread.
        DWORD thread;
    };

    bool OnData(ULONG ulData) noexcept override
    {
        // The first call passes no buffer and asks only for the size. The copy is taken inside the
        // callback because a later poll may change the task's data.
        ULONG size = 0;
        (void)Task()->GetData(0, nullptr, &size);
        Bytes data(size);
        // An empty vector may have a null data(), so the second call is made only when there is
        // something to fetch.
        if (size)
            (void)Task()->GetData(size, data.data(), &size);
        Add({'D', ulData, std::move(data), ::GetCurrentThreadId()});
        return true;
    }
    bool OnStatus(ULONG ulStatus) noexcept override
    {
        Add({'S', ulStatus, {}, ::GetCurrentThreadId()});
        return true;
    }
    // Swaps the log out under the lock and leaves it empty, so the next call returns only what was
    // recorded since this one.
    std::vector<Event> Take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Event> events;
        events.swap(m_events);
        return events;
    }
    // Returns false if fewer than count events are in the log after kWaitMs. The condition is
    // checked before sleeping, so events recorded before the call count too. It removes nothing;
    // Take does that.
    bool WaitForEvents(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_events.size() >= count; });
    }

  private:
    void Add(Event event)
    {
        {
            // The inner scope drops the lock before the notification, so a woken waiter does not
            // run straight into a mutex that is still held.
            std::lock_guard<std::mutex> lock(m_lock);
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }
    // Guards m_events, which the monitor's thread fills while the test thread waits or takes.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Creates the objects a task asks for: the USB monitor wired to the given device seam, and a
// RecordingAction in place of a real action. Tests thus go through CTask's own SetMonitor and
// SetAction.
class UsbFactory final : public TaskObjectFactory
{
  public:
    explicit UsbFactory(IDeviceAccess& devices) : m_devices(devices) {}
    HRESULT CreateMonitor(USHORT type, CTask* task, std::unique_ptr<CMonitor>& monitor) const noexcept override
    {
        if (type != MONITOR_USB)
            return E_INVALIDARG;
        // The method is noexcept, so a throwing new would end the process. The nothrow form yields
        // null, which becomes E_OUTOFMEMORY below.
        monitor.reset(new (std::nothrow) CUSBMonitor(task, m_devices));
        return monitor ? S_OK : E_OUTOFMEMORY;
    }
    // The action type is ignored, so an action block with nothing but a header is enough to get
    // the recorder.
    HRESULT CreateAction(USHORT, CTask* task, std::unique_ptr<CAction>& action) const noexcept override
    {
        action.reset(new (std::nothrow) RecordingAction(task));
        return action ? S_OK : E_OUTOFMEMORY;
    }

  private:
    // Not owned. The seam must outlive the factory and the monitors made with it.
    IDeviceAccess& m_devices;
};

// The contents of a monitor block in readable form. The defaults make a block that is accepted as
// it stands: a test sets only the fields it is about and passes the result to UsbBlock.
struct UsbBlockFields
{
    ULONG version = kMonitorVersion;
    USHORT subtype = 0;
    ULONG options = 0;
    ULONG pollsPerCycle = 0;
    ULONG cycleInterval = 0;
    // The smallest interval known here to be accepted; RefusedBlocksChangeNothing shows that 99 is
    // refused.
    ULONG pollInterval = 100;
    // The null class stands for USB printers, and the stored block then reads back with that class
    // instead.
    GUID interfaceClass = GUID_NULL;
    ULONG spare1 = 0;
    ULONG spare2 = 0;
    std::wstring deviceId;
    std::wstring port;
    ULONG controlCode = kStatusCode;
    Bytes request;
    ULONG valueLength = 1;
    // With reference 00 and mask FF an answer of 00 is the quiet state. An answer of 01 differs
    // from it and fires with the value 1.
    Bytes reference{0x00};
    Bytes mask{0xFF};
};

// Written through UsbMonitorParams; the two values it will not write (a cycle interval without
// polls per cycle, a value length beyond the arrays) are written as raw bytes after it, so that
// a test can hand the monitor a block that carries them.
Bytes UsbBlock(const UsbBlockFields& s)
{
    const bool ex = s.version == kMonitorVersionEx;
    const size_t shift = ex ? kUsbCycleAreaSize : 0;
    Bytes block(ex ? kUsbBlockSizeEx : kUsbBlockSize, 0);
    MonitorBlockHeader h;
    h.version = s.version;
    h.type = MONITOR_USB;
    h.subtype = s.subtype;
    h.options = s.options;
    h.Write(block.data());
    UsbMonitorParams p;
    if (ex)
    {
        p.pollsPerCycle = s.pollsPerCycle;
        p.cycleInterval = s.cycleInterval;
    }
    p.pollInterval = s.pollInterval;
    p.interfaceClass = s.interfaceClass;
    p.spare1 = s.spare1;
    p.spare2 = s.spare2;
    p.deviceId = s.deviceId;
    p.port = s.port;
    p.controlCode = s.controlCode;
    p.request = s.request;
    p.valueLength = std::min<ULONG>(s.valueLength, kUsbArrayBytes);
    std::copy_n(s.reference.begin(), std::min(s.reference.size(), p.reference.size()), p.reference.begin());
    std::copy_n(s.mask.begin(), std::min(s.mask.size(), p.mask.size()), p.mask.begin());
    if (!p.Write(block.data(), static_cast<ULONG>(block.size()), s.version))
        return {};
    if (ex && s.pollsPerCycle == 0)
        WriteU32(block.data(), kOffUsbCycleInterval, s.cycleInterval);
    WriteU32(block.data(), shift + kOffUsbValueLength, s.valueLength);
    return block;
}

// The bytes of the text without its terminating zero, as device ID answers are put together from
// pieces.
Bytes Text(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

// A USB printer of the fake whose status request answers status.
FakeDeviceAccess::Device Printer(const wchar_t* path, Bytes status = {0x00})
{
    FakeDeviceAccess::Device d;
    d.interfaceClass = kUsbPrinterInterfaceClass;
    d.path = path;
    d.status = std::move(status);
    return d;
}

// Holds the fake devices and one task at a time. A typical test adds devices, calls MakeTask and
// Open, steps with Poll, and compares Events with the expected text. MakeTask may be called again
// for the next row of a table: the new task replaces the old one, while the devices stay in the
// fake.
class UsbMonitorTest : public testing::Test
{
  protected:
    // A task with the block and a recording action; null monitor when the block is refused.
    void MakeTask(const Bytes& block, ULONG flags = TF_NOSAVE, HRESULT expected = S_OK)
    {
        ASSERT_EQ(CTask::Create(m_task, m_factory), S_OK);
        m_task->SetId(7);
        ASSERT_EQ(m_task->SetFlags(flags), S_OK);
        ASSERT_EQ(m_task->SetMonitor(static_cast<ULONG>(block.size()), block.data()), expected);
        // A bare header is a complete action block here, since the factory makes the recorder for
        // any type.
        Bytes action(kActionHeaderSize, 0);
        ActionBlockHeader h;
        h.version = kActionVersion;
        h.Write(action.data());
        ASSERT_EQ(m_task->SetAction(static_cast<ULONG>(action.size()), action.data()), S_OK);
        // Both pointers are borrowed from the task and become stale when MakeTask replaces it.
        m_action = dynamic_cast<RecordingAction*>(m_task->Action());
        m_monitor = dynamic_cast<CUSBMonitor*>(m_task->Monitor());
        ASSERT_NE(m_action, nullptr);
        ASSERT_NE(m_monitor, nullptr);
    }
    // Reads the block back in two steps. The sizing call is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER and still report the size that the second call needs.
    Bytes ReadBlock()
    {
        ULONG size = 0;
        EXPECT_EQ(m_task->GetMonitor(0, nullptr, &size), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
        Bytes block(size);
        EXPECT_EQ(m_task->GetMonitor(size, block.data(), &size), S_OK);
        return block;
    }
    // Opens the poll as the schedule would, from this thread.
    void Open()
    {
        // The 7 is the ID that MakeTask gives the task, and the 100 is the default poll interval
        // of the test blocks.
        const PollSchedule schedule = {7, 0, 0, 100};
        ASSERT_TRUE(m_monitor->OpenPoll(&schedule));
    }
    // The statuses and data values that the last steps produced, as "S30201 D1" and so on.
    std::string Events()
    {
        // Takes the events out of the recorder, so each call describes only the steps since the
        // last one. Values are in hexadecimal: status 0x30201 becomes S30201, and a data value of
        // 16 would read D10.
        std::string text;
        // The longest entry is a space, the kind, eight hexadecimal digits and the terminator: 11
        // characters.
        char one[32];
        for (const RecordingAction::Event& e : m_action->Take())
        {
            std::snprintf(one, sizeof(one), "%s%c%lX", text.empty() ? "" : " ", e.kind, e.value);
            text += one;
        }
        return text;
    }
    // Builds a device broadcast inside the caller's storage and returns a pointer into it. The
    // pointer is good until the storage is changed, which includes the next call with the same
    // storage.
    static DEV_BROADCAST_DEVICEINTERFACE_W* Record(Bytes& storage, const GUID& cls, const std::wstring& path)
    {
        // The structure declares its name as a one-element array, so the size is counted from the
        // name's offset plus the path and its terminator. For the path "p" that is 28 + 2 * 2 = 32
        // bytes.
        const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * sizeof(wchar_t);
        storage.assign(size, 0);
        auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
        record->dbcc_size = static_cast<DWORD>(size);
        record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        record->dbcc_classguid = cls;
        std::memcpy(record->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        return record;
    }

    void TearDown() override
    {
        // Tests that build their own task leave m_task null. For the others this also cleans up
        // after an ASSERT that left the test early. The task is stopped before the poll is closed,
        // so no monitor thread is still polling; a test may have closed the poll already, and the
        // results are ignored.
        if (m_task)
        {
            (void)m_task->Stop();
            if (m_monitor)
                (void)m_monitor->ClosePoll();
        }
    }

    // The order of these members matters. They are destroyed from the bottom up, so the task and
    // its monitor go first, while the factory and the devices they refer to still exist.
    FakeDeviceAccess m_devices;
    UsbFactory m_factory{m_devices};
    com_ptr<CTask> m_task;
    RecordingAction* m_action = nullptr;
    CUSBMonitor* m_monitor = nullptr;
};

// Gives the fields distinct values where it can, so that a field stored at the wrong offset or
// swapped with another shows up when the whole block is compared.
TEST_F(UsbMonitorTest, BothLayoutsRoundTrip)
{
    for (ULONG version : {kMonitorVersion, kMonitorVersionEx})
    {
        SCOPED_TRACE(version);
        UsbBlockFields s;
        s.version = version;
        s.subtype = kUsbSubtypePortFilter;
        s.options = kUsbOptionDeviceEvents | kStatusOptionCycleMode | kStatusOptionQuietRepeat;
        // The plain layout has no place for these two, so they stay 0 there.
        s.pollsPerCycle = version == kMonitorVersionEx ? 3 : 0;
        s.cycleInterval = version == kMonitorVersionEx ? 60000 : 0;
        s.pollInterval = 250;
        // An explicit class, because the null class would not read back as written.
        s.interfaceClass = kOtherClass;
        s.spare1 = 0xA1A2A3A4;
        s.spare2 = 0xB1B2B3B4;
        s.deviceId = L"MDL:Laser 9";
        s.port = L"USB002";
        s.request = {1, 2, 3};
        s.valueLength = 4;
        s.reference = {0x10, 0x20, 0x30, 0x40};
        s.mask = {0xFF, 0x0F, 0xF0, 0x01};
        if (version == kMonitorVersion)
            s.options &= ~kStatusOptionCycleMode; // cycle mode needs the cycle fields
        const Bytes block = UsbBlock(s);
        MakeTask(block);
        EXPECT_EQ(ReadBlock(), block);
        EXPECT_EQ(m_monitor->Type(), MONITOR_USB);
        // The data buffer is sized to L.
        ULONG size = 0;
        (void)m_task->GetData(0, nullptr, &size);
        EXPECT_EQ(size, 4u);
    }
}

// Two values that are normalized on storing: the null class becomes the USB printer class, and a
// cycle interval of 5000 becomes 0 when there are no polls per cycle.
TEST_F(UsbMonitorTest, NullClassMeansUsbPrintersAndCycleFieldsNeedPolls)
{
    UsbBlockFields s;
    s.version = kMonitorVersionEx;
    s.pollsPerCycle = 0;
    s.cycleInterval = 5000; // not read when there are no polls per cycle
    MakeTask(UsbBlock(s));
    const Bytes block = ReadBlock();
    // The class lies behind the cycle area and needs the shift; the cycle interval lies inside it
    // and does not.
    EXPECT_TRUE(IsEqualGUID(ReadGuid(block.data(), kUsbCycleAreaSize + kOffUsbInterfaceClass),
                            kUsbPrinterInterfaceClass));
    EXPECT_EQ(ReadU32(block.data(), kOffUsbCycleInterval), 0u);
}

// Each bad block is tried twice: on a new task, and on a task that already holds a good block. The
// second try must leave the good block in place byte for byte.
TEST_F(UsbMonitorTest, RefusedBlocksChangeNothing)
{
    struct Row
    {
        const char* name;
        UsbBlockFields fields;
        size_t size; // 0: the layout's size
    };
    // Starts from the accepted defaults and applies one change, so that the refusal can be put
    // down to what the row names.
    const auto with = [](auto change) {
        UsbBlockFields s;
        change(s);
        return s;
    };
    const std::wstring full(kUsbTextUnits, L'x'); // no room for a terminator
    const Row rows[] = {
        {"short 0x10000 block", {}, kUsbBlockSize - 1},
        {"short 0x10001 block", with([](UsbBlockFields& s) { s.version = kMonitorVersionEx; }), kUsbBlockSizeEx - 1},
        {"poll interval 99", with([](UsbBlockFields& s) { s.pollInterval = 99; }), 0},
        {"cycle mode with one poll per cycle", with([](UsbBlockFields& s) {
             // Cycle mode with 3 polls per cycle is accepted in BothLayoutsRoundTrip, so the
             // single poll is what makes this row fail.
             s.version = kMonitorVersionEx;
             s.options = kStatusOptionCycleMode;
             s.pollsPerCycle = 1;
         }), 0},
        {"cycle mode in the layout without cycles",
         with([](UsbBlockFields& s) { s.options = kStatusOptionCycleMode; }), 0},
        {"value length 257", with([](UsbBlockFields& s) { s.valueLength = 257; }), 0},
        {"request length 257", with([](UsbBlockFields& s) { s.request.assign(257, 0); }), 0},
        {"device ID filter without terminator", with([&](UsbBlockFields& s) { s.deviceId = full; }), 0},
        {"port filter without terminator", with([&](UsbBlockFields& s) { s.port = full; }), 0},
    };
    // Differs from the defaults in several fields, so a refused block that had been stored even in
    // part would be seen in the comparison.
    UsbBlockFields good;
    good.pollInterval = 500;
    good.interfaceClass = kUsbPrinterInterfaceClass; // GUID_NULL would read back as this class
    good.deviceId = L"MFG:Kelvo";
    good.valueLength = 2;
    good.reference = {1, 2};
    good.mask = {3, 4};
    const Bytes goodBlock = UsbBlock(good);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Bytes block;
        if (row.fields.request.size() > kStatusArraySize)
        {
            // The request array holds 256 bytes: write the length alone.
            UsbBlockFields s = row.fields;
            // Left in place, the 257 bytes would spill over into the field behind the array.
            s.request.clear();
            block = UsbBlock(s);
            WriteU32(block.data(), kOffUsbRequestLength, 257);
        }
        else if (row.fields.deviceId.size() >= kUsbTextUnits || row.fields.port.size() >= kUsbTextUnits)
        {
            // The text fills its field; the builder would run into the next field.
            UsbBlockFields s = row.fields;
            // Tells which of the two texts is the full one before both are cleared.
            const bool port = s.port.size() >= kUsbTextUnits;
            s.deviceId.clear();
            s.port.clear();
            block = UsbBlock(s);
            // Fills the field to its last unit, so no zero is left in it. No shift is added
            // because both rows use the plain layout.
            for (ULONG i = 0; i < kUsbTextUnits; ++i)
                WriteU16(block.data(), (port ? kOffUsbPort : kOffUsbDeviceId) + 2 * i, L'x');
        }
        else
            block = UsbBlock(row.fields);
        // Cuts the finished block to one byte less than its layout needs.
        if (row.size)
            block.resize(row.size);

        // A new task refuses it with E_FAIL; a monitor that had a good block keeps it.
        MakeTask(block, TF_NOSAVE, E_FAIL);
        // The same task accepts a good block after the refusal, so a refused block does not spoil
        // it for later ones.
        ASSERT_EQ(m_task->SetMonitor(static_cast<ULONG>(goodBlock.size()), goodBlock.data()), S_OK);
        EXPECT_EQ(m_task->SetMonitor(static_cast<ULONG>(block.size()), block.data()), E_FAIL);
        EXPECT_EQ(ReadBlock(), goodBlock);
    }
}

TEST_F(UsbMonitorTest, FirstPrinterThatOpensIsPolledAndFires)
{
    // GUID_NULL and empty filters: the first USB printer that opens; another class and a
    // printer that cannot be opened are passed over.
    FakeDeviceAccess::Device other = Printer(L"\\\\?\\other");
    other.interfaceClass = kOtherClass;
    m_devices.Add(other);
    FakeDeviceAccess::Device locked = Printer(L"\\\\?\\locked");
    // Present and of the right class, but opening it fails, so the search has to go on to the next
    // entry.
    locked.opens = false;
    m_devices.Add(locked);
    m_devices.Add(Printer(L"\\\\?\\usb#printer", {0x08}));

    UsbBlockFields s;
    s.request = {0xAA, 0xBB};
    // Only bit 3 is compared. The answer 08 differs from the reference 00 in that bit, and the
    // poll fires.
    s.mask = {0x08};
    MakeTask(UsbBlock(s));
    Open();
    EXPECT_EQ(m_monitor->DevicePath(), L"\\\\?\\usb#printer");
    EXPECT_TRUE(m_monitor->Poll(kPollPhaseMiddle));
    const std::vector<RecordingAction::Event> events = m_action->Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 'D');
    EXPECT_EQ(events[0].value, 1u);
    EXPECT_EQ(events[0].data, Bytes{0x08});

    const std::vector<FakeDeviceAccess::Request> requests = m_devices.Requests();
    // Opening the poll finds the device but asks for no status; the one request comes from the one
    // Poll.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, L"\\\\?\\usb#printer");
    EXPECT_EQ(requests[0].code, kStatusCode);
    EXPECT_EQ(requests[0].input, (Bytes{0xAA, 0xBB}));
    // The output buffer is as long as the block's value length, here 1.
    EXPECT_EQ(requests[0].outputSize, 1u);
}

// The port name is the base name followed by the number padded to three digits: USB and 2 give
// USB002, USB and 12 give USB012. Devices are searched in the order they were added.
TEST_F(UsbMonitorTest, PortFilterUsesBaseNameAndPortNumber)
{
    FakeDeviceAccess::Device noPort = Printer(L"noport");
    m_devices.Add(noPort);
    FakeDeviceAccess::Device usb1 = Printer(L"usb1");
    usb1.portNumber = 1;
    usb1.baseName = L"USB";
    m_devices.Add(usb1);
    FakeDeviceAccess::Device dot2 = Printer(L"dot2");
    // Shares number 2 with the next printer and comes before it, so USB002 finds the right one
    // only if the base name is compared too.
    dot2.portNumber = 2;
    dot2.baseName = L"DOT4_";
    m_devices.Add(dot2);
    FakeDeviceAccess::Device unnamed2 = Printer(L"unnamed2");
    unnamed2.portNumber = 2; // no base name: "USB"
    m_devices.Add(unnamed2);
    FakeDeviceAccess::Device usb12 = Printer(L"usb12");
    usb12.portNumber = 12;
    usb12.baseName = L"USB";
    m_devices.Add(usb12);

    const struct
    {
        USHORT subtype;
        const wchar_t* filter;
        const wchar_t* expected;
    } rows[] = {
        {kUsbSubtypePortFilter, L"USB002", L"unnamed2"},
        {kUsbSubtypePortFilter, L"USB012", L"usb12"},
        {kUsbSubtypePortFilter, L"DOT4_002", L"dot2"},
        {kUsbSubtypePortFilter, L"usb002", L""}, // exact comparison
        {kUsbSubtypePortFilter, L"USB2", L""},
        {kUsbSubtypePortFilter, L"", L"noport"}, // an empty filter takes any port
        {0, L"USB002", L"noport"},               // subtype 0 has no port filter
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.subtype << " " << testing::PrintToString(std::wstring(row.filter)));
        UsbBlockFields s;
        s.subtype = row.subtype;
        s.port = row.filter;
        MakeTask(UsbBlock(s));
        Open();
        EXPECT_EQ(m_monitor->DevicePath(), row.expected);
        EXPECT_TRUE(m_monitor->ClosePoll());
    }
    // Also covers the devices that a search opened, found not to match and had to close again.
    EXPECT_EQ(m_devices.OpenConnections(), 0);
}

TEST_F(UsbMonitorTest, DeviceIdFilterReadsBothRequests)
{
    // The USB printing class answer starts with two length octets, whatever their value;
    // the parallel port answer starts with the ID. A device whose ID does not match is closed.
    const Bytes id = Text("MFG:Kelvo;MDL:Laser 9;CMD:PCL;");
    // Puts two length octets before the ID. The ID has 30 characters, so 00 20, which is 32, is
    // the length including the octets themselves; the other values used are deliberately wrong.
    const auto withLength = [&](BYTE high, BYTE low) {
        Bytes answer{high, low};
        answer.insert(answer.end(), id.begin(), id.end());
        return answer;
    };
    // A missing optional means that the request fails. An empty USB answer is still an answer, so
    // the last row must not fall back to the parallel ID, which would match. In the fourth row the
    // octets skipped are "MF", leaving "G:Kelvo", in which "MFG:K" is not found.
    const struct
    {
        const char* name;
        std::optional<Bytes> usb;
        std::optional<Bytes> parallel;
        const wchar_t* filter;
        bool matches;
    } rows[] = {
        {"USB answer", withLength(0x00, 0x20), std::nullopt, L"MDL:Laser 9", true},
        {"USB answer with a first length octet of 0", withLength(0x00, 0x00), std::nullopt, L"MFG:Kelvo", true},
        {"USB answer with any length octets", withLength(0xFF, 0x01), Text("MFG:Other"), L"CMD:PCL", true},
        {"the length octets are not text", Text("MFG:Kelvo"), std::nullopt, L"MFG:K", false},
        {"parallel answer when the USB request fails", std::nullopt, id, L"MFG:Kelvo", true},
        {"the search is case-sensitive", withLength(0, 0x20), std::nullopt, L"mdl:laser 9", false},
        {"the ID ends at its first zero", withLength(0, 0x20), std::nullopt, L"MFG:Kelvo;MDL:Laser 9;CMD:PCL;X",
         false},
        {"no answer at all", std::nullopt, std::nullopt, L"MFG:Kelvo", false},
        {"an empty answer", Bytes{}, id, L"MFG:Kelvo", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A fresh fake for each row, so the connection count below belongs to this row's search
        // alone. It is declared before the factory and the task, and so outlives both.
        FakeDeviceAccess devices;
        FakeDeviceAccess::Device first = Printer(L"first");
        // The first printer answers properly but with another ID, so the search has to open it,
        // read it, close it and go on.
        first.usbId = Bytes{0x00, 0x10};
        const Bytes nobody = Text("MFG:Nobody;");
        first.usbId->insert(first.usbId->end(), nobody.begin(), nobody.end());
        devices.Add(first);
        FakeDeviceAccess::Device watched = Printer(L"watched");
        watched.usbId = row.usb;
        watched.parallelId = row.parallel;
        // An empty answer must stay empty; a terminator added to it would turn it into a different
        // case.
        if (row.usb && !row.usb->empty())
        {
            Bytes& u = *watched.usbId;
            u.push_back(0);
            u.insert(u.end(), {'X', 'Y'}); // behind the terminator
        }
        devices.Add(watched);

        UsbFactory factory(devices);
        com_ptr<CTask> task;
        ASSERT_EQ(CTask::Create(task, factory), S_OK);
        UsbBlockFields s;
        s.deviceId = row.filter;
        const Bytes block = UsbBlock(s);
        ASSERT_EQ(task->SetMonitor(static_cast<ULONG>(block.size()), block.data()), S_OK);
        auto* monitor = dynamic_cast<CUSBMonitor*>(task->Monitor());
        ASSERT_NE(monitor, nullptr);
        const PollSchedule schedule = {1, 0, 0, 100};
        ASSERT_TRUE(monitor->OpenPoll(&schedule));
        EXPECT_EQ(monitor->DevicePath(), row.matches ? L"watched" : L"");
        // One connection on a match shows that the first printer was closed again; none without a
        // match shows that both were.
        EXPECT_EQ(devices.OpenConnections(), row.matches ? 1 : 0);
        EXPECT_TRUE(monitor->ClosePoll());
    }
}

// Four causes have a status of their own, with both buffer errors sharing 0x30204, and
// ERROR_GEN_FAILURE gets the general 0x30200. A second failure in a row is silent.
TEST_F(UsbMonitorTest, FailedRequestsReportTheirErrorOnce)
{
    const struct
    {
        DWORD error;
        ULONG status;
    } rows[] = {
        {ERROR_INVALID_HANDLE, 0x30201},    {ERROR_INVALID_FUNCTION, 0x30202}, {ERROR_INVALID_PARAMETER, 0x30203},
        {ERROR_INSUFFICIENT_BUFFER, 0x30204}, {ERROR_MORE_DATA, 0x30204},       {ERROR_GEN_FAILURE, 0x30200},
    };
    // Index of the last row's printer in the fake. It has to be unplugged, or the search would
    // take it before the new one.
    std::optional<size_t> previous;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.error);
        // One printer per row; the one before is unplugged.
        if (previous)
            m_devices.Change(*previous, [](FakeDeviceAccess::Device& d) { d.present = false; });
        const std::wstring path = L"p" + std::to_wstring(row.error);
        FakeDeviceAccess::Device d = Printer(path.c_str());
        // Without a status the fake fails the request with statusError.
        d.status.reset();
        d.statusError = row.error;
        previous = m_devices.Add(d);
        MakeTask(UsbBlock({}), TF_NOSAVE | TF_NOTIFYERROR);
        Open();
        EXPECT_FALSE(m_monitor->Poll(kPollPhaseMiddle));
        // The same failure again: it returns false like the first but must add no event.
        EXPECT_FALSE(m_monitor->Poll(kPollPhaseMiddle));
        char expected[16];
        std::snprintf(expected, sizeof(expected), "S%lX", row.status);
        EXPECT_EQ(Events(), expected);
        // Each failure searched the device again.
        EXPECT_EQ(m_monitor->DevicePath(), path);
        EXPECT_TRUE(m_monitor->ClosePoll());
    }
}

// Opening the poll succeeds without a device. A poll sends its request first and searches only
// after the failure, so a printer that turns up is used from the poll after the one that found it.
TEST_F(UsbMonitorTest, NoDeviceFailsOnTheInvalidHandleAndSearchesAtEveryPoll)
{
    MakeTask(UsbBlock({}), TF_NOSAVE | TF_NOTIFYERROR);
    Open();
    EXPECT_EQ(m_monitor->DevicePath(), L"");
    EXPECT_FALSE(m_monitor->Poll(kPollPhaseMiddle));
    EXPECT_EQ(Events(), "S30201");
    m_devices.Add(Printer(L"late", {0x01}));
    EXPECT_FALSE(m_monitor->Poll(kPollPhaseMiddle)); // this poll's search finds it
    EXPECT_TRUE(m_monitor->Poll(kPollPhaseMiddle));
    EXPECT_EQ(Events(), "D1"); // no 0x30000 without option 0x20000
}

TEST_F(UsbMonitorTest, VanishingDeviceReportsRemovalLossArrivalAndReturn)
{
    const size_t printer = m_devices.Add(Printer(L"\\\\?\\USB#VID_1&PID_2#1", {0x00}));
    UsbBlockFields s;
    s.options = kUsbOptionDeviceEvents | kStatusOptionReportAnswer;
    MakeTask(UsbBlock(s), TF_NOSAVE | TF_NOTIFYERROR);
    Open();
    EXPECT_EQ(m_devices.Registrations(), 1);
    EXPECT_TRUE(m_monitor->Poll(kPollPhaseMiddle));
    EXPECT_EQ(Events(), "");

    Bytes storage;
    // Broadcasts of another class or another path are not this device's; case does not matter.
    m_monitor->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, Record(storage, kOtherClass, L"\\\\?\\usb#vid_1&pid_2#1"));
    m_monitor->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, Record(storage, kUsbPrinterInterfaceClass, L"\\\\?\\other"));
    EXPECT_TRUE(m_monitor->Poll(kPollPhaseMiddle));
    EXPECT_EQ(Events(), "");

    m_devices.Change(printer, [](FakeDeviceAccess::Device& d) { d.present = false; });
    m_monitor->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE,
                              Record(storage, kUsbPrinterInterfaceClass, L"\\\\?\\usb#vid_1&pid_2#1"));
    EXPECT_FALSE(m_monitor->Poll(kPollPhaseMiddle)); // removal, then the failed request
    EXPECT_FALSE(m_monitor->Poll(kPollPhaseMiddle)); // not answering: silent
    EXPECT_EQ(Events(), "S48004 S30200");
    EXPECT_EQ(m_monitor->DevicePath(), L"");

    m_devices.Change(printer, [](FakeDeviceAccess::Device& d) { d.present = true; });
    m_monitor->OnDeviceChange(DBT_DEVICEARRIVAL, Record(storage, kUsbPrinterInterfaceClass, L"\\\\?\\USB#VID_1&PID_2#1"));
    EXPECT_EQ(m_monitor->DevicePath(), L"") << "the main thread searched the device";
    EXPECT_TRUE(m_monitor->Poll(kPollPhaseMiddle)); // the worker finds it, then asks it
    EXPECT_EQ(Events(), "S48000 S30000");
    EXPECT_EQ(m_monitor->DevicePath(), L"\\\\?\\USB#VID_1&PID_2#1");

    EXPECT_TRUE(m_monitor->ClosePoll());
    EXPECT_EQ(m_devices.Registrations(), 0);
    EXPECT_EQ(m_devices.OpenConnections(), 0);
    // A closed poll has nothing to signal and keeps no device.
    m_monitor->OnDeviceChange(DBT_DEVICEARRIVAL, Record(storage, kUsbPrinterInterfaceClass, L"\\\\?\\USB#VID_1&PID_2#1"));
    EXPECT_EQ(m_devices.OpenConnections(), 0);
}

// Only what the device returned is judged. A shorter answer (a 0-byte success included) is
// one of another length: never compared as if padded with zeros, reported once with
// TF_NOTIFYERROR, and named by the outcome property with the octets received.
TEST_F(UsbMonitorTest, ShortAnswersAreJudgedOnlyOnWhatTheDeviceReturned)
{
    const size_t printer = m_devices.Add(Printer(L"p"));
    UsbBlockFields s;
    s.options = kStatusOptionReportAnswer;
    s.valueLength = 2;
    s.reference = {0x00, 0x00};
    s.mask = {0xFF, 0xFF};
    MakeTask(UsbBlock(s), TF_NOSAVE | TF_NOTIFYERROR);
    Open();
    const struct
    {
        Bytes answer;
        const char* events;
        ULONG outcome;
        ULONG detail;
        Bytes data;
    } polls[] = {
        {{0x00, 0x00}, "", kOutcomeAnswered, 2, {0x00, 0x00}},
        {{}, "S30400", kOutcomeOtherLength, 0, {0x00, 0x00}},
        {{0x01}, "", kOutcomeOtherLength, 1, {0x00, 0x00}}, // 01 00 would be abnormal
        {{0x00, 0x01}, "S30000 D1", kOutcomeAnswered, 2, {0x00, 0x01}},
    };
    for (const auto& p : polls)
    {
        SCOPED_TRACE(testing::PrintToString(p.answer));
        m_devices.Change(printer, [&](FakeDeviceAccess::Device& d) { d.status = p.answer; });
        EXPECT_TRUE(m_monitor->Poll(kPollPhaseMiddle));
        EXPECT_EQ(Events(), p.events);
        ULONG outcome = 0;
        ULONG detail = 0;
        EXPECT_EQ(m_task->GetMonitorProperty(kMonitorPropOutcome, &outcome), S_OK);
        EXPECT_EQ(m_task->GetMonitorProperty(kMonitorPropOutcomeDetail, &detail), S_OK);
        EXPECT_EQ(outcome, p.outcome);
        EXPECT_EQ(detail, p.detail);
        ULONG size = 4;
        Bytes data(size);
        ASSERT_EQ(m_task->GetData(size, data.data(), &size), S_OK);
        data.resize(size);
        EXPECT_EQ(data, p.data);
    }
    EXPECT_EQ(m_monitor->DevicePath(), L"p") << "a device that answers is not searched again";

    // No device at all is named as such; a request the device refuses as a failed request.
    m_devices.Change(printer, [](FakeDeviceAccess::Device& d) { d.status.reset(); });
    EXPECT_FALSE(m_monitor->Poll(kPollPhaseMiddle));
    ULONG outcome = 0;
    EXPECT_EQ(m_task->GetMonitorProperty(kMonitorPropOutcome, &outcome), S_OK);
    EXPECT_EQ(outcome, kOutcomeRequestFailed);
    m_devices.Change(printer, [](FakeDeviceAccess::Device& d) { d.present = false; });
    EXPECT_FALSE(m_monitor->Poll(kPollPhaseMiddle)); // fails on the removed device, searches
    EXPECT_FALSE(m_monitor->Poll(kPollPhaseMiddle)); // nothing open
    EXPECT_EQ(m_task->GetMonitorProperty(kMonitorPropOutcome, &outcome), S_OK);
    EXPECT_EQ(outcome, kOutcomeUnresolved);
}

// A removal and an arrival between two polls are both reported, in the order they came.
TEST_F(UsbMonitorTest, RemovalAndArrivalInOneIntervalAreBothReported)
{
    m_devices.Add(Printer(L"p"));
    UsbBlockFields s;
    s.options = kUsbOptionDeviceEvents;
    MakeTask(UsbBlock(s));
    Open();
    Bytes storage;
    m_monitor->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, Record(storage, kUsbPrinterInterfaceClass, L"p"));
    m_monitor->OnDeviceChange(DBT_DEVICEARRIVAL, Record(storage, kUsbPrinterInterfaceClass, L"p"));
    EXPECT_TRUE(m_monitor->Poll(kPollPhaseMiddle));
    EXPECT_EQ(Events(), "S48004 S48000");
    EXPECT_TRUE(m_monitor->Poll(kPollPhaseMiddle));
    EXPECT_EQ(Events(), "") << "each notice is reported once";
}

// A printer that hangs over its ID request holds up only the thread that asks it: a device
// notice returns at once while the worker searches (and holds the device), and a notice that
// comes while no device is open leaves the search to the worker.
TEST_F(UsbMonitorTest, DeviceNoticesNeverWaitForADeviceRequest)
{
    const auto noticeReturns = [&](const wchar_t* path) {
        unique_handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::thread notice([&] {
            Bytes storage;
            m_monitor->OnDeviceChange(DBT_DEVICEARRIVAL, Record(storage, kUsbPrinterInterfaceClass, path));
            ::SetEvent(done.get());
        });
        const bool returned = ::WaitForSingleObject(done.get(), 5000) == WAIT_OBJECT_0;
        m_devices.HoldIdRequests(false);
        notice.join();
        return returned;
    };
    FakeDeviceAccess::Device hung = Printer(L"hung");
    const Bytes id = Text("..MFG:Kelvo;");
    hung.usbId = id;
    const size_t printer = m_devices.Add(hung);
    UsbBlockFields s;
    s.options = kUsbOptionDeviceEvents;
    s.deviceId = L"MFG:Kelvo";
    s.pollInterval = 600000;
    MakeTask(UsbBlock(s));

    // The worker's first search is inside the ID request.
    m_devices.HoldIdRequests(true);
    ASSERT_EQ(m_task->Start(), S_OK);
    ASSERT_TRUE(m_devices.WaitForHeldIdRequests(1, kWaitMs));
    EXPECT_TRUE(noticeReturns(L"hung")) << "the notice waited for the worker's device request";
    ASSERT_EQ(m_task->Stop(), S_OK);

    // No device open: the notice of its arrival does not search it on the notifying thread.
    m_devices.Change(printer, [](FakeDeviceAccess::Device& d) { d.present = false; });
    Open();
    EXPECT_EQ(m_monitor->DevicePath(), L"");
    m_devices.Change(printer, [](FakeDeviceAccess::Device& d) { d.present = true; });
    m_devices.HoldIdRequests(true);
    EXPECT_TRUE(noticeReturns(L"hung")) << "the notice searched the device itself";
    EXPECT_TRUE(m_monitor->Poll(kPollPhaseMiddle));
    EXPECT_EQ(Events(), "S48000") << "the worker found the device and reported its arrival";
    EXPECT_EQ(m_monitor->DevicePath(), L"hung");
}

// Without the option the monitor does not register, and it ignores even a broadcast that is handed
// to it directly.
TEST_F(UsbMonitorTest, DeviceEventsNeedOptionOne)
{
    m_devices.Add(Printer(L"p"));
    MakeTask(UsbBlock({}), TF_NOSAVE | TF_NOTIFYERROR);
    Open();
    EXPECT_EQ(m_devices.Registrations(), 0);
    Bytes storage;
    m_monitor->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, Record(storage, kUsbPrinterInterfaceClass, L"p"));
    EXPECT_TRUE(m_monitor->Poll(kPollPhaseMiddle));
    EXPECT_EQ(Events(), "");
}

TEST_F(UsbMonitorTest, CycleModeFiresOnceWithTheCyclesValues)
{
    const size_t printer = m_devices.Add(Printer(L"p"));
    UsbBlockFields s;
    s.version = kMonitorVersionEx;
    s.options = kStatusOptionCycleMode;
    s.pollsPerCycle = 3;
    s.cycleInterval = 1000;
    MakeTask(UsbBlock(s));
    Open();
    // The values 05, 03 and 05 contain two different ones. The cycle therefore ends with one event
    // of value 2 and the data 03 05, and the first two polls fire nothing.
    const struct
    {
        BYTE value;
        ULONG phase;
    } polls[] = {{0x05, kPollPhaseFirst}, {0x03, kPollPhaseMiddle}, {0x05, kPollPhaseLast}};
    for (const auto& p : polls)
    {
        // Changes the printer's answer between the polls, so each poll sees its own value.
        m_devices.Change(printer, [&](FakeDeviceAccess::Device& d) { d.status = Bytes{p.value}; });
        EXPECT_TRUE(m_monitor->Poll(p.phase));
    }
    const std::vector<RecordingAction::Event> events = m_action->Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value, 2u);
    EXPECT_EQ(events[0].data, (Bytes{0x03, 0x05}));
}

TEST_F(UsbMonitorTest, RunningMonitorWakesForDeviceEventsOnItsThread)
{
    // A long poll interval: the removal is reported by the wait on the device event, not by
    // a poll.
    m_devices.Add(Printer(L"p"));
    UsbBlockFields s;
    s.options = kUsbOptionDeviceEvents;
    // Ten minutes, far more than the 20 seconds the test waits, so the event cannot come from a
    // poll falling due.
    s.pollInterval = 600000;
    // The default flags lack TF_NOTIFYERROR; the removal status is delivered all the same.
    MakeTask(UsbBlock(s));
    ASSERT_EQ(m_task->Start(), S_OK);
    // Start may return before the monitor's thread has opened its poll, and a broadcast before
    // that would have nothing to signal. The registration shows that the thread has got that far.
    ASSERT_TRUE(m_devices.WaitForRegistrations(1, kWaitMs));
    Bytes storage;
    m_monitor->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, Record(storage, kUsbPrinterInterfaceClass, L"p"));
    ASSERT_TRUE(m_action->WaitForEvents(1));
    const std::vector<RecordingAction::Event> events = m_action->Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 'S');
    EXPECT_EQ(events[0].value, 0x48004u);
    EXPECT_NE(events[0].thread, ::GetCurrentThreadId());
    EXPECT_EQ(events[0].thread, m_monitor->ThreadId());
    // No status was requested at all, so the wait on the device event alone produced the status.
    EXPECT_TRUE(m_devices.Requests().empty());
    ASSERT_EQ(m_task->Stop(), S_OK);
    // Stopping the task closes the poll on the monitor's side; the test does not call ClosePoll
    // first.
    EXPECT_EQ(m_devices.Registrations(), 0);
    EXPECT_EQ(m_devices.OpenConnections(), 0);
}

// Captured blocks of both layouts, as the bytes at their offsets over a zeroed block, with
// the parameters they hold; Read takes them apart, Write and the monitor give the same bytes
// back (a null class stays null in the params and reads back from the monitor as the USB
// printer class, so the goldens name a class).
Bytes BlockOfPatches(size_t size, std::initializer_list<std::pair<size_t, const char*>> patches)
{
    Bytes block(size, 0);
    for (const auto& [offset, hex] : patches)
    {
        size_t at = offset;
        for (const char* h = hex; *h; ++h)
        {
            if (*h == ' ')
                continue;
            block.at(at++) = static_cast<BYTE>(std::stoul(std::string(h, 2), nullptr, 16));
            ++h;
        }
    }
    return block;
}

TEST(UsbMonitorParams, GoldenBlocksOfBothLayouts)
{
    const char* kPrinterClass = "AD 8F D7 28 12 5A D1 11 AE 5B 00 00 F8 03 A8 C2";
    struct Golden
    {
        const char* what;
        ULONG version;
        Bytes block;
        UsbMonitorParams params;
    };
    std::vector<Golden> goldens;
    {
        Golden g{"0x10000: port filter USB002, a 2-byte request, L 1", kMonitorVersion,
                 BlockOfPatches(kUsbBlockSize, {{0, "00 00 01 00 01 00 02 00 01 00 00 00"}, // subtype 1, option 0x1
                                                {12, "F4 01 00 00"},                         // 500 ms
                                                {16, kPrinterClass},
                                                {32, "A4 A3 A2 A1 B4 B3 B2 B1"},
                                                {40, "4D 00 46 00 47 00"},                   // L"MFG"
                                                {552, "55 00 53 00 42 00 30 00 30 00 32 00"}, // L"USB002"
                                                {1064, "38 00 22 00 02 00 00 00 AA BB"},
                                                {1328, "01 00 00 00 08"},
                                                {1588, "FF"}}),
                 {}};
        UsbMonitorParams& p = g.params;
        p.pollInterval = 500;
        p.interfaceClass = kUsbPrinterInterfaceClass;
        p.spare1 = 0xA1A2A3A4;
        p.spare2 = 0xB1B2B3B4;
        p.deviceId = L"MFG";
        p.port = L"USB002";
        p.controlCode = 0x220038;
        p.request = {0xAA, 0xBB};
        p.valueLength = 1;
        p.reference[0] = 0x08;
        p.mask[0] = 0xFF;
        goldens.push_back(g);
    }
    {
        Golden g{"0x10001: cycles, another class, L 4", kMonitorVersionEx,
                 BlockOfPatches(kUsbBlockSizeEx, {{0, "01 00 01 00 00 00 02 00 00 00 04 00"}, // cycle mode
                                                  {44, "03 00 00 00 60 EA 00 00"},           // 3 polls, 60 s
                                                  {52, "64 00 00 00"},                       // 100 ms
                                                  {56, "78 56 34 12 11 11 22 22 01 02 03 04 05 06 07 08"},
                                                  {1104, "01 00 00 00 00 00 00 00"},         // code 1, no request
                                                  {1368, "04 00 00 00 10 20 30 40"},
                                                  {1628, "FF 0F F0 01"}}),
                 {}};
        UsbMonitorParams& p = g.params;
        p.pollsPerCycle = 3;
        p.cycleInterval = 60000;
        p.pollInterval = 100;
        p.interfaceClass = kOtherClass;
        p.controlCode = 1;
        p.valueLength = 4;
        std::copy_n(Bytes{0x10, 0x20, 0x30, 0x40}.begin(), 4, p.reference.begin());
        std::copy_n(Bytes{0xFF, 0x0F, 0xF0, 0x01}.begin(), 4, p.mask.begin());
        goldens.push_back(g);
    }
    FakeDeviceAccess devices;
    UsbFactory factory(devices);
    for (const Golden& g : goldens)
    {
        SCOPED_TRACE(g.what);
        UsbMonitorParams read;
        ASSERT_TRUE(read.Read(g.block.data(), static_cast<ULONG>(g.block.size())));
        const UsbMonitorParams& e = g.params;
        EXPECT_EQ(read.pollsPerCycle, e.pollsPerCycle);
        EXPECT_EQ(read.cycleInterval, e.cycleInterval);
        EXPECT_EQ(read.pollInterval, e.pollInterval);
        EXPECT_TRUE(IsEqualGUID(read.interfaceClass, e.interfaceClass));
        EXPECT_EQ(read.spare1, e.spare1);
        EXPECT_EQ(read.spare2, e.spare2);
        EXPECT_EQ(read.deviceId, e.deviceId);
        EXPECT_EQ(read.port, e.port);
        EXPECT_EQ(read.controlCode, e.controlCode);
        EXPECT_EQ(read.request, e.request);
        EXPECT_EQ(read.valueLength, e.valueLength);
        EXPECT_EQ(read.reference, e.reference);
        EXPECT_EQ(read.mask, e.mask);

        Bytes written(g.block.size(), 0);
        std::copy_n(g.block.begin(), kMonitorHeaderSize, written.begin());
        ASSERT_TRUE(e.Write(written.data(), static_cast<ULONG>(written.size()), g.version));
        EXPECT_EQ(written, g.block);

        com_ptr<CTask> task;
        ASSERT_EQ(CTask::Create(task, factory), S_OK);
        ASSERT_EQ(task->SetMonitor(static_cast<ULONG>(g.block.size()), g.block.data()), S_OK);
        Bytes back(g.block.size());
        ULONG size = static_cast<ULONG>(back.size());
        ASSERT_EQ(task->GetMonitor(size, back.data(), &size), S_OK);
        EXPECT_EQ(back, g.block);
    }

    // Read refuses what the block cannot hold, and changes nothing.
    Bytes shortBlock = goldens[0].block;
    shortBlock.pop_back();
    Bytes longRequest = goldens[0].block;
    WriteU32(longRequest.data(), kOffUsbRequestLength, 257);
    Bytes longValue = goldens[1].block;
    WriteU32(longValue.data(), kUsbCycleAreaSize + kOffUsbValueLength, 257);
    Bytes unterminated = goldens[1].block;
    for (ULONG i = 0; i < kUsbTextUnits; ++i)
        WriteU16(unterminated.data(), kUsbCycleAreaSize + kOffUsbPort + 2 * i, L'x');
    for (const Bytes* bad : {&shortBlock, &longRequest, &longValue, &unterminated})
    {
        UsbMonitorParams params;
        params.port = L"kept";
        EXPECT_FALSE(params.Read(bad->data(), static_cast<ULONG>(bad->size())));
        EXPECT_EQ(params.port, L"kept");
    }
}

// Uses the server's own table instead of UsbFactory. The task gets its block but is not started,
// so no device is looked for.
TEST(UsbMonitorCreation, TheCreationTableMakesTheUsbMonitor)
{
    com_ptr<CTask> task;
    ASSERT_EQ(CTask::Create(task, ServerCreationTable()), S_OK);
    const Bytes block = UsbBlock({});
    ASSERT_EQ(task->SetMonitor(static_cast<ULONG>(block.size()), block.data()), S_OK);
    EXPECT_NE(dynamic_cast<CUSBMonitor*>(task->Monitor()), nullptr);
}

// DeviceInterfaceRecord must judge a broadcast by its own size field: the record has to be of the
// interface type and hold a terminated path within that size. An empty path passes as long as its
// terminator fits.
TEST(DeviceInterfaceRecord, OnlyWholeDeviceInterfaceRecordsPass)
{
    // Bytes ahead of the path, 28. The whole record "ab" thus has 28 + 3 * 2 = 34 bytes, and the
    // one without a terminator 32.
    constexpr size_t kName = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    struct Row
    {
        const char* name;
        DWORD size;
        DWORD type;
        const wchar_t* path; // written without its terminator when terminated is false
        bool terminated;
        bool passes;
    } rows[] = {
        {"whole record", DWORD(kName + 3 * sizeof(wchar_t)), DBT_DEVTYP_DEVICEINTERFACE, L"ab", true, true},
        {"size below the header", 8, DBT_DEVTYP_DEVICEINTERFACE, L"ab", true, false},
        {"size zero", 0, DBT_DEVTYP_DEVICEINTERFACE, L"ab", true, false},
        {"header only", sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_DEVICEINTERFACE, L"", true, false},
        {"no room for a path", DWORD(kName), DBT_DEVTYP_DEVICEINTERFACE, L"", true, false},
        {"path without terminator inside the size", DWORD(kName + 2 * sizeof(wchar_t)), DBT_DEVTYP_DEVICEINTERFACE,
         L"ab", false, false},
        {"empty path", DWORD(kName + sizeof(wchar_t)), DBT_DEVTYP_DEVICEINTERFACE, L"", true, true},
        {"volume record", DWORD(kName + 3 * sizeof(wchar_t)), DBT_DEVTYP_VOLUME, L"ab", true, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Room behind the record, filled with non-zero units, so that a read past the size
        // would find no terminator either.
        std::vector<wchar_t> storage(256, L'z');
        auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
        // Clears the fixed part only and leaves the filler behind it. The class stays null, so a
        // record passes whatever its class.
        std::memset(record, 0, kName);
        record->dbcc_size = row.size;
        record->dbcc_devicetype = row.type;
        const size_t length = std::wcslen(row.path);
        // Copies the path without its terminator. In the row that is not terminated the next unit
        // is still the filler, just past the stated size.
        std::memcpy(record->dbcc_name, row.path, length * sizeof(wchar_t));
        if (row.terminated)
            record->dbcc_name[length] = L'\0';
        EXPECT_EQ(DeviceInterfaceRecord(reinterpret_cast<LPARAM>(record)) != nullptr, row.passes);
    }
    // A message without a record carries 0 and must yield null too.
    EXPECT_EQ(DeviceInterfaceRecord(0), nullptr);
}
} // namespace

namespace
{
// The Win32 side of the seam where Wine has what it needs: SetupAPI answers (with no USB
// printer), a path that does not exist does not open, and notifications are registered for
// this process's window of the class given, once it exists. The window has a class of its
// own, so that nothing takes it for a server's window.
TEST(Win32DeviceAccess, ListsOpensAndRegistersForTheWindowOfItsClass)
{
    constexpr wchar_t kClass[] = L"Kelvo USB Seam Test Window";
    // Takes the class name, not a window. The window is looked up at each registration, which is
    // why this object can be made before the window exists.
    Win32DeviceAccess devices(kClass);
    // Starts with one entry, so an empty list afterwards shows that the call cleared it and did
    // not merely add nothing.
    std::vector<DeviceInterfaceEntry> entries(1);
    EXPECT_TRUE(devices.ListInterfaces(kUsbPrinterInterfaceClass, true, entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(devices.Open(L"\\\\?\\usb#no-such-printer"), nullptr);

    EXPECT_EQ(devices.RegisterNotification(kUsbPrinterInterfaceClass), nullptr) << "no window yet";
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    // A repeated run of this program finds the class from the run before.
    ASSERT_TRUE(::RegisterClassW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
    // Owned by the test and destroyed at its end, so a repeated run starts without a window again.
    unique_hwnd window(::CreateWindowExW(0, kClass, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                         wc.hInstance, nullptr));
    ASSERT_TRUE(window);
    // The same call as before on the same object; the window is the only difference.
    EXPECT_NE(devices.RegisterNotification(kUsbPrinterInterfaceClass), nullptr);
}
} // namespace
