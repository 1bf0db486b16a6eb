// SPDX-License-Identifier: MIT
#include "file_sync.h"

#include <io.h>

namespace torvex::sim {

bool sync_file(std::FILE* f) {
    return std::fflush(f) == 0 && _commit(_fileno(f)) == 0;
}

// NTFS journals its folder entries; a rename there needs no sync of its own.
bool sync_folder_of(const std::string&) { return true; }

}  // namespace torvex::sim
