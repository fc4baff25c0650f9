// The creation table of the server process: the classes of every monitor and action, wired
// to the server window's message table and to the global task manager for task lookups. The
// server hands it to the global task manager and to every machine view it makes.
#pragma once

namespace Kelvo
{
class TaskObjectFactory;

// Lives as long as the process, like the message table it names.
[[nodiscard]] const TaskObjectFactory& ServerCreationTable() noexcept;
} // namespace Kelvo
