// Starts the socket library for the whole test program, as every user of the SNMP library
// does before its first request (the resolver needs it on Windows).
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>

namespace
{
class SocketEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { ::WSACleanup(); }
};

const auto* const s_environment = ::testing::AddGlobalTestEnvironment(new SocketEnvironment);
} // namespace
#endif
