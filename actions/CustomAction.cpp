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
    com_ptr<IKelvoCustomAction> component = Detach();
}

com_ptr<IKelvoCustomAction> CCustomAction::Detach() noexcept
{
    com_ptr<IKelvoCustomAction> component;
    DWORD cookie = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        component = std::move(m_component);
        cookie = std::exchange(m_cookie, 0);
        m_componentThread = 0;
    }
    ComponentLink::Revoke(cookie);
    return component;
}

com_ptr<IKelvoCustomAction> CCustomAction::ComponentForThread() const noexcept
{
    DWORD cookie = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_component)
            return nullptr;
        if (m_componentThread == ::GetCurrentThreadId())
            return m_component;
        cookie = m_cookie;
    }
    com_ptr<IKelvoCustomAction> component;
    if (FAILED(ComponentLink::Get(cookie, IID_IKelvoCustomAction, component.put_void())))
        component.reset();
    return component;
}

bool CCustomAction::Check(HRESULT hr) noexcept
{
    if (SUCCEEDED(hr))
        return true;
    // Its process is gone: every later call would meet the same failure. Dropped on the
    // creating thread only, where its pointer may be released.
    if (ComponentLink::IsGone(hr))
    {
        bool creatingThread = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            creatingThread = m_componentThread == ::GetCurrentThreadId();
        }
        if (creatingThread)
            com_ptr<IKelvoCustomAction> gone = Detach();
    }
    return false;
}

bool CCustomAction::Initialize() noexcept
{
    com_ptr<IKelvoCustomAction> component = ComponentForThread();
    CTask* task = Task();
    if (!component || !task)
        return false;
    com_ptr<IUnknown> unknown;
    if (FAILED(task->QueryInterface(IID_IUnknown, unknown.put_void())))
        return false;
    if (SUCCEEDED(component->Initialize(unknown.get())))
        return true;
    // Without a working component every later event fails at once.
    component.reset();
    com_ptr<IKelvoCustomAction> released = Detach();
    return false;
}

bool CCustomAction::Terminate() noexcept
{
    bool ownThread = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ownThread = m_componentThread == ::GetCurrentThreadId();
    }
    unique_couninitialize com(COINIT_APARTMENTTHREADED);
    com_ptr<IKelvoCustomAction> forThread;
    if (!ownThread)
        forThread = ComponentForThread();
    com_ptr<IKelvoCustomAction> direct = Detach();
    if (!ownThread && forThread)
        (void)forThread->Terminate();
    else if (direct)
        (void)direct->Terminate();
    forThread.reset();
    direct.reset();
    if (ownThread)
        ::CoFreeUnusedLibraries();
    return true;
}

bool CCustomAction::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    if (!pnSize || *pnSize < kCustomActionMinBlockSize || !pBlock)
        return false;
    com_ptr<IKelvoCustomAction> component = ComponentForThread();
    if (!component)
        return false;
    const ULONG given = *pnSize;
    ULONG reported = 0;
    const HRESULT hr = component->GetBlock(given, static_cast<BYTE*>(pBlock), &reported);
    if (ComponentLink::IsGone(hr))
        (void)Check(hr);
    return ComponentLink::CheckReadSize(hr, given, reported, kCustomActionMinBlockSize, pnSize);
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
    com_ptr<IKelvoCustomAction> component;
    bool registered = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_classId = classId;
        component = m_component;
        registered = m_cookie != 0;
    }
    if (::IsEqualGUID(classId, GUID_NULL))
        return false;
    if (!component)
    {
        if (FAILED(::CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                      IID_IKelvoCustomAction, component.put_void())) ||
            !component)
            return false;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_component)
            component = m_component;
        else
        {
            m_component = component;
            m_componentThread = ::GetCurrentThreadId();
        }
        registered = m_cookie != 0;
    }
    if (!registered)
    {
        const DWORD cookie = ComponentLink::Register(component.get(), IID_IKelvoCustomAction);
        if (!cookie)
            return false;
        DWORD earlier = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            earlier = std::exchange(m_cookie, cookie);
        }
        ComponentLink::Revoke(earlier);
    }
    return Check(component->SetBlock(nSize, static_cast<const BYTE*>(pBlock)));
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
    DWORD cookie = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        cookie = m_cookie;
    }
    if (!cookie)
        return false;
    // Declared first, so that the component is released before the apartment ends.
    unique_couninitialize com(COINIT_APARTMENTTHREADED);
    com_ptr<IKelvoCustomAction> component;
    if (FAILED(ComponentLink::Get(cookie, IID_IKelvoCustomAction, component.put_void())))
        return false;
    const HRESULT hr = kind == Event::Data ? component->OnData(value) : component->OnStatus(value);
    component.reset();
    return Check(hr);
}

bool CCustomAction::GetClassGuid(GUID* pGuid) const noexcept
{
    if (!pGuid)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    *pGuid = m_classId;
    return true;
}

bool CCustomAction::SetClassGuid(const GUID& guid) noexcept
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_classId = guid;
    return true;
}
} // namespace Kelvo
