// ShellOpenTarget: a program with parameters, and with no program a URL or a document opened
// through the program that the file associations name for its scheme or extension.
//
// The associations are registered for the test in the prefix's classes (a scheme and an
// extension whose names carry the test's process id) and removed afterwards. Their shell
// command lines add a marker argument, so that a program started by the shell's own use of
// the association can be told from one started with the target as its only parameter.
#include "server/ServerCreationTable.h"
#include "actions/ShellOpenTarget.h"

#include <gtest/gtest.h>

#include <string>

#include "actions/ExecBlocks.h"
#include "actions/ProcessCount.h"
#include "actions/Recording.h"
#include "common/UniqueResource.h"
#include "engine/Task.h"

using namespace Kelvo;
using namespace KelvoTest;

namespace
{
bool SetDefaultValue(const std::wstring& path, const wchar_t* name, const std::wstring& value)
{
    unique_hkey key;
    if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS)
        return false;
    return ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::wstring Lower(std::wstring s)
{
    for (auto& c : s)
        c = static_cast<wchar_t>(::towlower(c));
    return s;
}

// Registers, for this process only, a URL scheme and a document extension that open the
// recorder. The classes of the test prefix are machine-wide: its merged view of the classes
// does not include per-user registrations, so the keys go to the classes root itself.
class TestAssociations : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
        m_scheme = L"kelvotest" + pid;
        m_extension = L".kelvodoc" + pid;
        m_progId = L"KelvoTest.Document" + pid;
        const std::wstring command = L"\"" + RecorderPath() + L"\" --by-shell \"%1\"";
        ASSERT_TRUE(SetDefaultValue(m_scheme, nullptr, L"URL:Kelvo test"));
        ASSERT_TRUE(SetDefaultValue(m_scheme, L"URL Protocol", L""));
        ASSERT_TRUE(SetDefaultValue(m_scheme + L"\\shell\\open\\command", nullptr, command));
        ASSERT_TRUE(SetDefaultValue(m_extension, nullptr, m_progId));
        ASSERT_TRUE(SetDefaultValue(m_progId + L"\\shell\\open\\command", nullptr, command));
        // A second verb of the document, told apart by its own marker.
        ASSERT_TRUE(SetDefaultValue(m_progId + L"\\shell\\" + kVerb + L"\\command", nullptr,
                                    L"\"" + RecorderPath() + L"\" --by-verb \"%1\""));
    }
    void TearDown() override
    {
        for (const auto& key : {m_scheme, m_extension, m_progId})
            ::RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    }

    // Runs one open and returns what the single started program recorded.
    std::optional<Recording> OpenAndRecord(const wchar_t* file, const std::wstring& target, const wchar_t* directory)
    {
        ScopedEnvironmentVariable out(L"RECORDER_OUT_DIR", m_out.Path());
        ShellOpenTarget(file, target.c_str(), directory);
        const auto recordings = m_out.WaitForRecordings(1);
        if (recordings.size() != 1)
            return std::nullopt;
        return recordings[0];
    }

    static constexpr const wchar_t* kVerb = L"kelvoverb";

    ScratchDir m_out;
    std::wstring m_scheme;
    std::wstring m_extension;
    std::wstring m_progId;
};
} // namespace

TEST_F(TestAssociations, ProgramIsOpenedWithTheTargetAsParametersInTheDirectory)
{
    ScratchDir work;
    const std::wstring out = m_out.File(L"program.rec");
    ShellOpenTarget(RecorderPath().c_str(), (out + L" one two").c_str(), work.Path().c_str());
    const auto r = WaitForRecording(out);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Get(L"argc"), L"4");
    EXPECT_EQ(r->Get(L"arg2"), L"one");
    EXPECT_EQ(r->Get(L"arg3"), L"two");
    EXPECT_EQ(Lower(r->Get(L"cwd")), Lower(work.Path()));
}

// The program registered for the scheme gets the URL as its only parameter.
TEST_F(TestAssociations, UrlOpensTheProgramOfItsScheme)
{
    const std::wstring url = m_scheme + L"://host/path?query=1";
    const auto r = OpenAndRecord(nullptr, url, nullptr);
    ASSERT_TRUE(r) << "no program ran";
    EXPECT_EQ(r->Get(L"argc"), L"2") << "started through the shell's command line: " << r->Get(L"cmdline").size();
    EXPECT_EQ(r->Get(L"arg1"), url);
}

// The part behind the last backslash is cut at the first character that cannot be in a file
// name, and the extension of what is left names the program.
TEST_F(TestAssociations, DocumentOpensTheProgramOfItsExtension)
{
    for (const std::wstring& target : {m_out.Path() + L"\\report" + m_extension,
                                       m_out.Path() + L"\\report" + m_extension + L"?page=2",
                                       m_out.Path() + L"\\report" + m_extension + L"#top"})
    {
        const auto r = OpenAndRecord(L"", target, L"");
        ASSERT_TRUE(r) << "no program ran";
        EXPECT_EQ(r->Get(L"argc"), L"2");
        EXPECT_EQ(r->Get(L"arg1"), target);
        for (const auto& name : m_out.Files(L"*.rec"))
            ::DeleteFileW(m_out.File(name).c_str());
    }
}

// A program path has no viewer of its own: the path itself is opened, with no parameters.
TEST_F(TestAssociations, ProgramPathWithoutViewerIsOpenedItself)
{
    const auto r = OpenAndRecord(nullptr, RecorderPath(), nullptr);
    ASSERT_TRUE(r) << "no program ran";
    EXPECT_EQ(r->Get(L"argc"), L"1");
}

TEST(ShellOpenTarget, NothingToOpenStartsNothing)
{
    ProcessCount processes;
    ASSERT_TRUE(processes.Ok());
    const DWORD before = processes.Total();
    ShellOpenTarget(nullptr, nullptr, nullptr);
    ShellOpenTarget(L"", L"", L"C:\\");
    EXPECT_EQ(processes.Total(), before);
    // The count does move when something is started, so the comparison above can fail.
    ScratchDir dir;
    ShellOpenTarget(RecorderPath().c_str(), dir.File(L"x.rec").c_str(), nullptr);
    EXPECT_GT(processes.Total(), before);
    EXPECT_TRUE(WaitForRecording(dir.File(L"x.rec")));
}

// The exec action of subtype 0 with an empty file and a URL as parameters: the operation is
// ignored and the scheme's program starts with the URL, seeing the task's variables.
TEST_F(TestAssociations, ExecActionOpensUrlThroughTheAssociation)
{
    com_ptr<CTask> task;
    ASSERT_EQ(CTask::Create(task, ServerCreationTable()), S_OK);
    task->SetId(0x2a);
    const std::wstring url = m_scheme + L":message/%u";
    const auto block = MakeExecBlock(0, 0x2, L"no-such-verb", L"", url, L"");
    ASSERT_EQ(task->SetAction(kExecBlockSize, block.data()), S_OK);
    ScopedEnvironmentVariable out(L"RECORDER_OUT_DIR", m_out.Path());
    EXPECT_EQ(task->OnData(0x400), S_OK);
    const auto recordings = m_out.WaitForRecordings(1);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].Get(L"argc"), L"2");
    EXPECT_EQ(recordings[0].Get(L"arg1"), m_scheme + L":message/1024");
    EXPECT_EQ(recordings[0].Env(L"KelvoTaskID"), L"2a");
    EXPECT_EQ(recordings[0].Env(L"KelvoDataUL"), L"400");
}

// The exec action's type word picks the launch: subtype 0 opens the file through the shared
// shell open (verb "open", whatever the operation says); any other subtype hands the
// operation to the shell as the verb, an empty one leaving the choice to the shell.
TEST_F(TestAssociations, ExecActionUsesTheOperationAsVerbOnlyForOtherSubtypes)
{
    ScratchDir docs;
    const std::wstring document = docs.File(L"report" + m_extension);
    unique_file file(::CreateFileW(document.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file);
    file.reset();
    const struct
    {
        USHORT subtype;
        const wchar_t* operation;
        const wchar_t* marker;
    } cases[] = {
        {0, kVerb, L"--by-shell"},
        {1, kVerb, L"--by-verb"},
        {7, L"open", L"--by-shell"},
        {1, L"", L"--by-shell"},
    };
    ScopedEnvironmentVariable out(L"RECORDER_OUT_DIR", m_out.Path());
    for (const auto& c : cases)
    {
        com_ptr<CTask> task;
        ASSERT_EQ(CTask::Create(task, ServerCreationTable()), S_OK);
        task->SetId(0x2b);
        const auto block = MakeExecBlock(c.subtype, 0, c.operation, document, L"", L"");
        ASSERT_EQ(task->SetAction(kExecBlockSize, block.data()), S_OK);
        EXPECT_EQ(task->OnData(1), S_OK);
        const auto recordings = m_out.WaitForRecordings(1);
        ASSERT_EQ(recordings.size(), 1u) << "subtype " << c.subtype;
        EXPECT_EQ(recordings[0].Get(L"arg1"), c.marker) << "subtype " << c.subtype;
        EXPECT_EQ(Lower(recordings[0].Get(L"arg2")), Lower(document)) << "subtype " << c.subtype;
        for (const auto& name : m_out.Files(L"*.rec"))
            ::DeleteFileW(m_out.File(name).c_str());
    }
}
