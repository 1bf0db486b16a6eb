// SPDX-License-Identifier: MIT
// The services of the platform this build is for: the backend files the build
// chose (src/platform/posix or src/platform/win32).  They are made on first use
// and live until the process ends or the library is unmapped, so they exist
// before the library is loaded on them and outlive its unload.
#pragma once

#include "platform/services.h"

namespace torvex {

const Platform& native_platform();

}  // namespace torvex
