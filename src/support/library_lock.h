// SPDX-License-Identifier: MIT
// The library lock, recursive, held by every export for its whole run and left
// on every way out.  The exports share the port, the working buffers, the
// session ring and the last-error record, so two threads must never interleave
// inside one of them.
#pragma once

#include "platform/services.h"

namespace torvex {

class LibraryLock {
public:
    explicit LibraryLock(ProcessServices& process) : process_(process) { process_.lock(); }
    ~LibraryLock() { process_.unlock(); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    ProcessServices& process_;
};

}  // namespace torvex
