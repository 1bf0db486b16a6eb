// SPDX-License-Identifier: MIT
#include "file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace torvex::sim {

bool sync_file(std::FILE* f) {
    return std::fflush(f) == 0 && fsync(fileno(f)) == 0;
}

bool sync_folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

}  // namespace torvex::sim
