// SPDX-License-Identifier: MIT
// The SAT's serial port on POSIX: termios, raw 115200 8N1, DTR and RTS on, and
// reads that behave as the Windows port's: what is queued at once, or the first
// bytes to arrive within the read's wait.
#include "platform/posix/posix_platform.h"
#include "support/port_name.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace torvex {

namespace {

constexpr int kWriteTimeoutConstantMs = 500;
constexpr int kDrainTimeoutMs = 500;
// How long an open may wait in the kernel (for another process's close of the
// port, still waiting for its device): well within the shortest call's bound.
constexpr int kOpenTimeoutMs = 2000;
constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The errors of a device that is no longer there: a USB serial port unplugged,
// a line hung up.
bool device_is_gone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

enum class Wait { ready, timed_out, failed, hung_up };

// Waits for the descriptor until the deadline on the monotonic clock.  A signal
// resumes the wait with what is left of its time, never more, so a host that
// takes signals all the time still sees every wait end when it should.
Wait wait_until(int fd, short events, int64_t deadline_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int64_t left = deadline_ms - monotonic_ms();
        int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Wait::failed;
        if (r == 0) return Wait::timed_out;
        if (p.revents & events) return Wait::ready;
        return (p.revents & POLLHUP) ? Wait::hung_up : Wait::failed;
    }
}

// A read that fails at once still takes its whole time-out, as a silent line
// does, so that the caller's wait never turns into a spin.
void sleep_until(int64_t deadline_ms) {
    timespec at{static_cast<time_t>(deadline_ms / 1000), static_cast<long>(deadline_ms % 1000) * 1000000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// A tty's close waits up to its closing wait (30 s by default) for output the
// device has not taken; none is asked for at every open.  Only a process that may
// change serial settings (or the packaged udev rule, at plug-in) gets it; for the
// others the kernel refuses (EPERM) and the close goes apart when it must.
void set_no_closing_wait(int fd) {
#ifdef __linux__
    serial_struct settings;
    if (ioctl(fd, TIOCGSERIAL, &settings) != 0) return;  // not a serial driver (a pseudo-terminal)
    if (settings.closing_wait == ASYNC_CLOSING_WAIT_NONE) return;
    settings.closing_wait = ASYNC_CLOSING_WAIT_NONE;
    ioctl(fd, TIOCSSERIAL, &settings);
#else
    (void)fd;
#endif
}

// An open on a thread of its own, shared by that thread and the port: whichever
// of them lets go last frees it.
struct OpenJob {
    explicit OpenJob(const std::string& p) : path(p) {}
    std::string path;
    std::mutex mutex;
    std::condition_variable returned;
    pthread_t thread{};  // joined once the open returned, detached when given up
    bool done = false, given_up = false, forgotten = false;
    int fd = -1, error = 0;
};

void* open_on_its_own_thread(void* argument) {
    auto* job = static_cast<OpenJob*>(argument);
    const int fd = ::open(job->path.c_str(), kOpenFlags);
    const int error = errno;
    int late_fd = -1;
    bool forgotten = false;
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->fd = fd;
        job->error = error;
        job->done = true;
        if (job->given_up) late_fd = fd;
        forgotten = job->forgotten;
        job->returned.notify_all();
    }
    if (late_fd >= 0) ::close(late_fd);
    if (forgotten) delete job;
    return nullptr;
}

// A thread given up runs the library's code until its open returns, which may be
// after the host unloaded the library: the library then stays mapped.
void keep_library_mapped() {
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&open_on_its_own_thread), &self) && self.dli_fname)
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// The reason an open given up gets in the log.
SystemResult late_open() {
    SystemResult late = posix_failure(ETIMEDOUT);
    // "the port's last close has not ended": another process's, or this one's.
    late.text += ": o \xFAltimo fechamento da porta ainda n\xE3o terminou";
    return late;
}

}  // namespace

PortCloseSystem& SystemPortClose::instance() {
    static SystemPortClose system;
    return system;
}

long SystemPortClose::queued_output(PortHandle port) {
    int queued = 0;
    if (ioctl(static_cast<int>(port), TIOCOUTQ, &queued) != 0) return -1;
    return queued;
}

void SystemPortClose::discard_output(PortHandle port) { tcflush(static_cast<int>(port), TCOFLUSH); }

bool SystemPortClose::close_waits(PortHandle port) {
#ifdef __linux__
    serial_struct settings;
    if (ioctl(static_cast<int>(port), TIOCGSERIAL, &settings) != 0) return true;
    return settings.closing_wait != ASYNC_CLOSING_WAIT_NONE;
#else
    (void)port;
    return true;
#endif
}

bool SystemPortClose::close_here(PortHandle port) { return ::close(static_cast<int>(port)) == 0; }

// The thread runs close() itself, with the descriptor as its argument: none of
// the library's code is on that thread, so the library can be unloaded while the
// close still waits.  (Every ABI the library is built for passes a pointer-sized
// argument where close() reads its int, and ignores the result it leaves.)
bool SystemPortClose::close_apart(PortHandle port, void** job) {
    auto* thread = new pthread_t;
    auto* start = reinterpret_cast<void* (*)(void*)>(reinterpret_cast<void (*)()>(&::close));
    if (pthread_create(thread, nullptr, start, reinterpret_cast<void*>(port)) != 0) {
        delete thread;
        return false;
    }
    *job = thread;
    return true;
}

bool SystemPortClose::close_ended(void* job) {
    auto* thread = static_cast<pthread_t*>(job);
    if (pthread_tryjoin_np(*thread, nullptr) != 0) return false;
    delete thread;
    return true;
}

void SystemPortClose::forget(void* job) {
    auto* thread = static_cast<pthread_t*>(job);
    pthread_detach(*thread);
    delete thread;
}

void SystemPortClose::pause_ms(int ms) {
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

SystemResult SystemPortClose::open_here(const std::string& path, PortHandle* port) {
    const int fd = ::open(path.c_str(), kOpenFlags);
    if (fd < 0) return posix_failure(errno);
    *port = fd;
    return SystemResult::success();
}

bool SystemPortClose::open_apart(const std::string& path, void** job) {
    auto* opening = new OpenJob(path);
    if (pthread_create(&opening->thread, nullptr, open_on_its_own_thread, opening) != 0) {
        delete opening;
        return false;
    }
    *job = opening;
    return true;
}

namespace {

// Waits for the open's thread; true once it returned, the job then taken in.
bool take_returned_open(OpenJob* opening, int wait_ms, PortHandle* port, SystemResult* result) {
    {
        std::unique_lock<std::mutex> lock(opening->mutex);
        if (!opening->returned.wait_for(lock, std::chrono::milliseconds(wait_ms),
                                        [opening] { return opening->done; }))
            return false;
        if (!opening->given_up) {
            *result = opening->fd >= 0 ? SystemResult::success() : posix_failure(opening->error);
            *port = opening->fd;
        }
    }
    // Nothing of the library's runs on after this: the host may unload it.
    if (!opening->given_up) pthread_join(opening->thread, nullptr);
    delete opening;
    return true;
}

}  // namespace

bool SystemPortClose::open_ended(void* job, int wait_ms, PortHandle* port, SystemResult* result) {
    // A cancellation in the wait or the join would leave the job, and the
    // descriptor it brings, with nobody: it comes at the next cancellation point
    // after this bounded wait.
    int cancel_state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    const bool returned = take_returned_open(static_cast<OpenJob*>(job), wait_ms, port, result);
    pthread_setcancelstate(cancel_state, nullptr);
    return returned;
}

void SystemPortClose::give_up_open(void* job) {
    auto* opening = static_cast<OpenJob*>(job);
    int late_fd = -1;
    {
        std::lock_guard<std::mutex> lock(opening->mutex);
        opening->given_up = true;
        if (opening->done) late_fd = opening->fd;  // it returned just now
    }
    pthread_detach(opening->thread);
    if (late_fd >= 0) ::close(late_fd);
    keep_library_mapped();
}

void SystemPortClose::forget_open(void* job) {
    auto* opening = static_cast<OpenJob*>(job);
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(opening->mutex);
        opening->forgotten = true;
        done = opening->done;
    }
    if (done) delete opening;
}

std::string PosixSerialPort::device_path(const char* port_name) {
    const char* dir = std::getenv("TORVEX_DEV_DIR");
    return posix_device_path(dir && *dir ? dir : "/dev", port_name);
}

SystemResult PosixSerialPort::open(const std::string& device_path) {
    // A descriptor still held is never overwritten: it would leak with its lock
    // and shut every later open out.
    if (fd_ >= 0) return posix_failure(EBUSY);
    // While the last close of this port still waits for the device, an open would
    // wait in the kernel as long: the port is busy until that close has ended.
    if (closing_.closing(device_path)) return posix_failure(EBUSY);
    gone_ = false;
    PortHandle opened = -1;
    const SystemResult result = closing_.open(device_path, kOpenTimeoutMs, &opened, late_open());
    if (!result) return result;
    fd_ = static_cast<int>(opened);
    // No sharing: a second opener (another POS program) is refused.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // The lock held by another program says "busy", not "try again".
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd_);
        fd_ = -1;
        return posix_failure(error);
    }
    path_ = device_path;
    set_no_closing_wait(fd_);
    return SystemResult::success();
}

bool PosixSerialPort::set_line_settings() {
    termios tio;
    if (tcgetattr(fd_, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_, TIOCMBIS, &lines);  // a pseudo-terminal has no modem lines
    return true;
}

bool PosixSerialPort::purge_input() { return tcflush(fd_, TCIFLUSH) == 0; }

// tcdrain() on a USB serial port waits as long as the device does not read; the
// output queue is watched instead, within the drain's bound.
bool PosixSerialPort::flush() { return closing_.wait_for_output(fd_, kDrainTimeoutMs); }

bool PosixSerialPort::set_timeouts() { return fd_ >= 0; }  // applied by read() itself

size_t PosixSerialPort::read(uint8_t* buffer, size_t capacity, int32_t wait_ms) {
    const int64_t deadline = monotonic_ms() + (wait_ms > 0 ? wait_ms : 0);
    size_t got = 0;
    while (got == 0 && !gone_) {
        const Wait ready = wait_until(fd_, POLLIN, deadline);
        if (ready == Wait::hung_up) gone_ = true;
        if (ready != Wait::ready) break;
        got = read_queued(buffer, capacity);
        if (got == 0 && monotonic_ms() >= deadline) break;
    }
    // What arrived before the line went is still handed over; the next read
    // reports the device gone at once.
    if (got == 0 && !gone_) sleep_until(deadline);
    return got;
}

size_t PosixSerialPort::read_queued(uint8_t* buffer, size_t capacity) {
    size_t got = 0;
    while (got < capacity) {
        const ssize_t n = ::read(fd_, buffer + got, capacity - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        // A raw line with nothing queued reads as 0 bytes.  Nothing at all from a
        // line that poll called readable is its end of file, what a terminal whose
        // other side has gone gives.
        if ((n == 0 && got == 0) || (n < 0 && device_is_gone(errno))) gone_ = true;
        break;
    }
    return got;
}

SystemResult PosixSerialPort::write(const uint8_t* data, size_t length, int64_t timeout_ms) {
    // The port's own write time, cut to what the caller allows: a device that
    // stops taking bytes must not hold the call past its bound.
    const int64_t own_ms = kWriteTimeoutConstantMs + static_cast<int64_t>(length);
    const int64_t deadline = monotonic_ms() + std::max<int64_t>(0, std::min(own_ms, timeout_ms));
    size_t sent = 0;
    // A write cut short by a signal goes on where it stopped.
    while (sent < length) {
        ssize_t n = ::write(fd_, data + sent, length - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            if (device_is_gone(errno)) gone_ = true;
            return posix_failure(errno);
        }
        Wait ready = wait_until(fd_, POLLOUT, deadline);
        if (ready == Wait::timed_out) return posix_failure(ETIMEDOUT);
        if (ready == Wait::hung_up) {
            gone_ = true;
            return posix_failure(EIO);
        }
        if (ready == Wait::failed) return posix_failure(EIO);
    }
    return SystemResult::success();
}

bool PosixSerialPort::modem_status(uint32_t* status) {
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) != 0) return false;
    *status = ((lines & TIOCM_CTS) ? kModemCtsOn : 0) | ((lines & TIOCM_DSR) ? kModemDsrOn : 0);
    return true;
}

bool PosixSerialPort::has_handle() const { return fd_ >= 0; }

bool PosixSerialPort::close() {
    if (fd_ < 0) return false;
    const bool closed = closing_.close(fd_, path_);
    fd_ = -1;
    return closed;
}

void PosixSerialPort::drop_after_fork() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    closing_.forget_after_fork();
}

PosixSerialPort::~PosixSerialPort() { close(); }

}  // namespace torvex
