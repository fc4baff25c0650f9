// The creation table of the server process: the classes of every monitor and action, wired
// to the server window's message table and to the global task manager for task lookups. The
// server hands it to the global task manager and to every machine view it makes.
#pragma once

namespace Kelvo
{
class TaskObjectFactory;
class TrayManager;
class SpoolPipeServer;

// Lives as long as the process, like the message table it names.
[[nodiscard]] const TaskObjectFactory& ServerCreationTable() noexcept;
} // namespace Kelvo

namespace Kelvo
{
// The process's tray, on the main thread's window; made with the creation table (the first
// call comes from the main thread). Its deletions go to the global task manager.
[[nodiscard]] TrayManager& ServerTray() noexcept;
// The process's spool monitors' server: the Win32 spooler and the provider pipe of this session.
[[nodiscard]] SpoolPipeServer& ServerSpoolPipe() noexcept;
} // namespace Kelvo
