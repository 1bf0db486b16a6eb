// SPDX-License-Identifier: MIT
// Clock, text sinks, files and process services on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix_platform.h"

namespace torvex {

namespace {
// strerror_r comes in two forms: the GNU one returns the text, the XSI one
// fills the buffer.
[[maybe_unused]] const char* error_text(const char* gnu, const char*) { return gnu; }
// Overload resolution on strerror_r's return type picks the matching form at compile time, with no
// test of the C library. A nonzero XSI result means the lookup failed, and the text is then empty.
[[maybe_unused]] const char* error_text(int xsi, const char* buffer) { return xsi == 0 ? buffer : ""; }
}  // namespace

SystemResult posix_failure(int error) {
    char buffer[256] = {};
    return SystemResult::failure(static_cast<uint32_t>(error),
                                 error_text(strerror_r(error, buffer, sizeof buffer), buffer));
}

LocalTime PosixClock::local_time() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm parts;
    time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &parts);
    // The tm fields count years from 1900 and months from 0, so 124 and 0 become January 2024.
    // Microseconds are cut, not rounded: 987654 gives 987 ms.
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
            parts.tm_min,         parts.tm_sec,     static_cast<int>(tv.tv_usec / 1000)};
}

int64_t PosixClock::monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12345 ms. The clock's starting point is arbitrary, so only
    // differences between two readings mean anything.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void StdoutSink::write(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void DebugSink::write(const char* text) {
    // Looked up on each call, so a change to the variable takes effect with the next message. A
    // variable that is set but empty counts as off.
    const char* on = std::getenv("TORVEX_DEBUG");
    if (on && *on) std::fputs(text, stderr);
}

FileIdentity PosixFileAccess::identity(const char* name) {
    FileIdentity id;
    struct stat st;
    // stat follows symbolic links, so the identity is that of the target; any stat failure, not
    // only a missing file, returns the untouched id.
    if (::stat(name, &st) != 0) return id;
    id.exists = true;
    id.size = static_cast<uint64_t>(st.st_size);
    id.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    // Mixes the inode with the device number shifted up 40 bits, so that equal inode numbers on
    // two file systems give different values in the usual case.
    id.serial = static_cast<uint64_t>(st.st_ino) ^ (static_cast<uint64_t>(st.st_dev) << 40);
    return id;
}

long PosixFileAccess::read_prefix(const char* name, char* buffer, size_t capacity) {
    FILE* file = std::fopen(name, "rb");
    // -1 means the file could not be opened, while an empty file gives 0. The buffer gets no
    // terminating zero, so callers must go by the count.
    if (!file) return -1;
    size_t n = std::fread(buffer, 1, capacity, file);
    std::fclose(file);
    return static_cast<long>(n);
}

SystemResult PosixFileAccess::append(const char* name, const char* data, size_t length) {
    int fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return posix_failure(errno);
    SystemResult result;
    size_t done = 0;
    // write may take fewer bytes than asked. If 60 of 100 go out, the next turn sends the
    // remaining 40 from data + 60.
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it; ending the loop here
            // also keeps it from spinning without progress.
            result = posix_failure(n < 0 ? errno : EIO);
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return result;
}

PosixProcess::PosixProcess() {
    init_lock();
    // No destructor is registered, because the slot holds the number itself and owns no memory.
    word_key_ok_ = pthread_key_create(&word_key_, nullptr) == 0;
}

void PosixProcess::init_lock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive, so a thread already holding the lock can take it again; it must unlock once for
    // each lock before another thread gets in.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// The thread that held the lock does not exist in the child, so the lock is made
// anew rather than unlocked.
void PosixProcess::reset_lock_after_fork() { init_lock(); }

PosixProcess::~PosixProcess() {
    if (word_key_ok_) pthread_key_delete(word_key_);
    pthread_mutex_destroy(&mutex_);
}

char* PosixProcess::allocate_caller_block(size_t size) {
    // The block comes zero-filled, or null when memory runs out. It belongs to the C heap and has
    // to go back through free_caller_block.
    return static_cast<char*>(std::calloc(size, 1));
}

void PosixProcess::free_caller_block(char* block) { std::free(block); }

long PosixProcess::process_id() { return static_cast<long>(getpid()); }

void PosixProcess::lock() { pthread_mutex_lock(&mutex_); }

void PosixProcess::unlock() { pthread_mutex_unlock(&mutex_); }

uint32_t PosixProcess::thread_word() {
    if (!word_key_ok_) return 0;
    // A thread that has never stored a word reads a null pointer, hence 0, the same as one that
    // stored 0.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pthread_getspecific(word_key_)));
}

void PosixProcess::set_thread_word(uint32_t value) {
    if (word_key_ok_)
        pthread_setspecific(word_key_, reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
}

bool PosixProcess::environment_variable(const char* name, std::string& value) {
    const char* found = std::getenv(name);
    if (!found) return false;
    value = found;
    return true;
}

uint32_t PosixProcess::random_seed() {
    uint32_t seed = 0;
    // GRND_NONBLOCK makes the call fail rather than wait while the kernel's pool is not ready; the
    // mix of time, process and thread values below then serves instead.
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed))
        return seed;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uintptr_t thread = reinterpret_cast<uintptr_t>(&seed);  // differs per thread stack
    return static_cast<uint32_t>(ts.tv_nsec) ^ static_cast<uint32_t>(ts.tv_sec) ^
           (static_cast<uint32_t>(getpid()) << 16) ^ static_cast<uint32_t>(thread) ^
           static_cast<uint32_t>(pthread_self());
}

}  // namespace torvex
