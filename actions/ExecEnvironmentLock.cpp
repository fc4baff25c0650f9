// The process-wide lock around the environment changes of exec actions.
#include "actions/ExecEnvironmentLock.h"

namespace Kelvo
{
SRWLOCK ExecEnvironmentLock::s_lock = SRWLOCK_INIT;

ExecEnvironmentLock::ExecEnvironmentLock() noexcept { ::AcquireSRWLockExclusive(&s_lock); }

ExecEnvironmentLock::~ExecEnvironmentLock() { ::ReleaseSRWLockExclusive(&s_lock); }
} // namespace Kelvo
