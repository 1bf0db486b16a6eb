// Included by every file that defines exports: the public declarations, with
// the symbol visibility the build asks for.
#pragma once

#if defined(_WIN32)
#define TORVEX_EXPORT
#else
#define TORVEX_EXPORT __attribute__((visibility("default")))
#endif

#include "torvex.h"
