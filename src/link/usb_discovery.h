// SPDX-License-Identifier: MIT
// Finding SAT ports among the USB devices the platform lists.
//
// The SAT is a USB gadget (vendor 0525, product A4A7) that shows up as a member of
// the Ports device class.  Three users walk the same candidates: the automatic
// discovery below (the port opener's, when no port is selected) and the two
// probing exports (commands/port_probing.h).  Every discovery starts with a diagnostic
// trace of the USB bus that only writes log entries.
#pragma once

#include <cstddef>
#include <string>

#include "link/serial_link.h"
#include "platform/services.h"
#include "platform/usb_enumerator.h"
#include "support/port_name.h"
#include "support/log_writer.h"

namespace torvex {

// A SAT port's instance identifier starts with these 22 characters.  The closing
// backslash keeps out the interfaces of a composite device, whose identifiers go
// on with "&MI_nn" right after the product identifier.
extern const char kSatInstancePrefix[];  // "USB\VID_0525&PID_A4A7\"
constexpr size_t kSatInstancePrefixLength = 22;

// Identity tests; every comparison is case-sensitive.
bool is_sat_instance_id(const std::string& instance_id);
// What follows the prefix: the serial number the console line shows.
std::string serial_from_instance_id(const std::string& instance_id);
// The trace's vendor test: "VID_0525" anywhere.
bool has_sat_vendor(const std::string& device_id);
// "USB\VID_0525&PID_A4A7" anywhere (the trace and the upper-case form).
bool is_sat_hardware_id(const std::string& hardware_id);
// The automatic discovery also takes the mixed-case form "USB\Vid_0525&Pid_a4a7".
bool is_sat_hardware_id_either_case(const std::string& hardware_id);
// A port name the selected port name can hold: 1 to 9 characters.
bool port_name_fits(const std::string& port_name);

// One user's part in the candidate walk.
class CandidateVisitor {
public:
    virtual ~CandidateVisitor() = default;
    // Called once the candidate's device key is open, before its port name is
    // read; false ends the walk at once.
    virtual bool screen(PortsClassWalk&) { return true; }
    // A candidate with a usable port name and the serial number of its instance
    // identifier; false ends the walk.
    virtual bool visit(const std::string& port_name, const std::string& serial) = 0;
};

// The candidate walk: every present Ports member whose instance identifier has
// the SAT prefix and whose device key opens, in member order.  A candidate whose
// port name is absent, empty or longer than 9 characters is passed over with a
// log entry; the others get the console line and the visit.  False when the class
// lookup or the device set failed (or the platform lists no USB devices).
bool walk_candidates(UsbEnumerator* usb, LogWriter& log, TextSink& console,
                     CandidateVisitor& visitor);

// The diagnostic trace: each USB device's identifier, and the first hardware
// identifier of those of vendor 0525, up to the first SAT.
void TraceUsbDevices(UsbEnumerator* usb, LogWriter& log);

// FindSatPort: the port name of the first SAT in member order, and its serial
// number when serial is given.  False when there is none, and at once when the
// first candidate's hardware identifier is foreign.  Never throws.
bool FindSatPort(UsbEnumerator* usb, LogWriter& log, TextSink& console, std::string& port_name,
                 std::string* serial = nullptr);

// The port of the SAT whose serial number is serial, after the trace; false when
// no candidate has it.  Never throws.
bool FindSatWithSerial(UsbEnumerator* usb, LogWriter& log, TextSink& console,
                       const std::string& serial, std::string& port_name);

// Whether a present SAT with this serial number has the port port_name, read
// quietly (no log entry, no console line): the check before a discovered port
// is used again, since its name may have gone to another device.  Never throws.
bool IsPortOfSat(UsbEnumerator* usb, const std::string& port_name, const std::string& serial);

// Discovery on the platform's USB devices: the port opener's search for the
// first SAT and for the same SAT again, and the trace and walk of the probing
// commands.
class UsbPortDiscovery final : public PortDiscovery {
public:
    UsbPortDiscovery(UsbEnumerator* usb, LogWriter& log, TextSink& console)
        : usb_(usb), log_(log), console_(console) {}
    bool find_sat_port(std::string& port_name, std::string& serial) override {
        return FindSatPort(usb_, log_, console_, port_name, &serial);
    }
    bool find_sat_with_serial(const std::string& serial, std::string& port_name) override {
        return FindSatWithSerial(usb_, log_, console_, serial, port_name);
    }
    bool is_port_of(const std::string& port_name, const std::string& serial) override {
        return IsPortOfSat(usb_, port_name, serial);
    }
    // The diagnostic trace and the candidate walk, on the same devices.
    void trace() { TraceUsbDevices(usb_, log_); }
    bool walk(CandidateVisitor& visitor) { return walk_candidates(usb_, log_, console_, visitor); }

private:
    UsbEnumerator* usb_;
    LogWriter& log_;
    TextSink& console_;
};

}  // namespace torvex
