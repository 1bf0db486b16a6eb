// SPDX-License-Identifier: MIT
// The SAT's port on Windows: a serial port, or a named pipe when the path is
// one (\\.\pipe\NAME).  Each open picks the kind; every other call goes to the
// kind that was opened.
#include "platform/win32/pipe_names.h"
#include "platform/win32/win32_platform.h"

namespace torvex {

std::string Win32Port::device_path(const char* port_name) {
    return serial_.device_path(port_name);
}

SystemResult Win32Port::open(const std::string& device_path) {
    // A handle still held is never overwritten, whichever kind holds it.
    if (active_->has_handle()) return win32_failure(ERROR_BUSY);
    active_ = is_pipe_path(device_path) ? static_cast<SerialPort*>(&pipe_) : &serial_;
    return active_->open(device_path);
}

bool Win32Port::set_line_settings() { return active_->set_line_settings(); }
bool Win32Port::purge_input() { return active_->purge_input(); }
bool Win32Port::flush() { return active_->flush(); }
bool Win32Port::set_timeouts() { return active_->set_timeouts(); }
size_t Win32Port::read(uint8_t* buffer, size_t capacity, int32_t wait_ms) {
    return active_->read(buffer, capacity, wait_ms);
}
bool Win32Port::device_gone() const { return active_->device_gone(); }
SystemResult Win32Port::write(const uint8_t* data, size_t length, int64_t timeout_ms) {
    return active_->write(data, length, timeout_ms);
}
bool Win32Port::modem_status(uint32_t* status) { return active_->modem_status(status); }
bool Win32Port::has_handle() const { return active_->has_handle(); }
bool Win32Port::close() { return active_->close(); }

}  // namespace torvex
