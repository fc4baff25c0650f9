// kelvo_road_demo: a small client for showing the message road by hand.
//
//   kelvo_road_demo create MESSAGE-NAME PROGRAM PARAMETERS
//       creates a task (not saved) whose message monitor watches the named window message and
//       whose exec action starts PROGRAM; PARAMETERS is a format string applied to the task
//       id, the message number and 0. Prints the task id.
//   kelvo_road_demo delete TASK-ID
//
// The server is activated through COM like any client does it; exit code 0 on success.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "KelvoSrv.h"
#include "actions/ExecBlocks.h"
#include "common/UniqueResource.h"
#include "monitors/MsgBlocks.h"

using namespace KelvoTest;

int wmain(int argc, wchar_t** argv)
{
    Kelvo::unique_couninitialize com(COINIT_APARTMENTTHREADED);
    if (FAILED(com.hr()) || argc < 3)
    {
        std::fprintf(stderr, "usage: kelvo_road_demo create NAME PROGRAM PARAMETERS | delete ID\n");
        return 2;
    }
    Kelvo::com_ptr<IKelvoTaskManager> tasks;
    HRESULT hr = ::CoCreateInstance(CLSID_KelvoServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelvoTaskManager,
                                    tasks.put_void());
    if (FAILED(hr))
    {
        std::fprintf(stderr, "kelvo_road_demo: the server could not be activated (0x%08lX)\n", hr);
        return 1;
    }
    if (std::wcscmp(argv[1], L"create") == 0 && argc == 5)
    {
        const auto monitor = MakeMsgBlock(0, 0, 0, {}, argv[2]);
        const auto action = MakeExecBlock(1, 0x1, L"open", argv[3], argv[4], L"");
        ULONG id = 0;
        hr = tasks->CreateTask(TF_NOSAVE, static_cast<ULONG>(monitor.size()), monitor.data(),
                               static_cast<ULONG>(action.size()), action.data(), &id);
        if (FAILED(hr))
        {
            std::fprintf(stderr, "kelvo_road_demo: CreateTask failed (0x%08lX)\n", hr);
            return 1;
        }
        std::printf("%lu\n", id);
        return 0;
    }
    if (std::wcscmp(argv[1], L"delete") == 0)
    {
        hr = tasks->DeleteTask(std::wcstoul(argv[2], nullptr, 0));
        if (FAILED(hr))
        {
            std::fprintf(stderr, "kelvo_road_demo: DeleteTask failed (0x%08lX)\n", hr);
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: kelvo_road_demo create NAME PROGRAM PARAMETERS | delete ID\n");
    return 2;
}
