// kelvo_trace_writer: writes known lines to the debugger output, as the SNMP library and the
// transports do, for the tests of kelvoctl /Trace. Usage: kelvo_trace_writer TAG COUNT
// writes "TAG line 1" to "TAG line COUNT", then "TAG in two pieces" written as two calls.
#include <windows.h>

#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 1;
    const std::string tag = [&] {
        std::string t;
        for (const wchar_t* p = argv[1]; *p; ++p)
            t.push_back(static_cast<char>(*p));
        return t;
    }();
    const int count = _wtoi(argv[2]);
    for (int i = 1; i <= count; ++i)
        ::OutputDebugStringA((tag + " line " + std::to_string(i) + "\n").c_str());
    ::OutputDebugStringA((tag + " in two").c_str());
    ::OutputDebugStringA(" pieces\n");
    return 0;
}
