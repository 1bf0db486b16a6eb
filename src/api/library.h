// SPDX-License-Identifier: MIT
// The library's whole process-wide state, and the services it runs on.  One
// instance lives in static storage while the library is loaded (lifecycle.cpp);
// tests make their own on fake services.
#pragma once

#include "commands/command_context.h"
#include "platform/services.h"

namespace torvex {

class Library : public CommandContext {
public:
    explicit Library(const Platform& platform, Storage storage = Storage::unknown);

    // Load: the engine's working buffers.  False when they could not be had; the
    // library stays usable but refuses to exchange.
    bool load();
    // Unload: zlib released, the port closed, the working buffers released.
    void unload();

    Platform platform;
};

}  // namespace torvex
