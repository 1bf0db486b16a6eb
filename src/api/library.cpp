// SPDX-License-Identifier: MIT
#include "api/library.h"

namespace torvex {

Library::Library(const Platform& p, Storage storage)
    : CommandContext(p, storage), platform(p) {}

bool Library::load() { return engine.allocate_buffers(); }

// The port is closed only if it holds a handle, and the engine's buffers go after the link is
// closed.
void Library::unload() {
    zlib.release();
    if (platform.port->has_handle()) link.close();
    engine.release_buffers();
}

}  // namespace torvex
