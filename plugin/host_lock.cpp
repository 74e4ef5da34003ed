#include "plugin/host_lock.h"

// MinGW's win32 thread model has no std::mutex; a slim reader/writer lock is
// the system's own, needs no initialisation at load time and imports nothing
// beyond kernel32.
#ifdef _WIN32
#include <windows.h>
#else
#include <mutex>
#endif

namespace qorb::detail {
namespace {

#ifdef _WIN32
SRWLOCK gCalls = SRWLOCK_INIT;
void Lock() noexcept { AcquireSRWLockExclusive(&gCalls); }
void Unlock() noexcept { ReleaseSRWLockExclusive(&gCalls); }
#else
constinit std::mutex gCalls;
// pthread_mutex_lock cannot fail on a default mutex that this thread does not
// hold, which the guard's scope ensures; nothing is thrown into the host.
void Lock() noexcept { gCalls.lock(); }
void Unlock() noexcept { gCalls.unlock(); }
#endif

}  // namespace

HostCallLock::HostCallLock() noexcept { Lock(); }
HostCallLock::~HostCallLock() { Unlock(); }

}  // namespace qorb::detail
