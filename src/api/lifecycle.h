// SPDX-License-Identifier: MIT
// Load and unload of the library: the one Library instance behind the exports.
#pragma once

#include "api/library.h"

namespace torvex {

// Builds the instance on the platform's services; called by the entry point.
void load_library(const Platform& platform);
// Releases zlib, closes the port, releases the working buffers: true.  While a
// call is still inside the library on another thread, which only exit() does
// (it runs the unload with the host's threads still going), it frees nothing,
// so that call goes on on live memory until the process ends: false, and the
// platform's services must stay as well.  Calls that come after either find
// the library unloaded.
bool unload_library();
// The loaded instance, or null outside load and unload.
Library* loaded_library();
// In a child process after fork(), on its one thread: the calls of the parent's
// other threads are not running here, the port is closed (the parent's
// descriptor, and the lock on the device it holds, stay as they are), and the
// session numbers are drawn from a fresh seed, not the parent's sequence.
void start_child_process();

// A call inside the library, from its export's start to its end: library() is
// the loaded instance, or null when there is none or it is being unloaded.
class CallInFlight {
public:
    CallInFlight();
    ~CallInFlight();
    CallInFlight(const CallInFlight&) = delete;
    CallInFlight& operator=(const CallInFlight&) = delete;
    Library* library() const { return library_; }

private:
    Library* library_;
};

}  // namespace torvex
