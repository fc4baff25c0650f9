// TaskObjectFactory: the creation table from a block's type code to the monitor or action
// class that interprets it.
//
// A task asks its factory for an object when the first block of a known type code arrives.
// The engine's own table (Default) is the one place where monitor and action classes plug
// in: each class is one line of the table in TaskObjectFactory.cpp. A code that names a type
// whose class is not in the table is refused exactly like an unknown code.
//
// A task may be given another factory (tests use one to supply monitors and actions of
// their own); it must outlive every task that uses it.
#pragma once

#include <windows.h>

#include <memory>

namespace Kelvo
{
class CTask;
class CMonitor;
class CAction;

class TaskObjectFactory
{
  public:
    virtual ~TaskObjectFactory() = default;

    // A new object of the class for the type code, owned by task. E_INVALIDARG when the code
    // has no class, E_OUTOFMEMORY when the object could not be made.
    [[nodiscard]] virtual HRESULT CreateMonitor(USHORT type, CTask* task,
                                                std::unique_ptr<CMonitor>& monitor) const noexcept;
    [[nodiscard]] virtual HRESULT CreateAction(USHORT type, CTask* task,
                                               std::unique_ptr<CAction>& action) const noexcept;

    // The table of the engine's classes.
    [[nodiscard]] static const TaskObjectFactory& Default() noexcept;
};
} // namespace Kelvo
