// CCustomAction: creation of the client's action component and the forwarding of the task's
// events to it.
#include "actions/CustomAction.h"

#include <objbase.h>

#include "engine/Blocks.h"
#include "engine/ComponentLink.h"
#include "engine/Task.h"

namespace Kelvo
{
CCustomAction::CCustomAction(CTask* task) noexcept : CAction(task) {}

CCustomAction::~CCustomAction()
{
    m_component.Drop();
}

bool CCustomAction::Initialize() noexcept
{
    com_ptr<IKelvoCustomAction> component = m_component.ForThread();
    CTask* task = Task();
    if (!component || !task)
        return false;
    com_ptr<IUnknown> unknown;
    if (FAILED(task->QueryInterface(IID_IUnknown, unknown.put_void())))
        return false;
    if (SUCCEEDED(ComponentLink::Call([&]() noexcept { return component->Initialize(unknown.get()); })))
        return true;
    // Without a working component every later event fails at once. Its Terminate lets go of
    // the task it may have kept, which would otherwise keep the failed task (and its module
    // lock) alive.
    component.reset();
    m_component.Terminate();
    return false;
}

bool CCustomAction::Terminate() noexcept
{
    m_component.Terminate();
    return true;
}

bool CCustomAction::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    return m_component.ReadBlock(pBlock, pnSize, kCustomActionMinBlockSize);
}

bool CCustomAction::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    if (!pBlock || nSize < kCustomActionMinBlockSize || ReadU16(pBlock, kOffType) != ACTION_CUSTOM ||
        (ReadU32(pBlock, kOffVersion) >> 16) != 1)
        return false;
    // The base takes the header (and knows only version 0x10000, as the task does).
    if (!CAction::SetBlock(pBlock, nSize))
        return false;
    const GUID classId = ReadGuid(pBlock, kOffCustomActionClassId);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_classId = classId;
    }
    com_ptr<IKelvoCustomAction> component;
    if (::IsEqualGUID(classId, GUID_NULL))
        return false;
    // A task that only checks that its blocks load back makes no component: the rest of the
    // block is the component's, and the live component holds it already.
    if (CTask* task = Task(); task && task->IsProbe())
        return true;
    if (!m_component.Obtain(classId, component))
        return false;
    return m_component.Check(ComponentLink::Call(
        [&]() noexcept { return component->SetBlock(nSize, static_cast<const BYTE*>(pBlock)); }));
}

bool CCustomAction::OnData(ULONG ulData) noexcept
{
    return Forward(Event::Data, ulData);
}

bool CCustomAction::OnStatus(ULONG ulStatus) noexcept
{
    return Forward(Event::Status, ulStatus);
}

bool CCustomAction::Forward(Event kind, ULONG value) noexcept
{
    const DWORD cookie = m_component.Cookie();
    if (!cookie)
        return false;
    // Declared first, so that the component is released before the apartment ends.
    unique_couninitialize com(COINIT_APARTMENTTHREADED);
    com_ptr<IKelvoCustomAction> component;
    if (FAILED(ComponentLink::Get(cookie, IID_IKelvoCustomAction, component.put_void())))
        return false;
    const HRESULT hr = ComponentLink::Call(
        [&]() noexcept { return kind == Event::Data ? component->OnData(value) : component->OnStatus(value); });
    component.reset();
    return m_component.Check(hr);
}

bool CCustomAction::GetClassGuid(GUID* pGuid) const noexcept
{
    if (!pGuid)
        return false;
    // A GUID is 16 bytes, so an unguarded copy could mix two ids.
    std::lock_guard<std::mutex> guard(m_lock);
    *pGuid = m_classId;
    return true;
}

bool CCustomAction::SetClassGuid(const GUID& guid) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Changes only the stored id: no component is created or replaced, and the next accepted block
    // overwrites it.
    m_classId = guid;
    return true;
}
} // namespace Kelvo
