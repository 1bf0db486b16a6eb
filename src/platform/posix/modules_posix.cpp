// SPDX-License-Identifier: MIT
// zlib on POSIX: the system's libz.so.1, whose entry points are cdecl.
#include <dlfcn.h>

#include "platform/posix/posix_platform.h"

namespace torvex {

// A bare soname goes through the dynamic linker's own search (LD_LIBRARY_PATH, its
// cache, the system folders); the current directory is not part of it.
void* PosixModuleLoader::load_zlib() { return dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL); }

void* PosixModuleLoader::find_symbol(void* module, const char* name) { return dlsym(module, name); }

void PosixModuleLoader::release(void* module) { dlclose(module); }

}  // namespace torvex
