// SPDX-License-Identifier: MIT
// Load and unload of the library: the one Library instance behind the exports.
#pragma once

#include "api/library.h"

namespace torvex {

// Builds the instance on the platform's services; called by the entry point.
void load_library(const Platform& platform);
// Releases zlib, closes the port, releases the working buffers.
void unload_library();
// The loaded instance, or null outside load and unload.
Library* loaded_library();

}  // namespace torvex
