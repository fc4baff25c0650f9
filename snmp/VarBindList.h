// VarBindList: the owned, ordered list of bindings that both PDU classes hold, with the list
// rule and the checked edits they share. Copies never share a value object.
#pragma once

#include "snmp/SnmpExport.h"

#include <cstdint>
#include <vector>

#include "snmp/VarBind.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API VarBindList
{
  public:
    VarBindList() noexcept = default;
    // A copy holds copies of the bindings, each made by VarBind's copy constructor.
    VarBindList(const VarBindList&) = default;
    VarBindList& operator=(const VarBindList& other);
    VarBindList(VarBindList&&) noexcept = default;
    VarBindList& operator=(VarBindList&&) noexcept = default;

    VarBind* first() noexcept { return m_items.empty() ? nullptr : m_items.data(); }
    const VarBind* first() const noexcept { return m_items.empty() ? nullptr : m_items.data(); }
    int count() const noexcept { return static_cast<int>(m_items.size()); }
    std::size_t size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    VarBind& operator[](std::size_t i) noexcept { return m_items[i]; }
    const VarBind& operator[](std::size_t i) const noexcept { return m_items[i]; }

    // The list rule: -8 for a null list or a count below 1; else the first invalid
    // binding's own code, else 0.
    static int validate(const VarBind* list, int count) noexcept;

    // -9 when the index is not below the count or the binding is invalid; else assigns it.
    int set(std::uint32_t index, const VarBind& binding);
    // -9 for an invalid binding; else appends a copy.
    int add(const VarBind& binding);
    // The same, taking over a binding made for the list (and its value) instead of copying it.
    int add(VarBind&& binding);
    // -9 when the index is not below the count; else removes it, the rest keep their order.
    int remove(std::uint32_t index);
    // -9 when the list fails the list rule; else holds copies of the count bindings.
    int assign(const VarBind* list, int count);

  private:
    std::vector<VarBind> m_items;
};
} // namespace Kelvo::Snmp
