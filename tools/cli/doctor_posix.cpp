// SPDX-License-Identifier: MIT
// The doctor's look at a Linux system: the port's device file, who holds it,
// the group that may open it, the zlib the library loads.
#include "platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "library_file.h"
#include "support/port_name.h"

namespace torvex::cli::platform {

namespace {

std::string process_name(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The process whose flock() holds the file, from /proc/locks:
// "1: FLOCK  ADVISORY  WRITE 4242 00:1a:5 0 EOF" (major:minor in hex, inode).
long flock_holder(const struct stat& st) {
    std::ifstream in("/proc/locks");
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, mode, pid, file;
        words >> number >> kind >> advisory >> mode >> pid >> file;
        if (kind == "FLOCK" && file == wanted) return std::atol(pid.c_str());
    }
    return 0;
}

// Else any process with the device open, from its descriptors (visible for this
// user's own processes, or all for root).
long opener(const std::string& path) {
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    long found = 0;
    const long self = static_cast<long>(getpid());
    while (dirent* entry = readdir(proc)) {
        long pid = std::atol(entry->d_name);
        if (pid <= 0 || pid == self) continue;
        std::string fds = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR* dir = opendir(fds.c_str());
        if (!dir) continue;
        while (dirent* fd = readdir(dir)) {
            char target[PATH_MAX];
            ssize_t n = readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == real) found = pid;
        }
        closedir(dir);
        if (found) break;
    }
    closedir(proc);
    return found;
}

PortCheck held(const std::string& path, const struct stat& st) {
    // The process that took the lock may have passed the descriptor on and ended.
    long pid = flock_holder(st);
    if (pid && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) pid = 0;
    if (!pid) pid = opener(path);
    if (!pid) return {PortCheck::State::kHeld, "is held by another program (the system does not say which)"};
    std::string name = process_name(pid);
    return {PortCheck::State::kHeld, "is held by another program: process " + std::to_string(pid) +
                                         (name.empty() ? "" : " (" + name + ")")};
}

PortCheck denied(const struct stat& st) {
    group* owner = getgrgid(st.st_gid);
    std::string name = owner ? owner->gr_name : std::to_string(st.st_gid);
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
        return {PortCheck::State::kDenied,
                "cannot be opened by this user: the group " + name +
                    " grants it (sudo usermod -aG " + name + " $USER, then log in again)"};
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return {PortCheck::State::kDenied,
            "cannot be opened by this user (mode " + std::string(mode) + ", group " + name + ")"};
}

PortCheck failed(int error) {
    return {PortCheck::State::kFailed, std::string("cannot be opened: ") + std::strerror(error) +
                                           " (" + std::to_string(error) + ")"};
}

}  // namespace

std::string client_file_name() { return "torvex-cli"; }

std::string library_for_client() { return "a " + std::to_string(client_width()) + "-bit libtorvex.so"; }

std::string port_device_path(const std::string& name) {
    const char* dir = std::getenv("TORVEX_DEV_DIR");
    return posix_device_path(dir && *dir ? dir : "/dev", name.c_str());
}

// Opened as the library opens it (no controlling terminal, not blocking on the
// modem lines) and locked the way it locks it, then let go at once.
PortCheck check_port(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PortCheck{PortCheck::State::kMissing, "does not exist"}
                                                   : failed(errno);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM) return denied(st);
        if (error == EBUSY) return held(path, st);
        if (error == ENXIO || error == ENODEV)
            return {PortCheck::State::kMissing, "is there, with no device behind it"};
        return failed(error);
    }
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    const int error = errno;
    ::close(fd);  // lets the lock go as well
    if (!locked) return error == EWOULDBLOCK ? held(path, st) : failed(error);
    return {PortCheck::State::kOpens, "opens"};
}

std::string zlib_finding(const std::string&) {
    // The soname the library asks the dynamic linker for.
    void* zlib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!zlib) {
        const char* why = dlerror();
        return std::string("libz.so.1 cannot be loaded (") + (why ? why : "unknown error") +
               "): sales cannot be compressed";
    }
    std::string out = "libz.so.1";
    using Version = const char* (*)();
    auto version = reinterpret_cast<Version>(dlsym(zlib, "zlibVersion"));
    Dl_info info{};
    if (version && dladdr(reinterpret_cast<void*>(version), &info) && info.dli_fname)
        out += std::string(" at ") + info.dli_fname;
    if (version) out += std::string(" (zlib ") + version() + ")";
    dlclose(zlib);
    return out + ", cdecl: the one calling convention on Linux";
}

}  // namespace torvex::cli::platform
