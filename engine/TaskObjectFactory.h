// TaskObjectFactory: how a task gets the monitor or action class that interprets a block's
// type code.
//
// A task asks its factory for an object when the first block of a known type code arrives.
// The server's factory is the creation table (creation/CreationTable.h), the one place where
// monitor and action classes plug in; tests supply factories of their own. A factory must
// outlive every task that uses it.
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
                                                std::unique_ptr<CMonitor>& monitor) const noexcept = 0;
    [[nodiscard]] virtual HRESULT CreateAction(USHORT type, CTask* task,
                                               std::unique_ptr<CAction>& action) const noexcept = 0;
};
} // namespace Kelvo
