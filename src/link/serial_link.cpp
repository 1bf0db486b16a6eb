// SPDX-License-Identifier: MIT
#include "link/serial_link.h"

#include <cstdio>
#include <cstring>

#include "support/log_configuration.h"

namespace torvex {

namespace {

const char kPortKey[] = "PortaSAT";
const char kPortVariable[] = "TORVEX_PORTA";

}  // namespace

bool PortConfiguration::configured_port(std::string& name, const char*& source) {
    if (process_.environment_variable(kPortVariable, name)) {
        name = configured_port_name(name);
        if (!name.empty()) {
            source = kPortVariable;
            return true;
        }
    }
    char text[kConfigurationReadSize];
    long read = files_.read_prefix(kConfigurationFileName, text, sizeof text);
    if (read <= 0 || !configuration_line_value(text, static_cast<size_t>(read), kPortKey, name) ||
        name.empty())
        return false;
    source = kPortKey;
    return true;
}

bool SerialLink::select_port_name(const char* name) {
    size_t length = name ? std::strlen(name) : 0;
    if (length == 0 || length > kMaxPortNameLength) return false;
    std::memset(selected_, 0, sizeof selected_);
    std::memcpy(selected_, name, length);
    discovered_ = false;
    chosen_ = true;
    serial_.clear();
    return true;
}

bool SerialLink::select_port_number(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "COM%d", number);
    return select_port_name(name);
}

SerialLink::Selection SerialLink::selection() const {
    Selection saved{};
    std::memcpy(saved.name, selected_, sizeof selected_);
    saved.discovered = discovered_;
    saved.chosen = chosen_;
    saved.serial = serial_;
    return saved;
}

void SerialLink::restore(const Selection& saved) {
    std::memcpy(selected_, saved.name, sizeof selected_);
    discovered_ = saved.discovered;
    chosen_ = saved.chosen;
    serial_ = saved.serial;
}

bool SerialLink::select_discovered(const std::string& name, std::string serial, bool chosen) {
    if (!select_port_name(name.c_str())) return false;
    discovered_ = true;
    chosen_ = chosen;
    serial_ = serial;
    return true;
}

bool SerialLink::select_sat_by_serial(const std::string& name, const std::string& serial) {
    return select_discovered(name, serial, true);
}

bool SerialLink::open_named(const char* name) {
    std::string path = port_.device_path(name);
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

void SerialLink::open_configured(const std::string& name, const char* source) {
    if (open_named(name.c_str())) return;
    // The user named this port: discovery must not quietly pick another.
    std::string entry = std::string("Porta de ") + source + " (" + name +
                        ") n\xE3o abriu: o SAT n\xE3o \xE9 procurado no barramento USB";
    log_.write(entry.c_str());
}

// True when the selected name is still the discovered SAT's port, or once that
// SAT is found under another name and selected; false while it is away, with
// the selection kept so that the next call looks again.
bool SerialLink::follow_discovered_sat() {
    if (discovery_->is_port_of(selected_, serial_)) return true;
    std::string entry = std::string("Porta ") + selected_ + " n\xE3o \xE9 mais do SAT " + serial_ +
                        ": procurando-o novamente";
    log_.write(entry.c_str());
    std::string found;
    if (discovery_->find_sat_with_serial(serial_, found) && select_discovered(found, serial_, chosen_))
        return true;
    entry = "SAT " + serial_ + " n\xE3o encontrado no barramento USB";
    log_.write(entry.c_str());
    return false;
}

void SerialLink::open_discovered() {
    if (!discovery_) return;
    if (!discovered_) {  // nothing selected yet: the first SAT on the bus
        std::string found, serial;
        if (discovery_->find_sat_port(found, serial) && select_discovered(found, serial, false))
            open_named(selected_);
        return;
    }
    if (!follow_discovered_sat() || open_named(selected_)) return;
    // Its port a moment ago: a SAT plugged back in may have come up under another.
    const std::string tried = selected_;
    std::string entry = "Porta " + tried + " n\xE3o abriu: procurando o SAT novamente";
    log_.write(entry.c_str());
    if (follow_discovered_sat() && tried != selected_) open_named(selected_);
}

bool SerialLink::OpenSatPort() {
    if (!open_) {
        std::string configured;
        const char* source = nullptr;
        if (selected_[0] != '\0' && chosen_ && !discovered_)
            open_named(selected_);
        else if (selected_[0] != '\0' && chosen_)
            open_discovered();  // GetPortaSAT's SAT, followed by its serial number
        else if (configuration_ && configuration_->configured_port(configured, source))
            open_configured(configured, source);
        else
            open_discovered();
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
