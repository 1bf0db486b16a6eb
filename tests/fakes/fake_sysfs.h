// SPDX-License-Identifier: MIT
// Fake sysfs trees laid out like the kernel's, for the sysfs enumerator's unit
// tests and the native end-to-end discovery tests (TORVEX_SYSFS_ROOT): the
// devices under devices/, class/tty entries whose `device` link leads into
// them, and bus/usb/devices linking to every USB device and interface.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace torvex::testing {

class FakeSysfs {
public:
    // The host controller's root hub; the USB devices hang below it.
    static constexpr const char* kHub = "devices/pci0000:00/0000:00:14.0/usb1";

    explicit FakeSysfs(std::string root) : root_(std::move(root)) {}

    const std::string& root() const { return root_; }

    // A file of the tree with these bytes, its folders made as needed.
    void write(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(root_ + "/" + path).parent_path());
        std::ofstream(root_ + "/" + path) << bytes;
    }
    void link(const std::string& target, const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(root_ + "/" + path).parent_path());
        std::filesystem::create_directory_symlink(target, root_ + "/" + path);
    }
    void folder(const std::string& path) { std::filesystem::create_directories(root_ + "/" + path); }

    // A USB device with its attributes, linked from the bus; an empty serial or
    // bcd writes no such file.
    void usb_device(const std::string& dir, const std::string& vendor, const std::string& product,
                    const std::string& serial, const std::string& device_class = "02",
                    const std::string& interfaces = " 2", const std::string& bcd = "0100") {
        write(dir + "/idVendor", vendor + "\n");
        write(dir + "/idProduct", product + "\n");
        if (!serial.empty()) write(dir + "/serial", serial + "\n");
        if (!bcd.empty()) write(dir + "/bcdDevice", bcd + "\n");
        write(dir + "/bDeviceClass", device_class + "\n");
        write(dir + "/bNumInterfaces", interfaces + "\n");
        link("../../../" + dir, "bus/usb/devices/" + name_of(dir));
    }
    void usb_interface(const std::string& dir, const std::string& number) {
        write(dir + "/bInterfaceNumber", number + "\n");
        link("../../../" + dir, "bus/usb/devices/" + name_of(dir));
    }
    // class/tty/<name>/device -> the device directory behind it.
    void tty(const std::string& name, const std::string& device_dir) {
        folder("class/tty/" + name);
        link("../../../" + device_dir, "class/tty/" + name + "/device");
    }

    // ---------------------------------------------------------------- benches

    // An empty class/tty and an empty USB bus: nothing attached at all.
    void empty() {
        folder("class/tty");
        folder("bus/usb/devices");
    }

    // The root hub and the ttys every machine has (a virtual console without a
    // device, an on-board UART).
    void machine() {
        empty();
        usb_device(kHub, "1d6b", "0002", "0000:00:14.0", "09", " 1");
        folder("class/tty/tty0");
        folder("devices/platform/serial8250");
        tty("ttyS0", "devices/platform/serial8250");
    }

    // An FTDI adapter on the first bus port: its tty sits under the interface,
    // as usb-serial ports do.
    void foreign_adapter() {
        const std::string dev = std::string(kHub) + "/1-1";
        usb_device(dev, "0403", "6001", "FT4XYZ", "00", " 1");
        usb_interface(dev + "/1-1:1.0", "00");
        folder(dev + "/1-1:1.0/ttyUSB0");
        tty("ttyUSB0", dev + "/1-1:1.0/ttyUSB0");
    }

    // A SAT (CDC ACM: the tty's device is the interface) on a bus port.
    void sat(const std::string& bus_port, const std::string& serial, const std::string& tty_name) {
        const std::string dev = std::string(kHub) + "/" + bus_port;
        usb_device(dev, "0525", "a4a7", serial, "02", " 2");
        usb_interface(dev + "/" + bus_port + ":1.0", "00");
        usb_interface(dev + "/" + bus_port + ":1.1", "01");
        tty(tty_name, dev + "/" + bus_port + ":1.0");
    }

private:
    static std::string name_of(const std::string& dir) {
        return std::filesystem::path(dir).filename().string();
    }

    std::string root_;
};

}  // namespace torvex::testing
