// kelvo_post: another program that triggers message monitors, the way the product's clients
// do: it posts a window message to the server's hidden window, or broadcasts it to every
// top-level window.
//
//   kelvo_post [--broadcast] MESSAGE [WPARAM [LPARAM]]
//
// MESSAGE is a number (decimal, or hexadecimal with 0x) or the name of a registered window
// message. Exit code 0 when the message was posted, 1 when no server window was found or the
// post failed, 2 for a bad command line.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace
{
bool ParseNumber(const wchar_t* text, unsigned long long& value)
{
    wchar_t* end = nullptr;
    value = std::wcstoull(text, &end, 0);
    return end != text && *end == L'\0';
}
} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv)
        return 2;
    int i = 1;
    bool broadcast = false;
    if (i < argc && std::wcscmp(argv[i], L"--broadcast") == 0)
    {
        broadcast = true;
        ++i;
    }
    if (i >= argc)
        return 2;
    unsigned long long number = 0;
    UINT message = 0;
    if (ParseNumber(argv[i], number))
        message = static_cast<UINT>(number);
    else if (!(message = ::RegisterWindowMessageW(argv[i])))
        return 2;
    ++i;
    unsigned long long wParam = 0;
    unsigned long long lParam = 0;
    if (i < argc && !ParseNumber(argv[i++], wParam))
        return 2;
    if (i < argc && !ParseNumber(argv[i++], lParam))
        return 2;
    ::LocalFree(argv);

    HWND target = HWND_BROADCAST;
    if (!broadcast)
    {
        target = ::FindWindowW(L"Kelvo Server Class", nullptr);
        if (!target)
            return 1;
    }
    return ::PostMessageW(target, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)) ? 0 : 1;
}
