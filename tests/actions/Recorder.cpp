// kelvo_recorder: a program for the tests of started programs. It writes what it was started
// with - its command line, its arguments, its working directory and every environment
// variable whose name begins with "Kelvo" - to a file, one "key=value" line each, in UTF-8.
//
// The file is the first argument that ends in ".rec"; without one (a program started through
// a file association gets only the document or URL) it is a new file in the directory named by
// the variable RECORDER_OUT_DIR. The file appears complete or not at all: it is written under
// a temporary name and then renamed.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace
{
std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool EndsWithRec(const std::wstring& s)
{
    return s.size() > 4 && ::CompareStringOrdinal(s.c_str() + s.size() - 4, 4, L".rec", 4, TRUE) == CSTR_EQUAL;
}
} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    ::LocalFree(argv);

    std::wstring out;
    for (size_t i = 1; i < args.size() && out.empty(); ++i)
        if (EndsWithRec(args[i]))
            out = args[i];
    if (out.empty())
    {
        wchar_t dir[MAX_PATH] = {};
        if (!::GetEnvironmentVariableW(L"RECORDER_OUT_DIR", dir, MAX_PATH))
            return 2;
        out = std::wstring(dir) + L"\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
              std::to_wstring(::GetTickCount64()) + L".rec";
    }

    std::wstring text = L"cmdline=" + std::wstring(::GetCommandLineW()) + L"\n";
    text += L"argc=" + std::to_wstring(args.size()) + L"\n";
    for (size_t i = 1; i < args.size(); ++i)
        text += L"arg" + std::to_wstring(i) + L"=" + args[i] + L"\n";
    wchar_t cwd[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, cwd);
    text += L"cwd=" + std::wstring(cwd) + L"\n";
    if (wchar_t* block = ::GetEnvironmentStringsW())
    {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1)
            if (wcslen(p) >= 5 && ::CompareStringOrdinal(p, 5, L"Kelvo", 5, TRUE) == CSTR_EQUAL)
                text += L"env." + std::wstring(p) + L"\n";
        ::FreeEnvironmentStringsW(block);
    }

    const std::wstring temp = out + L".tmp";
    HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    const std::string bytes = Utf8(text);
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
    if (!ok || !::MoveFileExW(temp.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 4;
    return 0;
}
