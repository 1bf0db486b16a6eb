// SPDX-License-Identifier: MIT
// USB enumeration: the members of the Ports device class and the devices of the
// USB bus, as the platform lists them.  The decisions about them (which member is
// a SAT, what is logged) are the discovery code's, on plain strings
// (src/link/usb_discovery.h); a backend only reads what it is asked for, one
// member at a time, in the platform's member order.
//
// Identifiers use the Windows forms on every platform: an instance identifier
// such as "USB\VID_0525&PID_A4A7\900004019", a hardware identifier such as
// "USB\VID_0525&PID_A4A7&REV_0100".  Texts are taken up to their terminator and
// passed on byte for byte.
#pragma once

#include <memory>
#include <string>

namespace torvex {

// One pass over the present members of the Ports device class.  Destroying it
// closes a device key still open and releases the device set.
class PortsClassWalk {
public:
    virtual ~PortsClassWalk() = default;
    // Moves to the next member; false when there is none (the walk is over).
    // instance_id receives its device instance identifier, empty when it could
    // not be read.  A device key left open by the previous member is closed.
    virtual bool next(std::string& instance_id) = 0;
    // Opens the current member's device key for reading; false when it cannot
    // be opened.
    virtual bool open_device_key() = 0;
    // The first of the current member's hardware identifiers; false when they
    // cannot be read.
    virtual bool first_hardware_id(std::string& id) = 0;
    // The "PortName" value under the open device key, then closes the key;
    // false when there is no key or the value cannot be read.
    virtual bool port_name(std::string& name) = 0;
};

// One pass over every present device that the USB bus enumerator created.
class UsbBusWalk {
public:
    virtual ~UsbBusWalk() = default;
    // Moves to the next device; false when there is none.  id_read tells whether
    // its device identifier could be read into device_id.
    virtual bool next(bool& id_read, std::string& device_id) = 0;
    // Reads the current device's description; false when it cannot be read.  The
    // text itself is not used.
    virtual bool read_description() = 0;
    // The first of the current device's hardware identifiers; false when they
    // cannot be read.
    virtual bool first_hardware_id(std::string& id) = 0;
};

class UsbEnumerator {
public:
    virtual ~UsbEnumerator() = default;
    // The Ports class walk; null when the class lookup or the device set failed.
    virtual std::unique_ptr<PortsClassWalk> ports_class() = 0;
    // A Ports class walk that holds at least the members whose port name is
    // port_name (the check of one port before it is used again): the whole class
    // where the platform cannot look a port name up.
    virtual std::unique_ptr<PortsClassWalk> ports_class_for(const std::string& port_name) {
        (void)port_name;
        return ports_class();
    }
    // The USB bus walk; null when the device set cannot be opened.
    virtual std::unique_ptr<UsbBusWalk> usb_bus() = 0;
};

}  // namespace torvex
