// SPDX-License-Identifier: MIT
// Getting a saved file onto the disk: its bytes, then the folder entry that a
// rename changed.  One small file per platform.
#pragma once

#include <cstdio>
#include <string>

namespace torvex::sim {

// Flushes f and has the system write its bytes to the disk; false, with errno
// set, when either fails (a full disk can show only here).
bool sync_file(std::FILE* f);

// Has the system write the folder that holds path to the disk, so that a rename
// into it survives a loss of power; false, with errno set, when that fails.
bool sync_folder_of(const std::string& path);

}  // namespace torvex::sim
