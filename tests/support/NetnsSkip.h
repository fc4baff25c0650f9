// Whether a test runs inside the network namespaces that tests/transport/run-netns.sh makes,
// and the skip that says why not. Portable: the native network tests include it too.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace KelvoTest
{
// The variable's value, or nullptr when it is unset or empty.
inline const char* NetnsEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Empty inside the namespaces; otherwise why the test cannot run here. withWorkDir: the test
// also needs the run's work directory (the agent's value files).
inline std::string WhyOutsideNetns(bool withWorkDir = false)
{
    if (const char* why = NetnsEnv("KELVO_NETNS_UNAVAILABLE"))
        return std::string("no network namespace: ") + why;
    if (!NetnsEnv("KELVO_NETNS") || (withWorkDir && !NetnsEnv("KELVO_NETNS_DIR")))
        return "runs only inside the namespaces of tests/transport/run-netns.sh";
    return {};
}

inline bool InNetns(bool withWorkDir = false)
{
    return WhyOutsideNetns(withWorkDir).empty();
}
} // namespace KelvoTest

// Skips the test outside the namespaces, saying why.
#define KELVO_REQUIRE_NETNS_IMPL(withWorkDir)                                                                    \
    do                                                                                                           \
    {                                                                                                            \
        const std::string kelvoWhyOutsideNetns = ::KelvoTest::WhyOutsideNetns(withWorkDir);                      \
        if (!kelvoWhyOutsideNetns.empty())                                                                       \
            GTEST_SKIP() << kelvoWhyOutsideNetns;                                                                \
    } while (0)
#define KELVO_REQUIRE_NETNS() KELVO_REQUIRE_NETNS_IMPL(false)
// The same, for tests that also read or write the run's work directory.
#define KELVO_REQUIRE_NETNS_DIR() KELVO_REQUIRE_NETNS_IMPL(true)
