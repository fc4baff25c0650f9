// IPXAddress: an IPX address as 20 hex digits, the 8 of the network number followed by the 12
// of the node address. Rule (code -5). It is no SNMP value type (getDataType -1).
#pragma once

#include "snmp/SnmpExport.h"

#include "snmp/NetworkAddress.h"
#include "snmp/OwnedText.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API IPXAddress : public NetworkAddress
{
  public:
    // Modes of isValidAddress: the whole address, the network number, the node address.
    static constexpr int kWholeAddress = 0;
    static constexpr int kNetworkNumber = 1;
    static constexpr int kNodeAddress = 2;

    IPXAddress() noexcept = default;
    // Call the setter of the same arguments and ignore its result.
    explicit IPXAddress(const char* text) noexcept;
    IPXAddress(const char* network, const char* node) noexcept;
    // Copies the text as it stands; copying an object without value changes nothing.
    IPXAddress(const IPXAddress& other) noexcept;
    IPXAddress& operator=(const IPXAddress& other) noexcept;

    EnumDataType getDataType() const noexcept override { return EnumDataType::None; }
    const char* toString() const noexcept override { return m_value.get(); }
    int isValid() const noexcept override { return isValidAddress(m_value.get(), kWholeAddress); }
    EnumAddressType getAddressType() const noexcept override { return EnumAddressType::IPXAddress; }
    const char* getValue() const noexcept override { return m_value.get(); }
    // The whole address (mode 0).
    [[nodiscard]] int setValue(const char* text) noexcept override;
    // Network number (mode 1) and node address (mode 2), stored network first.
    [[nodiscard]] int setValue(const char* network, const char* node) noexcept;

    // 0, or -5 unless the text has exactly 20, 8 or 12 hex digits (mode 0, 1, 2).
    static int isValidAddress(const char* text, int mode) noexcept;

  private:
    OwnedText m_value;
};
} // namespace Kelvo::Snmp
