// SPDX-License-Identifier: MIT
#include "link/usb_discovery.h"

#include <memory>

#include "support/thread_cancellation.h"

namespace torvex {

// Finds the port of the first SAT by filtering USB devices on their identifier strings and handing
// the survivors to a visitor. FindSatPort first runs the bus trace, which only writes log entries,
// then walks the Ports members with a FirstSatPort visitor and reads the answer from its found
// field. The walk does the identity, key and port name checks, while the visitor decides whether
// to go on. The probing commands use the same walk with visitors of their own.
const char kSatInstancePrefix[] = "USB\\VID_0525&PID_A4A7\\";

namespace {

const char kSatVendor[] = "VID_0525";
const char kSatHardwareId[] = "USB\\VID_0525&PID_A4A7";
const char kSatHardwareIdMixedCase[] = "USB\\Vid_0525&Pid_a4a7";

const char kNoPortsClass[] = "TORVEX n\xE3o encontrou um SAT KAVRO no barramento USB!\n";
// Differs from the text above only in the dots before the last mark, so a log shows whether the
// class lookup failed or a foreign device ended the search.
const char kForeignHardwareId[] = "TORVEX n\xE3o encontrou um SAT KAVRO no barramento USB...!\n";

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

void write_port_line(TextSink& console, const std::string& port_name, const std::string& serial) {
    std::string line = "Port: " + port_name + "   Serial number: " + serial + "\n";
    console.write(line.c_str());
}

// A port name the selected port name cannot hold would be cut to another
// port's name; such a candidate is left out, and the log says why.
void log_unusable_port_name(LogWriter& log, const std::string& instance_id, bool read,
                            const std::string& port_name) {
    std::string entry = "Porta ignorada: " + instance_id;
    if (!read)
        entry += " sem PortName leg\xEDvel";
    else if (port_name.empty())
        entry += " com PortName vazio";
    else
        entry += " com PortName de mais de 9 caracteres: " + port_name;
    log.write(entry.c_str());
}

}  // namespace

bool is_sat_instance_id(const std::string& instance_id) {
    // An identifier shorter than 22 characters is compared whole and comes out unequal, so no
    // length check is needed first.
    return instance_id.compare(0, kSatInstancePrefixLength, kSatInstancePrefix) == 0;
}

std::string serial_from_instance_id(const std::string& instance_id) {
    // substr throws when its start lies past the end, so short input is answered here; an
    // identifier that is just the prefix also gives an empty serial.
    if (instance_id.size() <= kSatInstancePrefixLength) return std::string();
    return instance_id.substr(kSatInstancePrefixLength);
}

bool has_sat_vendor(const std::string& device_id) { return contains(device_id, kSatVendor); }

bool is_sat_hardware_id(const std::string& hardware_id) {
    return contains(hardware_id, kSatHardwareId);
}

bool is_sat_hardware_id_either_case(const std::string& hardware_id) {
    return is_sat_hardware_id(hardware_id) || contains(hardware_id, kSatHardwareIdMixedCase);
}

bool port_name_fits(const std::string& port_name) {
    return !port_name.empty() && port_name.size() <= kMaxPortNameLength;
}

bool walk_candidates(UsbEnumerator* usb, LogWriter& log, TextSink& console,
                     CandidateVisitor& visitor) {
    // The walk owns the device set: it is released on every way out.
    std::unique_ptr<PortsClassWalk> walk = usb ? usb->ports_class() : nullptr;
    // False stands for a failed lookup alone. A walk that met no candidate, or that the visitor
    // ended, returns true, so callers must take the outcome from the visitor's own state.
    if (!walk) return false;
    std::string instance_id;
    while (walk->next(instance_id)) {
        if (!is_sat_instance_id(instance_id)) continue;
        if (!walk->open_device_key()) continue;
        // A refusal here ends the whole walk, whereas an unusable port name below costs only that
        // one candidate.
        if (!visitor.screen(*walk)) break;
        // Declared inside the loop so that a failed read cannot leave the previous candidate's
        // name behind.
        std::string port_name;
        bool read = walk->port_name(port_name);
        if (!read || !port_name_fits(port_name)) {
            log_unusable_port_name(log, instance_id, read, port_name);
            continue;
        }
        std::string serial = serial_from_instance_id(instance_id);
        // Printed before the visit, so the port on which the visitor stops is shown too.
        write_port_line(console, port_name, serial);
        if (!visitor.visit(port_name, serial)) break;
    }
    return true;
}

void TraceUsbDevices(UsbEnumerator* usb, LogWriter& log) {
    if (!usb) return;  // a platform without USB enumeration has nothing to trace
    std::unique_ptr<UsbBusWalk> bus = usb->usb_bus();
    if (!bus) {
        log.write("hDevInfo == INVALID_HANDLE_VALUE \n");
        return;
    }
    bool id_read = false;
    std::string device_id;
    while (bus->next(id_read, device_id)) {
        if (!id_read) continue;
        // Logged ahead of the vendor test: every device with a readable identifier leaves an
        // entry, not just those of vendor 0525.
        log.write(device_id.c_str());
        if (!has_sat_vendor(device_id)) continue;
        if (!bus->read_description()) continue;
        std::string hardware_id;
        if (!bus->first_hardware_id(hardware_id)) continue;
        log.write(hardware_id.c_str());
        // Only the upper-case form stops the trace; a device reporting the mixed-case form is
        // logged and the loop goes on.
        if (is_sat_hardware_id(hardware_id)) break;
    }
}

namespace {

class FirstSatPort final : public CandidateVisitor {
public:
    explicit FirstSatPort(LogWriter& log) : log_(log) {}

    bool screen(PortsClassWalk& member) override {
        std::string hardware_id;
        // Unreadable hardware identifiers: the candidate is taken without the check.
        if (!member.first_hardware_id(hardware_id)) return true;
        log_.write(hardware_id.c_str());
        if (is_sat_hardware_id_either_case(hardware_id)) return true;
        log_.write(kForeignHardwareId);
        return false;  // the members after it are not examined
    }

    bool visit(const std::string& port_name, const std::string& serial) override {
        found = port_name;
        found_serial = serial;
        return false;  // the first accepted candidate wins
    }

    std::string found, found_serial;

private:
    LogWriter& log_;
};

}  // namespace

bool FindSatPort(UsbEnumerator* usb, LogWriter& log, TextSink& console,
                 std::string& port_name, std::string* serial) {
    if (!usb) return false;
    try {
        TraceUsbDevices(usb, log);
        log.write("getFirts\n");  // the log's established spelling, kept on purpose
        FirstSatPort first(log);
        if (!walk_candidates(usb, log, console, first)) {
            log.write(kNoPortsClass);
            return false;
        }
        if (first.found.empty()) return false;
        port_name = first.found;
        if (serial) *serial = first.found_serial;
        return true;
    }
    TORVEX_LET_CANCELLATION_THROUGH
    catch (...) {
        // The port opener reports its own error when nothing is found.
        return false;
    }
}

namespace {

class SatWithSerial final : public CandidateVisitor {
public:
    explicit SatWithSerial(const std::string& wanted) : wanted_(wanted) {}
    bool visit(const std::string& port_name, const std::string& serial) override {
        if (serial != wanted_) return true;
        found = port_name;
        return false;
    }
    std::string found;

private:
    const std::string& wanted_;
};

}  // namespace

bool FindSatWithSerial(UsbEnumerator* usb, LogWriter& log, TextSink& console,
                       const std::string& serial, std::string& port_name) {
    if (!usb) return false;
    try {
        TraceUsbDevices(usb, log);
        SatWithSerial same(serial);
        if (!walk_candidates(usb, log, console, same) || same.found.empty()) return false;
        port_name = same.found;
        return true;
    }
    TORVEX_LET_CANCELLATION_THROUGH
    catch (...) {
        return false;
    }
}

bool IsPortOfSat(UsbEnumerator* usb, const std::string& port_name, const std::string& serial) {
    if (!usb) return false;
    try {
        std::unique_ptr<PortsClassWalk> walk = usb->ports_class_for(port_name);
        if (!walk) return false;
        const std::string wanted = kSatInstancePrefix + serial;
        std::string instance_id, name;
        while (walk->next(instance_id)) {
            if (instance_id != wanted || !walk->open_device_key()) continue;
            if (walk->port_name(name) && name == port_name) return true;
        }
        return false;
    }
    TORVEX_LET_CANCELLATION_THROUGH
    catch (...) {
        return false;
    }
}

}  // namespace torvex
