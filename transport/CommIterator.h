// CommIterator: the list of transports one manager operation works through, IP first, then
// IPX. It owns the transports: destroying it closes every socket they opened.
#pragma once

#include "snmp/SnmpExport.h"
#include "transport/CommInterface.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API CommIterator
{
  public:
    CommIterator() noexcept = default;
    CommIterator(const CommIterator&) = delete;
    CommIterator& operator=(const CommIterator&) = delete;
    virtual ~CommIterator();

    // On an empty list: an IPInterface as head and current, an IPXInterface after it.
    // Otherwise nothing.
    void createInterfaces();
    // Current becomes head; returns it.
    CommInterface* getFirstInterface() noexcept;
    // Current becomes its next; returns it (null after the last).
    CommInterface* getNextInterface() noexcept;
    // Appends a transport the caller made (a test's, over memory); the list owns it. With a
    // transport already in the list, createInterfaces adds nothing.
    void adoptInterface(CommInterface* transport) noexcept
    {
        if (!transport)
            return;
        if (!m_head)
        {
            m_head = transport;
            m_current = transport;
            return;
        }
        CommInterface* last = m_head;
        while (last->getNext())
            last = last->getNext();
        last->setNext(transport);
    }
    // Destroys every transport of the list.
    void deleteInterfaces() noexcept;

  private:
    CommInterface* m_head = nullptr;
    CommInterface* m_current = nullptr;
};
} // namespace Kelvo::Snmp
