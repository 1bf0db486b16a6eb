// SPDX-License-Identifier: MIT
#include "link/serial_link.h"

#include <cstdio>
#include <cstring>

namespace torvex {

// Chooses a serial port by name, number or discovery, and opens and closes it. OpenSatPort drives
// the rest: it runs discovery when no name is selected, opens the port, and looks again if an
// earlier discovery's port fails. The selected name survives close, so a later open reuses it
// without searching.
bool SerialLink::select_port_name(const char* name) {
    size_t length = name ? std::strlen(name) : 0;
    if (length == 0 || length > kMaxPortNameLength) return false;
    // Clearing the whole array also leaves the terminating zero that memcpy does not copy.
    std::memset(selected_, 0, sizeof selected_);
    std::memcpy(selected_, name, length);
    discovered_ = false;
    return true;
}

bool SerialLink::select_port_number(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "COM%d", number);
    return select_port_name(name);
}

bool SerialLink::discover() {
    std::string found;
    if (!discovery_ || !discovery_->find_sat_port(found) || !select_port_name(found.c_str()))
        return false;
    // Must follow select_port_name, which clears this flag on success.
    discovered_ = true;
    return true;
}

bool SerialLink::open_selected() {
    std::string path = port_.device_path(selected_);
    log_.write("porta: ");
    log_.write(path.c_str());
    log_.write("\r\n");
    const SystemResult opened = port_.open(path);
    if (!opened) {
        // The system's reason tells a missing device from a port in use or refused.
        log_.write_reason(opened);
        return false;
    }
    open_ = true;
    // None of these failures undoes the open: the device may still answer.
    if (!port_.set_line_settings()) log_.write("SetCommState Error");
    if (!port_.purge_input()) log_.write("PurgeComm Error");
    if (!port_.flush()) log_.write("FlushFileBuffers Error");
    if (!port_.set_timeouts()) log_.write("SetCommTimeouts Error");
    return true;
}

bool SerialLink::OpenSatPort() {
    if (!open_) {
        // Remembers that discovery ran in this very call, so a failed open is not followed at once
        // by a second search.
        const bool found_now = selected_[0] == '\0' && discover();
        if (selected_[0] == '\0') {
            last_error_.set(kErrorPortNotOpened, kPortErrorText);
            return false;
        }
        // A port the caller selected has discovered_ false and is never replaced here.
        if (!open_selected() && discovered_ && !found_now) {
            std::string entry = std::string("Porta ") + selected_ +
                                " n\xE3o abriu: procurando o SAT novamente";
            log_.write(entry.c_str());
            if (discover()) open_selected();
        }
    }
    if (open_)
        last_error_.reset();
    else
        last_error_.set(kErrorPortNotOpened, kPortErrorText);
    return open_;
}

bool SerialLink::close() {
    // The flag is cleared first, so the link counts as closed even when there is no handle or
    // closing it fails.
    open_ = false;
    if (!port_.has_handle()) return false;
    return port_.close();
}

}  // namespace torvex
