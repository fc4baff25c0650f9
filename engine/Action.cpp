// CAction: the ActionBlock header, its properties, and the do-nothing action of type 0.
#include "engine/Action.h"
#include "engine/MonitorProperties.h"

namespace Kelvo
{
CAction::CAction(CTask* task) noexcept : m_task(task) {}

CAction::~CAction() = default;

bool CAction::Initialize() noexcept
{
    return true;
}

bool CAction::Terminate() noexcept
{
    return true;
}

bool CAction::GetBlock(void* pBlock, ULONG* pnSize) noexcept
{
    if (!pnSize)
        return false;
    // A caller can ask for the size first: with *pnSize = 12 it gets 28 and false, and the buffer
    // is not touched.
    if (!pBlock || *pnSize < kActionHeaderSize)
    {
        *pnSize = kActionHeaderSize;
        return false;
    }
    *pnSize = kActionHeaderSize;
    WriteU32(pBlock, kOffVersion, m_version.load());
    WriteU32(pBlock, kOffTypeWord, m_typeWord.load());
    WriteU32(pBlock, kOffOptions, m_options.load());
    WriteGuid(pBlock, kOffComponent, Component());
    return true;
}

bool CAction::SetBlock(const void* pBlock, ULONG nSize) noexcept
{
    // Every check comes before the first store, so a refused block leaves the header as it was.
    // The null and length tests must precede ReadU32, which checks neither.
    if (!pBlock || nSize < kActionHeaderSize || ReadU32(pBlock, kOffVersion) != kActionVersion)
        return false;
    m_version.store(kActionVersion);
    // Bytes 02 00 05 00 at offset 4 give 0x00050002, which Type() reads as 5 and Subtype() as 2.
    m_typeWord.store(ReadU32(pBlock, kOffTypeWord));
    m_options.store(ReadU32(pBlock, kOffOptions));
    SetComponent(ReadGuid(pBlock, kOffComponent));
    return true;
}

bool CAction::OnData(ULONG) noexcept
{
    return true;
}

bool CAction::OnStatus(ULONG) noexcept
{
    return true;
}

bool CAction::GetProperty(ULONG nIndex, ULONG* pValue) noexcept
{
    if (!pValue)
        return false;
    switch (nIndex)
    {
    case kActionPropVersion:
        *pValue = m_version.load();
        return true;
    case kActionPropTypeWord:
        *pValue = m_typeWord.load();
        return true;
    case kActionPropOptions:
        *pValue = m_options.load();
        return true;
    default:
        return false;
    }
}

bool CAction::SetProperty(ULONG nIndex, ULONG nValue) noexcept
{
    switch (nIndex)
    {
    case kActionPropVersion:
        // Actions know one header version; it can only be set on an action that has none yet.
        if (nValue != kActionVersion || nValue <= m_version.load())
            return false;
        m_version.store(nValue);
        return true;
    case kActionPropOptions:
        m_options.store(nValue);
        return true;
    default:
        return false;
    }
}

bool CAction::GetClassGuid(GUID*) const noexcept
{
    return false;
}

bool CAction::SetClassGuid(const GUID&) noexcept
{
    return false;
}

GUID CAction::Component() const noexcept
{
    // A GUID is 16 bytes and not atomic. The copy to return is made before the lock is freed, so
    // it cannot mix two values.
    std::lock_guard<std::mutex> lock(m_componentLock);
    return m_component;
}

void CAction::SetComponent(const GUID& component) noexcept
{
    std::lock_guard<std::mutex> lock(m_componentLock);
    m_component = component;
}
} // namespace Kelvo
