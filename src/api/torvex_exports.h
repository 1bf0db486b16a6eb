// SPDX-License-Identifier: MIT
// Included by every file that defines exports.  The build sets TORVEX_EXPORT to
// the symbol visibility attribute where the toolchain needs one (the Windows
// export list comes from include/torvex.def instead).
#pragma once

#include "torvex.h"
