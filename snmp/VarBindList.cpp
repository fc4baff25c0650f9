// Checked edits of a binding list.
#include "snmp/VarBindList.h"

#include <utility>

#include "snmp/SnmpResult.h"

namespace Kelvo::Snmp
{
VarBindList& VarBindList::operator=(const VarBindList& other)
{
    if (this != &other)
    {
        // Copy-constructed bindings: a binding's own assignment would keep a value that the
        // source binding does not have.
        std::vector<VarBind> copies(other.m_items);
        // The swap comes after all copying, so an exception while copying leaves the list as it
        // was; the old bindings go with the local vector.
        m_items.swap(copies);
    }
    return *this;
}

int VarBindList::validate(const VarBind* list, int count) noexcept
{
    if (!list || count < 1)
        return Result::InvalidPdu;
    for (int i = 0; i < count; ++i)
    {
        const int rc = list[i].isValid();
        if (rc != Result::Success)
            return rc;
    }
    return Result::Success;
}

int VarBindList::set(std::uint32_t index, const VarBind& binding)
{
    if (index >= m_items.size() || binding.isValid() != Result::Success)
        return Result::InvalidVarBindInPdu;
    // This is VarBind's assignment: a binding without value replaces the name only, and the value
    // already at this index stays.
    m_items[index] = binding;
    return Result::Success;
}

int VarBindList::add(const VarBind& binding)
{
    if (binding.isValid() != Result::Success)
        return Result::InvalidVarBindInPdu;
    m_items.push_back(binding);
    return Result::Success;
}

int VarBindList::add(VarBind&& binding)
{
    if (binding.isValid() != Result::Success)
        return Result::InvalidVarBindInPdu;
    // A rejected binding is left untouched for the caller; an accepted one gives up its value.
    m_items.push_back(std::move(binding));
    return Result::Success;
}

int VarBindList::remove(std::uint32_t index)
{
    if (index >= m_items.size())
        return Result::InvalidVarBindInPdu;
    // Later bindings are moved down one place: removing index 1 of three puts the old index 2
    // there. Pointers obtained from first() or operator[] to that place or beyond no longer refer
    // to the same binding.
    m_items.erase(m_items.begin() + index);
    return Result::Success;
}

int VarBindList::assign(const VarBind* list, int count)
{
    if (validate(list, count) != Result::Success)
        return Result::InvalidVarBindInPdu;
    // Copies are complete before the swap, so list may point into this very list.
    std::vector<VarBind> copies(list, list + count);
    m_items.swap(copies);
    return Result::Success;
}
} // namespace Kelvo::Snmp
