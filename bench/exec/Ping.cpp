// kelvo_bench_ping EVENT: the started program of the exec benchmark. It signals the named
// event as the first thing it does, so the benchmark sees the moment the program runs.
#include <windows.h>
#include <shellapi.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv || argc < 2)
        return 2;
    HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    if (!event)
        return 1;
    ::SetEvent(event);
    ::CloseHandle(event);
    return 0;
}
