// The one lock of the plug-in. The host promises never to run two table
// functions at once, and they all share one analysis context; a host that
// breaks the promise (two chart windows computed on two threads) would
// corrupt that context and crash. Every host entry holds this lock for its
// call, so such a host gets each call whole, one after another, instead.
// Uncontended it costs a pair of atomic operations per call.
#pragma once

namespace qorb::detail {

class HostCallLock {
public:
    HostCallLock() noexcept;
    ~HostCallLock();
    HostCallLock(const HostCallLock&) = delete;
    HostCallLock& operator=(const HostCallLock&) = delete;
};

}  // namespace qorb::detail
