// CInvokeAct: calls the client's callback object for each event of its task.
#include "actions/InvokeAction.h"

#include <objbase.h>

#include "KelvoSrv.h"
#include "common/UniqueResource.h"
#include "engine/Task.h"

namespace Kelvo
{
CInvokeAct::CInvokeAct(CTask* task) noexcept : CAction(task) {}

CInvokeAct::~CInvokeAct() = default;

bool CInvokeAct::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    if (!BlockBufferFits(pBlock, pnSize, kInvokeBlockSize))
        return false;
    std::lock_guard<std::mutex> guard(ParamLock());
    ULONG headerSize = *pnSize;
    if (!CAction::GetBlock(pBlock, &headerSize))
        return false;
    WriteGuid(pBlock, kOffInvokeClassId, m_classId);
    *pnSize = kInvokeBlockSize;
    return true;
}

bool CInvokeAct::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    if (!pBlock || nSize < kInvokeBlockSize || ReadU32(pBlock, kOffTypeWord) != kInvokeTypeWord)
        return false;
    // Header and class id change together, so that an event sees one block or the other.
    std::lock_guard<std::mutex> guard(ParamLock());
    if (!CAction::SetBlock(pBlock, nSize))
        return false;
    m_classId = ReadGuid(pBlock, kOffInvokeClassId);
    return true;
}

bool CInvokeAct::OnData(ULONG ulData) noexcept
{
    return Notify(Notification::Data, ulData);
}

bool CInvokeAct::OnStatus(ULONG ulStatus) noexcept
{
    return Notify(Notification::Status, ulStatus);
}

bool CInvokeAct::GetClassGuid(GUID* pGuid) const noexcept
{
    if (!pGuid)
        return false;
    std::lock_guard<std::mutex> guard(ParamLock());
    *pGuid = m_classId;
    return true;
}

bool CInvokeAct::SetClassGuid(const GUID& guid) noexcept
{
    std::lock_guard<std::mutex> guard(ParamLock());
    m_classId = guid;
    return true;
}

bool CInvokeAct::Notify(Notification kind, ULONG value) noexcept
{
    GUID classId;
    {
        std::lock_guard<std::mutex> guard(ParamLock());
        classId = m_classId;
    }
    if (::IsEqualGUID(classId, GUID_NULL))
        return false;

    CTask* const task = Task();
    const ULONG taskId = task ? task->Id() : 0;
    IKelvoTaskInfo* const info = task ? static_cast<IKelvoTaskInfo*>(task->Info()) : nullptr;

    // A thread that already has a multithreaded apartment keeps it (the initialisation then
    // fails with RPC_E_CHANGED_MODE and is not undone); any other thread gets a
    // single-threaded one for this call. Declared first, so the instance is released before
    // the apartment ends.
    unique_couninitialize com(COINIT_APARTMENTTHREADED);
    com_ptr<IKelvoTaskNotify> notify;
    if (FAILED(::CoCreateInstance(classId, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelvoTaskNotify,
                                  notify.put_void())) ||
        !notify)
        return false;
    const HRESULT hr = kind == Notification::Data ? notify->NotifyData(taskId, value, info)
                                                  : notify->NotifyStatus(taskId, value, info);
    return SUCCEEDED(hr);
}
} // namespace Kelvo
