// What the callback test server and the invoke action tests agree on: the class ids it is
// registered under, its modes, and the record it writes for each call.
//
// Each test process registers the server under class ids of its own, {pid-B7C1-mode-...}, so
// that test programs running side by side never activate the same class. The registration
// names the mode and the record directory on the server's command line:
//   kelvo_notify_server.exe {clsid} ok|fail <directory>
// Every call writes one file "<pid>-<object>-<call>.rec" into the directory before it
// returns, in the key=value form of Recording.h:
//   method      NotifyData or NotifyStatus
//   task, value the arguments, decimal
//   pid, object the server process and the serial number of the object within it
//   call        how many calls this object has had, this one included
//   readTaskId  what the task pointer's IKelvoTaskInfoEx::GetTaskID returned ("none" if null)
//   readData    the task's data read through GetData, in hexadecimal
//   written     the HRESULT of SetData, with which the server appends the low byte of the
//               value to the data it read (hexadecimal)
// In mode "ok" the call then returns S_OK, in mode "fail" E_FAIL.
// Two further modes call back into the server from inside NotifyData, before the record is
// written, as a client that ends its own task from its callback does: "stop" calls Stop on
// the task pointer it is given, "delete" activates the server and deletes the task by id.
// "stop-other" and "delete-other" do the same to another task, whose id (decimal) the test
// writes into the file "target" of the record directory: they activate the server and stop
// the task through GetTaskInfo, or delete it by id.
// The record then also holds
//   reentry     the HRESULT of that call (hexadecimal)
// and the call returns S_OK.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace KelvoNotify
{
enum class Mode : USHORT
{
    Succeed = 1,
    Fail = 2,
    StopTask = 3,
    DeleteTask = 4,
    Hang = 5, // records the call, then keeps the caller waiting for kHangMs
    StopOther = 6,
    DeleteOther = 7,
};
inline constexpr DWORD kHangMs = 20000;

inline CLSID NotifyClassFor(DWORD processId, Mode mode) noexcept
{
    return CLSID{
        processId, 0xb7c1, static_cast<USHORT>(mode), {0x9e, 0x03, 0x4f, 0x61, 0xa2, 0x5d, 0xc8, 0x17}};
}

// Bytes as the record writes them: two upper-case hexadecimal digits each.
inline std::wstring HexBytes(const std::vector<BYTE>& bytes)
{
    std::wstring text;
    for (BYTE b : bytes)
    {
        wchar_t pair[4];
        std::swprintf(pair, 4, L"%02X", b);
        text += pair;
    }
    return text;
}

inline const wchar_t* ModeWord(Mode mode) noexcept
{
    switch (mode)
    {
    case Mode::Fail:
        return L"fail";
    case Mode::StopTask:
        return L"stop";
    case Mode::DeleteTask:
        return L"delete";
    case Mode::Hang:
        return L"hang";
    case Mode::StopOther:
        return L"stop-other";
    case Mode::DeleteOther:
        return L"delete-other";
    default:
        return L"ok";
    }
}

inline Mode ModeOfWord(const wchar_t* word) noexcept
{
    for (Mode mode : {Mode::Fail, Mode::StopTask, Mode::DeleteTask, Mode::Hang, Mode::StopOther, Mode::DeleteOther})
    {
        if (::lstrcmpiW(word, ModeWord(mode)) == 0)
            return mode;
    }
    return Mode::Succeed;
}
} // namespace KelvoNotify
