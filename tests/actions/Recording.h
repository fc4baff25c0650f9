// Test helpers around kelvo_recorder: where the program is, a scratch directory for its
// files, and reading back what it recorded. Waits are bounded and generous: a started
// program under Wine may take a while on a loaded machine.
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace KelvoTest
{
inline constexpr DWORD kRecordingTimeoutMs = 60000;

// A built program's path in Windows form. The build passes host paths; Wine shows the host's
// root as drive Z:.
inline std::wstring WindowsPathOf(const char* host)
{
    std::wstring path = L"Z:";
    for (; *host; ++host)
        path.push_back(*host == '/' ? L'\\' : static_cast<wchar_t>(*host));
    return path;
}

#ifdef KELVO_RECORDER_EXE
inline std::wstring RecorderPath() { return WindowsPathOf(KELVO_RECORDER_EXE); }
#endif

// What one run of the recorder saw.
struct Recording
{
    std::map<std::wstring, std::wstring> values;

    [[nodiscard]] bool Has(const std::wstring& key) const { return values.count(key) != 0; }
    [[nodiscard]] std::wstring Get(const std::wstring& key) const
    {
        const auto it = values.find(key);
        return it == values.end() ? std::wstring() : it->second;
    }
    // The environment variable as the program saw it; nullopt when it was not set.
    [[nodiscard]] std::optional<std::wstring> Env(const std::wstring& name) const
    {
        for (const auto& [key, value] : values)
            if (key.size() == name.size() + 4 && key.compare(0, 4, L"env.") == 0 &&
                ::CompareStringOrdinal(key.c_str() + 4, -1, name.c_str(), -1, TRUE) == CSTR_EQUAL)
                return value;
        return std::nullopt;
    }
    [[nodiscard]] std::vector<std::wstring> EnvNames() const
    {
        std::vector<std::wstring> names;
        for (const auto& [key, value] : values)
            if (key.compare(0, 4, L"env.") == 0)
                names.push_back(key.substr(4));
        return names;
    }
};

inline std::optional<Recording> ReadRecording(const std::wstring& path)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got != 0)
        bytes.append(buffer, got);
    ::CloseHandle(file);
    std::wstring text(bytes.size(), L'\0');
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                                        static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(n > 0 ? n : 0));
    Recording r;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring line = text.substr(start, end - start);
        const size_t eq = line.find(L'=');
        // Environment lines are "env.NAME=VALUE"; keep the name up to its own '='.
        if (line.compare(0, 4, L"env.") == 0)
        {
            const size_t eq2 = line.find(L'=', 4);
            if (eq2 != std::wstring::npos)
                r.values[line.substr(0, eq2)] = line.substr(eq2 + 1);
        }
        else if (eq != std::wstring::npos)
            r.values[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return r;
}

// Waits until the recorder has written the file.
inline std::optional<Recording> WaitForRecording(const std::wstring& path, DWORD timeoutMs = kRecordingTimeoutMs)
{
    const ULONGLONG until = ::GetTickCount64() + timeoutMs;
    for (;;)
    {
        if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return ReadRecording(path);
        if (::GetTickCount64() >= until)
            return std::nullopt;
        ::Sleep(10);
    }
}

// A directory of its own for one test, removed with its files afterwards.
class ScratchDir
{
  public:
    ScratchDir()
    {
        static LONG s_counter = 0;
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        m_path = std::wstring(temp) + L"kelvo-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(::InterlockedIncrement(&s_counter));
        ::CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~ScratchDir()
    {
        for (const std::wstring& name : Files(L"*"))
            ::DeleteFileW((m_path + L"\\" + name).c_str());
        ::RemoveDirectoryW(m_path.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const std::wstring& Path() const { return m_path; }
    [[nodiscard]] std::wstring File(const std::wstring& name) const { return m_path + L"\\" + name; }

    // Names of the files matching a pattern, sorted.
    [[nodiscard]] std::vector<std::wstring> Files(const std::wstring& pattern) const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data;
        HANDLE find = ::FindFirstFileW((m_path + L"\\" + pattern).c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do
        {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.emplace_back(data.cFileName);
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Waits until count complete recordings (*.rec) are in the directory.
    [[nodiscard]] std::vector<Recording> WaitForRecordings(size_t count, DWORD timeoutMs = kRecordingTimeoutMs) const
    {
        const ULONGLONG until = ::GetTickCount64() + timeoutMs;
        for (;;)
        {
            const auto names = Files(L"*.rec");
            if (names.size() >= count || ::GetTickCount64() >= until)
            {
                std::vector<Recording> out;
                for (const auto& name : names)
                    if (auto r = ReadRecording(File(name)))
                        out.push_back(*r);
                return out;
            }
            ::Sleep(10);
        }
    }

  private:
    std::wstring m_path;
};

// Sets an environment variable of this process for a scope (the recorder's output directory,
// for programs started through associations) and removes it afterwards.
class ScopedEnvironmentVariable
{
  public:
    ScopedEnvironmentVariable(const wchar_t* name, const std::wstring& value) : m_name(name)
    {
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnvironmentVariable() { ::SetEnvironmentVariableW(m_name, nullptr); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  private:
    const wchar_t* m_name;
};

// Whether a variable exists in this process's environment.
inline bool EnvironmentHas(const wchar_t* name)
{
    wchar_t buffer[2];
    ::SetLastError(0);
    return ::GetEnvironmentVariableW(name, buffer, 2) != 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}
} // namespace KelvoTest
