// The registration words of the server's command line.
#include "server/CommandLine.h"

#include <gtest/gtest.h>

namespace
{
using Kelvo::ServerCommand;

TEST(CommandLine, RegistrationWordsInTheirOrder)
{
    const struct
    {
        const wchar_t* line;
        ServerCommand expected;
    } cases[] = {
        {L"", ServerCommand::Run},
        {L"-Embedding", ServerCommand::Run}, // the word COM adds when it launches the server
        {L"/RegServer", ServerCommand::RegServer},
        {L"-regserver", ServerCommand::RegServer},
        {L"/UNREGSERVER", ServerCommand::UnregServer},
        {L"/RegServerPerUser", ServerCommand::RegServerPerUser},
        {L"/UnregServerPerUser", ServerCommand::UnregServerPerUser},
        // UnregServer is tested first, whatever the order on the line.
        {L"/UnregServer /RegServer", ServerCommand::UnregServer},
        {L"/RegServer -UnregServer", ServerCommand::UnregServer},
        // RegServer before the per-user words.
        {L"/RegServerPerUser /RegServer", ServerCommand::RegServer},
        {L"/RegServerPerUser\t/UnregServerPerUser", ServerCommand::UnregServerPerUser},
        // Words end at a blank or tab only; a longer word is another word.
        {L"/RegServerX", ServerCommand::Run},
        {L"/Reg Server", ServerCommand::Run},
        {L"RegServer", ServerCommand::Run}, // no leading - or /
        {L"-", ServerCommand::Run},
        // A request for the usage wins over everything else on the line.
        {L"/?", ServerCommand::Help},
        {L"-h", ServerCommand::Help},
        {L"/HELP", ServerCommand::Help},
        {L"--help", ServerCommand::Help},
        {L"/RegServer /?", ServerCommand::Help},
        {L"/Helpful", ServerCommand::Run},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Kelvo::ParseServerCommand(c.line), c.expected) << testing::PrintToString(std::wstring(c.line));
}

TEST(CommandLine, WordsFollowDashOrSlash)
{
    const auto words = Kelvo::CommandLineWords(L"-a /bc\tx -d");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], L"a");
    EXPECT_EQ(words[1], L"bc");
    EXPECT_EQ(words[2], L"d");
    EXPECT_TRUE(Kelvo::HasCommandLineWord(L"/UnregServer /regserver", L"RegServer"));
    EXPECT_FALSE(Kelvo::HasCommandLineWord(L"/RegServerPerUser", L"RegServer"));
}
} // namespace
