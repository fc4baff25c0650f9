// TrapWatch: kelvoctl's /Traps command. It registers with the trap server under a name of
// its own (the library starts the server when it is not running), prints each trap as it
// arrives and unregisters on Ctrl+C or at the end of the given time. Its arguments are read
// here, apart from kelvoctl's option table: /Traps [/Seconds N].
#pragma once

#include <string>
#include <vector>

namespace KelvoCtl
{
class TrapWatch
{
  public:
    // True when args (without the program name) ask for /Traps.
    static bool IsTrapsCommand(const std::vector<std::wstring>& args);
    // Runs the command; the process exit code (0 done, 1 usage, 2 failed).
    static int Run(const std::vector<std::wstring>& args);
    // The lines of one trap as printed (exposed for the tests of the layout).
    static std::string FormatOctets(const unsigned char* bytes, std::size_t count);
};
} // namespace KelvoCtl
