// The transport list of one manager operation.
#include "transport/CommIterator.h"

#include <new>

#include "transport/IPInterface.h"
#include "transport/IPXInterface.h"

namespace Kelvo::Snmp
{
CommIterator::~CommIterator()
{
    if (m_head || m_current)
        deleteInterfaces();
}

void CommIterator::createInterfaces()
{
    if (m_head || m_current)
        return;
    auto* ip = new (std::nothrow) IPInterface();
    if (!ip)
        return;
    m_head = ip;
    m_current = ip;
    // Without memory for the second transport the list holds the first alone.
    ip->setNext(new (std::nothrow) IPXInterface());
}

CommInterface* CommIterator::getFirstInterface() noexcept
{
    m_current = m_head;
    return m_current;
}

CommInterface* CommIterator::getNextInterface() noexcept
{
    if (m_current)
        m_current = m_current->getNext();
    return m_current;
}

void CommIterator::deleteInterfaces() noexcept
{
    CommInterface* t = m_head;
    while (t)
    {
        CommInterface* next = t->getNext();
        delete t;
        t = next;
    }
    m_head = nullptr;
    m_current = nullptr;
}
} // namespace Kelvo::Snmp
