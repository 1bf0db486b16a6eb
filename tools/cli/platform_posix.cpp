// SPDX-License-Identifier: MIT
#include "platform.h"

#include <clocale>
#include <cstdlib>
#include <dlfcn.h>
#include <langinfo.h>
#include <limits.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <vector>

namespace torvex::cli::platform {

// Beside the executable (a build tree), then the installed layout (bin/ beside
// lib/), then the library path the loader would search: always a full path.
std::string default_library_path() {
    // readlink does not terminate what it writes, so one byte is held back for the '\0' added
    // below.
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = "./";
    if (n > 0) {
        self[n] = '\0';
        dir = self;
        // Keeps the trailing slash: "/opt/x/bin/tool" becomes "/opt/x/bin/". If the link cannot be
        // read, dir stays "./".
        dir.erase(dir.rfind('/') + 1);
    }
    std::vector<std::string> candidates = {dir + "libtorvex.so", dir + "../lib/libtorvex.so.1"};
    if (const char* paths = std::getenv("LD_LIBRARY_PATH")) {
        std::string list = paths;
        // Empty entries are skipped: "/a::/b" adds candidates for /a and /b only. The loop ends
        // because start moves past the final position once no ':' is left.
        for (size_t start = 0; start <= list.size();) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) candidates.push_back(list.substr(start, end - start) + "/libtorvex.so.1");
            start = end + 1;
        }
    }
    for (const char* system_dir : {"/usr/local/lib", "/usr/lib", "/usr/lib/x86_64-linux-gnu", "/lib"})
        candidates.push_back(std::string(system_dir) + "/libtorvex.so.1");
    for (const std::string& candidate : candidates)
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    // With no readable candidate, the path beside the executable is returned, so the load error
    // names a concrete file.
    return candidates.front();
}

void* open_library(const std::string& path, std::string& error) {
    // A bare name would make dlopen search the system paths; we mean that file.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves the library's symbols at once, so an unresolved function fails here and
    // not in the middle of a command.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown error");
    }
    return handle;
}

void* find_export(void* handle, const char* name) { return dlsym(handle, name); }

void close_library(void* handle) { dlclose(handle); }

void release_block(char* block) { std::free(block); }

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool read_secret(const std::string& prompt, std::string& secret) {
    if (!isatty(STDIN_FILENO)) return false;
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    termios quiet = saved;
    // Only echo is turned off; ECHONL still shows the newline, so the output after Enter starts on
    // its own line.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    // TCSAFLUSH also discards input typed before the prompt, which would otherwise be taken as
    // part of the secret.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    bool ok = static_cast<bool>(std::getline(std::cin, secret));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return ok;
}

// Without this call the program stays in the "C" locale and nl_langinfo would report that locale's
// codeset.
void prepare_console() { std::setlocale(LC_CTYPE, ""); }

std::string console_codeset() { return nl_langinfo(CODESET); }

}  // namespace torvex::cli::platform

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace torvex::cli::platform {

struct Ticker::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

Ticker::Ticker(void (*tick)(void*), void* context) : state_(new State) {
    State* s = state_;
    s->thread = std::thread([s, tick, context] {
        // The mutex is held while tick runs and released only while waiting. The first tick comes
        // after a second, so a shorter lifetime produces none.
        std::unique_lock<std::mutex> lock(s->mutex);
        while (!s->wake.wait_for(lock, std::chrono::seconds(1), [s] { return s->stop; })) tick(context);
    });
}

Ticker::~Ticker() {
    {
        // Setting stop under the mutex prevents a lost wake-up between the thread's check of the
        // flag and its wait. The join must come before the delete, as the thread uses the state;
        // for the same reason tick must not destroy its own Ticker.
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_one();
    state_->thread.join();
    delete state_;
}

}  // namespace torvex::cli::platform
