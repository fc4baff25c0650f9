// kelvo_screenshot: saves what its desktop shows as a 24-bit BMP file, for the pictures of the
// documentation. With --open-menu it first opens the popup menu of the server's tray icon,
// walks into the menu's first submenu, takes the picture and closes the menu again.
//
//   kelvo_screenshot OUT.bmp
//   kelvo_screenshot --open-menu ICONID OUT.bmp
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace
{
constexpr UINT kTrayCallback = WM_USER + 1;

bool SaveScreen(const wchar_t* path)
{
    const int width = ::GetSystemMetrics(SM_CXSCREEN);
    const int height = ::GetSystemMetrics(SM_CYSCREEN);
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    ::SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    std::vector<BYTE> pixels(static_cast<size_t>(stride) * height);
    const int lines = ::GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                                  DIB_RGB_COLORS);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    if (lines != height)
        return false;

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = _wfopen(path, L"wb");
    if (!out)
        return false;
    const bool ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&info, sizeof info, 1, out) == 1 &&
                    std::fwrite(pixels.data(), pixels.size(), 1, out) == 1;
    return std::fclose(out) == 0 && ok;
}

HWND WaitForWindow(const wchar_t* className, DWORD timeoutMs)
{
    for (DWORD waited = 0; waited < timeoutMs; waited += 50)
    {
        HWND found = ::FindWindowW(className, nullptr);
        if (found && ::IsWindowVisible(found))
            return found;
        ::Sleep(50);
    }
    return nullptr;
}

void Key(HWND menu, UINT key)
{
    ::PostMessageW(menu, WM_KEYDOWN, key, 0);
    ::PostMessageW(menu, WM_KEYUP, key, 0);
    ::Sleep(400);
}

// Opens the icon's menu (as a right click would) and its first submenu; the menu window.
HWND OpenMenu(ULONG iconId)
{
    HWND tray = ::FindWindowExW(HWND_MESSAGE, nullptr, L"Kelvo Tray Window", nullptr);
    if (!tray)
        return nullptr;
    // The menu opens at the pointer: put it above the notification area.
    ::SetCursorPos(::GetSystemMetrics(SM_CXSCREEN) - 260, ::GetSystemMetrics(SM_CYSCREEN) - 200);
    ::PostMessageW(tray, kTrayCallback, iconId, WM_RBUTTONUP);
    HWND menu = WaitForWindow(L"#32768", 10000);
    if (!menu)
        return nullptr;
    Key(menu, VK_DOWN);
    Key(menu, VK_RIGHT);
    ::Sleep(600);
    return menu;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 2)
        return SaveScreen(argv[1]) ? 0 : 1;
    if (argc == 4 && std::wcscmp(argv[1], L"--open-menu") == 0)
    {
        HWND menu = OpenMenu(std::wcstoul(argv[2], nullptr, 0));
        if (!menu)
        {
            std::fwprintf(stderr, L"kelvo_screenshot: the tray icon's menu did not open\n");
            return 1;
        }
        const bool saved = SaveScreen(argv[3]);
        // Close the submenu and the menu.
        for (int i = 0; i < 3; ++i)
            if (HWND open = ::FindWindowW(L"#32768", nullptr))
                Key(open, VK_ESCAPE);
        return saved ? 0 : 1;
    }
    std::fwprintf(stderr, L"usage: kelvo_screenshot OUT.bmp | kelvo_screenshot --open-menu ICONID OUT.bmp\n");
    return 2;
}
