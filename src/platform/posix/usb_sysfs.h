// SPDX-License-Identifier: MIT
// USB enumeration through sysfs, in the identifier forms Windows uses.
//
// Ports members: the entries of <root>/class/tty, in name order, whose `device`
// link leads to a USB interface (directly, as for ttyACM0, or through a
// usb-serial port directory, as for ttyUSB0).  Their port name is the entry's
// name; the serial port opens it as $TORVEX_DEV_DIR/<name>.  Entries without a
// USB device behind them (virtual consoles, on-board UARTs) are not members.
//   instance identifier  USB\VID_vvvv&PID_pppp\<serial>
//   hardware identifier  USB\VID_vvvv&PID_pppp&REV_bbbb  (no &REV_ without bcdDevice)
// An interface of a composite device (device class 00 or EF and more than one
// interface, where Windows loads its composite driver) gets "&MI_nn" after the
// product identifier in both, as on Windows.
//
// USB bus devices: the entries of <root>/bus/usb/devices, in name order, that
// hold idVendor and idProduct (devices and root hubs; interfaces are not listed),
// as USB\VID_vvvv&PID_pppp\<serial> with the same hardware identifier.
//
// <serial> is the device's `serial` attribute, or its sysfs name (such as 1-1)
// when it has none.  The root is $TORVEX_SYSFS_ROOT, /sys when unset.
#pragma once

#include <string>

#include "platform/usb_enumerator.h"

namespace torvex {

class SysfsUsbEnumerator final : public UsbEnumerator {
public:
    // An empty root is looked up at every walk from the environment.
    explicit SysfsUsbEnumerator(std::string root = std::string()) : root_(std::move(root)) {}
    std::unique_ptr<PortsClassWalk> ports_class() override;
    // Only the tty entry of that name: a port name is its entry's name.
    std::unique_ptr<PortsClassWalk> ports_class_for(const std::string& port_name) override;
    std::unique_ptr<UsbBusWalk> usb_bus() override;

private:
    std::string root() const;
    std::string root_;
};

}  // namespace torvex
