// Printer: a Target with a printer's name, description and status.
//
// The record belongs to the discovery interface: a caller that found a printer (for example
// through SNMPManager::detectVexoPrinters) keeps what it knows about it here. Nothing in the
// library fills the three fields; they start empty, and the status at -1.
#pragma once

#include "snmp/SnmpExport.h"

#include "snmp/Integer.h"
#include "snmp/OctetString.h"
#include "snmp/Target.h"

namespace Kelvo::Snmp
{
class KELVO_SNMP_API Printer : public Target
{
  public:
    Printer();
    // As Target(address): the initial values, then the address stored by its kind.
    explicit Printer(const NetworkAddress& address);
    // Copies the Target part by Target's copy rules, then the three fields.
    Printer(const Printer& other);
    Printer& operator=(const Printer& other);
    ~Printer() override = default;

    OctetString& getName() noexcept { return m_name; }
    OctetString& getDescription() noexcept { return m_description; }
    Integer& getStatus() noexcept { return m_status; }

    // A printer record is always usable: it may describe a printer that has no address yet.
    int isValid() const noexcept { return 0; }

  private:
    OctetString m_name;
    OctetString m_description;
    Integer m_status;
};
} // namespace Kelvo::Snmp
