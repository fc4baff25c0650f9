// CreationTable: the table from a block's type code to the monitor or action class that
// interprets it, with what those classes need from the layers above them.
//
// It sits above actions/ and monitors/ and below the task manager: the server makes one and
// hands it to its task managers, which hand it to every task they create. Plugging in a class
// is one line of its table in CreationTable.cpp; a code without a line is refused like an
// unknown code. Services that a class needs from the server (the window's message table, the
// task lookup) are given to the table once and passed to each object it makes.
#pragma once

#include "engine/TaskObjectFactory.h"

namespace Kelvo
{
class IDeviceAccess;
class IMessageTable;
class ITaskDirectory;
class SpoolPipeServer;
class TrayManager;

class CreationTable final : public TaskObjectFactory
{
  public:
    // What the classes of the table use; all must outlive the table.
    struct Services
    {
        IMessageTable& messages;    // the server window's message table (message monitor)
        const ITaskDirectory& tasks; // the tasks of the server (task merge monitor)
        IDeviceAccess& devices;      // attached devices and their notifications (USB monitor)
        TrayManager& tray;           // the notification area's icons (tray monitor, display action)
        SpoolPipeServer& spool;      // the print spooler and the session's provider pipe (spool monitor)
    };

    explicit CreationTable(const Services& services) noexcept : m_services(services) {}

    [[nodiscard]] HRESULT CreateMonitor(USHORT type, CTask* task,
                                        std::unique_ptr<CMonitor>& monitor) const noexcept override;
    [[nodiscard]] HRESULT CreateAction(USHORT type, CTask* task,
                                       std::unique_ptr<CAction>& action) const noexcept override;

  private:
    Services m_services;
};
} // namespace Kelvo
