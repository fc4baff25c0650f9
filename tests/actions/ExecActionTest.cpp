// The exec action: its block, the programs it starts with their environment, command line
// and directory, the launch methods by type word, and launches of several tasks at once.
#include "server/ServerCreationTable.h"
#include "actions/ExecAction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "actions/ExecBlocks.h"
#include "actions/ExecEnvironmentLock.h"
#include "actions/ProcessCount.h"
#include "actions/Recording.h"
#include "common/UniqueResource.h"
#include "engine/Task.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
constexpr ULONG kTaskId = 26;

com_ptr<CTask> MakeTask(ULONG id, const std::vector<BYTE>& block)
{
    com_ptr<CTask> task;
    EXPECT_EQ(CTask::Create(task, ServerCreationTable()), S_OK);
    task->SetId(id);
    EXPECT_EQ(task->SetAction(static_cast<ULONG>(block.size()), block.data()), S_OK);
    return task;
}

std::wstring Lower(std::wstring s)
{
    for (auto& c : s)
        c = static_cast<wchar_t>(::towlower(c));
    return s;
}

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }
} // namespace

TEST(ExecActionBlock, ReadBackNegotiatesTheSizeAndLeavesUnitsBehindTerminators)
{
    const auto block = MakeExecBlock(1, 0x3, L"open", L"C:\\prog.exe", L"-x %u", L"C:\\work");
    com_ptr<CTask> task = MakeTask(kTaskId, block);
    ASSERT_NE(dynamic_cast<CExecAction*>(task->Action()), nullptr);

    std::vector<BYTE> out(kExecBlockSize, 0xCC);
    ULONG size = 0;
    EXPECT_EQ(task->GetAction(kExecBlockSize - 1, out.data(), &size), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, kExecBlockSize);
    ASSERT_EQ(task->GetAction(kExecBlockSize, out.data(), &size), S_OK);
    EXPECT_EQ(size, kExecBlockSize);
    EXPECT_EQ(std::memcmp(out.data(), block.data(), kActionHeaderSize), 0);
    struct Field
    {
        size_t offset;
        size_t units;
        size_t length;
    } fields[] = {{kOffExecOperation, kExecOperationUnits, 4},
                  {kOffExecFile, kExecPathUnits, 11},
                  {kOffExecParameters, kExecPathUnits, 5},
                  {kOffExecDirectory, kExecPathUnits, 7}};
    for (const auto& f : fields)
    {
        const size_t written = 2 * (f.length + 1);
        EXPECT_EQ(std::memcmp(out.data() + f.offset, block.data() + f.offset, written), 0) << f.offset;
        for (size_t i = f.offset + written; i < f.offset + 2 * f.units; ++i)
            ASSERT_EQ(out[i], 0xCC) << "byte " << i << " behind the string at " << f.offset;
    }
}

TEST(ExecActionBlock, MalformedBlocksAreRefusedAndKeepTheStrings)
{
    const auto good = MakeExecBlock(0, 0, L"", L"C:\\first.exe", L"a b", L"C:\\");
    com_ptr<CTask> task = MakeTask(kTaskId, good);

    auto shortBlock = good;
    shortBlock.resize(kExecBlockSize - 1);
    auto otherType = good;
    WriteU16(otherType.data(), kOffType, ACTION_DISPLAY);
    auto badVersion = good;
    WriteU32(badVersion.data(), kOffVersion, 0x10001);
    std::vector<std::vector<BYTE>> refused = {shortBlock, otherType};
    // A field filled to its end without a terminator, for each of the four fields.
    for (auto [offset, units] : {std::pair{kOffExecOperation, kExecOperationUnits},
                                 std::pair{kOffExecFile, kExecPathUnits},
                                 std::pair{kOffExecParameters, kExecPathUnits},
                                 std::pair{kOffExecDirectory, kExecPathUnits}})
    {
        auto unterminated = MakeExecBlock(0, 0, L"", L"C:\\second.exe", L"", L"");
        for (size_t i = 0; i < units; ++i)
            WriteU16(unterminated.data(), offset + 2 * i, L'x');
        refused.push_back(unterminated);
    }
    for (const auto& block : refused)
        EXPECT_EQ(task->SetAction(static_cast<ULONG>(block.size()), block.data()), E_FAIL);
    // The task itself refuses a version other than 0x10000 before the action sees it.
    EXPECT_EQ(task->SetAction(kExecBlockSize, badVersion.data()), E_INVALIDARG);

    std::vector<BYTE> out(kExecBlockSize, 0);
    ULONG size = 0;
    ASSERT_EQ(task->GetAction(kExecBlockSize, out.data(), &size), S_OK);
    EXPECT_EQ(out, good);
}

// Task id 26 and OnData(255): the program sees 1a and ff, no status variable, the block's
// directory and its parameters; afterwards the server's environment holds none of the three,
// not even a variable of the same name that was there before.
TEST(ExecActionLaunch, DataLaunchSetsTaskAndDataVariablesInHexadecimal)
{
    ScratchDir dir;
    const std::wstring out = dir.File(L"data.rec");
    com_ptr<CTask> task = MakeTask(kTaskId, MakeExecBlock(1, 0, L"open", RecorderPath(), out + L" second", dir.Path()));
    ::SetEnvironmentVariableW(L"KelvoTaskID", L"there before");

    EXPECT_EQ(task->OnData(255), S_OK);

    for (const wchar_t* name : {L"KelvoTaskID", L"KelvoDataUL", L"KelvoStatusUL"})
        EXPECT_FALSE(EnvironmentHas(name)) << Narrow(name) << " left in the server's environment";
    const auto r = WaitForRecording(out);
    ASSERT_TRUE(r) << "the program did not run";
    EXPECT_EQ(r->Env(L"KelvoTaskID"), L"1a");
    EXPECT_EQ(r->Env(L"KelvoDataUL"), L"ff");
    EXPECT_FALSE(r->Env(L"KelvoStatusUL"));
    EXPECT_EQ(r->Get(L"arg1"), out);
    EXPECT_EQ(r->Get(L"arg2"), L"second");
    EXPECT_EQ(Lower(r->Get(L"cwd")), Lower(dir.Path()));
}

TEST(ExecActionLaunch, StatusLaunchSetsTaskAndStatusVariables)
{
    ScratchDir dir;
    const std::wstring out = dir.File(L"status.rec");
    com_ptr<CTask> task = MakeTask(kTaskId, MakeExecBlock(1, 0, L"open", RecorderPath(), out, dir.Path()));

    EXPECT_EQ(task->OnStatus(0x20000), S_OK);

    for (const wchar_t* name : {L"KelvoTaskID", L"KelvoDataUL", L"KelvoStatusUL"})
        EXPECT_FALSE(EnvironmentHas(name)) << Narrow(name);
    const auto r = WaitForRecording(out);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Env(L"KelvoTaskID"), L"1a");
    EXPECT_EQ(r->Env(L"KelvoStatusUL"), L"20000");
    EXPECT_FALSE(r->Env(L"KelvoDataUL"));
}

// A client call that fires another exec action while a launch is in progress on the same
// thread (the shell pumps messages there) must not wait for the lock its own thread holds:
// the nested launch runs right after, with its own task id and value.
TEST(ExecActionLaunch, ANestedLaunchOnTheLaunchingThreadRunsAfterTheOneInProgress)
{
    ScratchDir dir;
    const std::wstring inner = dir.File(L"inner.rec");
    com_ptr<CTask> task = MakeTask(kTaskId + 1, MakeExecBlock(1, 0, L"open", RecorderPath(), inner, dir.Path()));

    HRESULT nested = E_PENDING;
    bool ranInside = false;
    unique_handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(done);
    // On a thread of its own, so that a launch waiting for itself fails the test instead of
    // hanging it.
    std::thread launcher([&] {
        EXPECT_TRUE(ExecEnvironmentLock::Run([&] {
            EXPECT_TRUE(ExecEnvironmentLock::HeldByThisThread());
            nested = task->OnData(5);
            ranInside = EnvironmentHas(L"KelvoDataUL");
        }));
        EXPECT_FALSE(ExecEnvironmentLock::HeldByThisThread());
        ::SetEvent(done.get());
    });
    if (::WaitForSingleObject(done.get(), kRecordingTimeoutMs) != WAIT_OBJECT_0)
    {
        launcher.detach();
        FAIL() << "the nested launch waited for the lock its own thread holds";
    }
    launcher.join();
    EXPECT_EQ(nested, S_OK);
    EXPECT_FALSE(ranInside) << "the nested launch ran inside the one in progress";
    const auto r = WaitForRecording(inner);
    ASSERT_TRUE(r) << "the nested launch never ran";
    EXPECT_EQ(r->Env(L"KelvoTaskID"), L"1b");
    EXPECT_EQ(r->Env(L"KelvoDataUL"), L"5");
    EXPECT_FALSE(EnvironmentHas(L"KelvoDataUL"));
}

// The three formatting options (and none), for both entry points.
TEST(ExecActionLaunch, ParametersAreFormattedByTheOptions)
{
    struct Case
    {
        ULONG options;
        bool status;
        ULONG value;
        const wchar_t* format;
        const wchar_t* expected;
    } cases[] = {
        {0x0, false, 255, L"%u-%x-%s", L"%u-%x-%s"},       // passed on unchanged, percent signs included
        {0x10, false, 255, L"%u", L"%u"},                  // other bits are ignored
        {0x1, false, 255, L"%u-%u-%u", L"26-255-0"},       // task id, data, 0
        {0x1, true, 7, L"%u-%u-%u", L"26-0-7"},            // task id, 0, status
        {0x2, false, 255, L"%u-%u-%u", L"255-0-0"},        // data, 0 (no third value)
        {0x2, true, 0x20000, L"%x-%x", L"0-20000"},        // 0, status
        {0x3, false, 255, L"%u-%x-%u", L"26-ff-0"},        // 0x1 wins over 0x2
        {0x1, false, 255, L"%s-%p-%n-%u", L"%s-%p-%n-26"}, // pointer conversions stay text
    };
    ScratchDir dir;
    int n = 0;
    for (const auto& c : cases)
    {
        const std::wstring out = dir.File(L"case" + std::to_wstring(n++) + L".rec");
        com_ptr<CTask> task =
            MakeTask(kTaskId, MakeExecBlock(1, c.options, L"", RecorderPath(), out + L" " + c.format, dir.Path()));
        EXPECT_EQ(c.status ? task->OnStatus(c.value) : task->OnData(c.value), S_OK);
        const auto r = WaitForRecording(out);
        ASSERT_TRUE(r) << Narrow(c.format);
        EXPECT_EQ(r->Get(L"arg2"), c.expected) << "options " << c.options << " format " << Narrow(c.format);
    }
}

// Subtype 0 goes through the shared shell open with verb "open": the operation field plays no
// part. Any other subtype uses the operation as verb; an empty one leaves it to the shell.
TEST(ExecActionLaunch, LaunchMethodFollowsTheTypeWord)
{
    ScratchDir dir;
    struct Case
    {
        USHORT subtype;
        const wchar_t* operation;
    } cases[] = {{0, L"no-such-verb"}, {0, L""}, {1, L""}, {7, L"open"}};
    int n = 0;
    for (const auto& c : cases)
    {
        const std::wstring out = dir.File(L"method" + std::to_wstring(n++) + L".rec");
        com_ptr<CTask> task = MakeTask(kTaskId, MakeExecBlock(c.subtype, 0, c.operation, RecorderPath(), out, dir.Path()));
        EXPECT_EQ(task->OnData(1), S_OK);
        const auto r = WaitForRecording(out);
        ASSERT_TRUE(r) << "subtype " << c.subtype << " verb '" << Narrow(c.operation) << "'";
        EXPECT_EQ(r->Env(L"KelvoDataUL"), L"1");
        EXPECT_EQ(Lower(r->Get(L"cwd")), Lower(dir.Path()));
    }
}

// With file and parameters both empty nothing is started, and the call still succeeds; a
// launch that fails is not noticed either, and the environment is cleaned up after both.
TEST(ExecActionLaunch, NothingToStartAndFailedLaunchesStillSucceed)
{
    ProcessCount processes;
    ASSERT_TRUE(processes.Ok());
    com_ptr<CTask> empty = MakeTask(kTaskId, MakeExecBlock(0, 0, L"open", L"", L"", L""));
    com_ptr<CTask> missing = MakeTask(kTaskId, MakeExecBlock(1, 0, L"open", L"C:\\no\\such\\program.exe", L"", L""));
    const DWORD before = processes.Total();
    EXPECT_EQ(empty->OnData(1), S_OK);
    EXPECT_EQ(empty->OnStatus(1), S_OK);
    EXPECT_EQ(missing->OnData(1), S_OK);
    EXPECT_EQ(processes.Total(), before);
    for (const wchar_t* name : {L"KelvoTaskID", L"KelvoDataUL", L"KelvoStatusUL"})
        EXPECT_FALSE(EnvironmentHas(name)) << Narrow(name);
}

// Several tasks fire at once from several threads: every program sees its own task's id and
// value, of the right kind, and nothing of the others. The file name of each program is made
// by the formatter from the same values, so the two can be compared.
TEST(ExecActionLaunch, ConcurrentLaunchesNeverSeeEachOthersValues)
{
    ScratchDir dir;
    constexpr int kTasks = 5;
    constexpr ULONG kFirings = 3;
    std::vector<com_ptr<CTask>> tasks;
    for (int t = 0; t < kTasks; ++t)
    {
        const bool status = t % 2 == 1;
        const std::wstring name = dir.Path() + (status ? L"\\s%u-%u-%u.rec" : L"\\d%u-%u-%u.rec");
        tasks.push_back(MakeTask(0x100 + t, MakeExecBlock(1, 0x1, L"", RecorderPath(), name, dir.Path())));
    }
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kTasks; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kTasks)
                std::this_thread::yield();
            for (ULONG k = 1; k <= kFirings; ++k)
                (void)(t % 2 == 1 ? tasks[t]->OnStatus(0x30000 + k) : tasks[t]->OnData(k * 16));
        });
    for (auto& th : threads)
        th.join();

    ASSERT_EQ(dir.WaitForRecordings(kTasks * kFirings).size(), static_cast<size_t>(kTasks * kFirings));
    for (const std::wstring& file : dir.Files(L"*.rec"))
    {
        const auto r = ReadRecording(dir.File(file));
        ASSERT_TRUE(r);
        unsigned id = 0, a = 0, b = 0;
        ASSERT_EQ(swscanf(file.c_str() + 1, L"%u-%u-%u.rec", &id, &a, &b), 3) << Narrow(file);
        wchar_t hex[16];
        swprintf(hex, 16, L"%x", id);
        EXPECT_EQ(r->Env(L"KelvoTaskID"), std::wstring(hex)) << Narrow(file);
        if (file[0] == L'd')
        {
            swprintf(hex, 16, L"%x", a);
            EXPECT_EQ(r->Env(L"KelvoDataUL"), std::wstring(hex)) << Narrow(file);
            EXPECT_FALSE(r->Env(L"KelvoStatusUL")) << Narrow(file);
        }
        else
        {
            swprintf(hex, 16, L"%x", b);
            EXPECT_EQ(r->Env(L"KelvoStatusUL"), std::wstring(hex)) << Narrow(file);
            EXPECT_FALSE(r->Env(L"KelvoDataUL")) << Narrow(file);
        }
    }
    for (const wchar_t* name : {L"KelvoTaskID", L"KelvoDataUL", L"KelvoStatusUL"})
        EXPECT_FALSE(EnvironmentHas(name)) << Narrow(name);
}

// A new block that arrives while launches run never mixes into a launch that has begun:
// each program's directory belongs to the same block as its parameters.
TEST(ExecActionLaunch, BlockChangedDuringLaunchesIsTakenWhole)
{
    ScratchDir dirA;
    ScratchDir dirB;
    const auto blockA = MakeExecBlock(1, 0x2, L"", RecorderPath(), dirA.Path() + L"\\a%u.rec", dirA.Path());
    const auto blockB = MakeExecBlock(1, 0x2, L"", RecorderPath(), dirB.Path() + L"\\b%u.rec", dirB.Path());
    com_ptr<CTask> task = MakeTask(kTaskId, blockA);
    constexpr ULONG kLaunches = 8;
    std::atomic<bool> done{false};
    std::thread launcher([&] {
        for (ULONG k = 0; k < kLaunches; ++k)
            (void)task->OnData(k);
        done = true;
    });
    for (int i = 0; !done.load(); ++i)
    {
        const auto& block = i % 2 ? blockA : blockB;
        EXPECT_EQ(task->SetAction(kExecBlockSize, block.data()), S_OK);
        std::this_thread::yield();
    }
    launcher.join();

    // Wait until all launched programs wrote their files, then check every one.
    const ULONGLONG until = ::GetTickCount64() + kRecordingTimeoutMs;
    while (dirA.Files(L"*.rec").size() + dirB.Files(L"*.rec").size() < kLaunches && ::GetTickCount64() < until)
        ::Sleep(10);
    EXPECT_EQ(dirA.Files(L"*.rec").size() + dirB.Files(L"*.rec").size(), kLaunches);
    for (const auto* dir : {&dirA, &dirB})
        for (const auto& file : dir->Files(L"*.rec"))
        {
            const auto r = ReadRecording(dir->File(file));
            ASSERT_TRUE(r);
            EXPECT_EQ(Lower(r->Get(L"cwd")), Lower(dir->Path())) << Narrow(file);
        }
}
