// SPDX-License-Identifier: MIT
// USB enumeration through sysfs.
#include "platform/posix/usb_sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>
#include <vector>

namespace torvex {

namespace {

// Sorted entry names of a directory, without "." and ".."; false when it cannot
// be listed.
bool list_directory(const std::string& path, std::vector<std::string>& names) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    while (dirent* entry = readdir(dir)) {
        // The name is copied because the entry readdir returns may be overwritten by the next
        // call.
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order, and the walks hand out members in this one, so it settles which
    // SAT counts as first. It compares text, not numbers: ttyACM10 comes before ttyACM2.
    std::sort(names.begin(), names.end());
    return true;
}

bool exists(const std::string& path) {
    // stat follows links, so a link whose target has gone counts as absent, and so does a path
    // that may not be searched.
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

// A sysfs attribute, without its line end; false when it cannot be read.
bool read_attribute(const std::string& path, std::string& value) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[512];
    // A single read of at most 512 bytes; a longer value is cut.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // An empty attribute is still a success, so callers that need text must test for it. On
    // failure the caller's string stays as it was.
    if (n < 0) return false;
    value.assign(buffer, static_cast<size_t>(n));
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return true;
}

std::string upper(std::string text) {
    // toupper is undefined for negative values, which plain char can hold for bytes above 127,
    // hence the cast.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string parent_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // "/a/b" gives "/a"; both "/a" and a path without a slash give "/".
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

long number_attribute(const std::string& path, int base) {
    std::string text;
    if (!read_attribute(path, text)) return -1;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, base);
    // -1 covers an unreadable attribute as well as one without a leading number. strtol skips
    // leading blanks, so " 2" reads as 2.
    return end == text.c_str() ? -1 : value;
}

// What the identifiers are made of, read from a USB device directory.
struct UsbIdentity {
    // read() fills all but interface, which tty_usb_identity sets afterwards for composite
    // devices.
    std::string vendor, product, revision, serial, interface;  // interface: "&MI_nn" or empty

    bool read(const std::string& device_dir) {
        if (!read_attribute(device_dir + "/idVendor", vendor) ||
            !read_attribute(device_dir + "/idProduct", product))
            return false;
        // The SAT prefix test is case-sensitive and expects capitals, so "a4a7" has to become
        // "A4A7" here.
        vendor = upper(vendor);
        product = upper(product);
        if (read_attribute(device_dir + "/bcdDevice", revision)) revision = upper(revision);
        // A device without a serial number takes its directory name, such as "1-2", so the
        // instance identifier always has a last part. The console line then shows that name as the
        // serial number.
        if (!read_attribute(device_dir + "/serial", serial) || serial.empty())
            serial = name_of(device_dir);
        return true;
    }

    std::string base() const { return "USB\\VID_" + vendor + "&PID_" + product; }
    // With serial 123 this gives "USB\VID_0525&PID_A4A7\123". For interface 00 of a composite
    // device, "&MI_00" comes before the last backslash, and the SAT prefix no longer matches.
    std::string instance_id() const { return base() + interface + "\\" + serial; }
    std::string hardware_id() const {
        std::string id = base();
        if (!revision.empty()) id += "&REV_" + revision;
        // The revision comes before the interface, as in "USB\VID_0525&PID_A4A7&REV_0404&MI_00";
        // the SAT tests search for the leading part and are not disturbed by what follows.
        return id + interface;
    }
};

// Windows puts its composite driver over a device of class 00 or EF with more
// than one interface; each interface is then a device "&MI_nn" of its own.
bool is_composite(const std::string& device_dir) {
    long device_class = number_attribute(device_dir + "/bDeviceClass", 16);
    long interfaces = number_attribute(device_dir + "/bNumInterfaces", 10);
    // A missing attribute reads as -1, which fails its test, so a device with incomplete data is
    // treated as not composite.
    return (device_class == 0x00 || device_class == 0xEF) && interfaces > 1;
}

bool is_usb_interface(const std::string& dir) { return exists(dir + "/bInterfaceNumber"); }
bool is_usb_device(const std::string& dir) {
    return exists(dir + "/idVendor") && exists(dir + "/idProduct");
}

// The identity of the USB interface behind a tty entry; false when there is none.
bool tty_usb_identity(const std::string& entry_dir, UsbIdentity& identity) {
    char resolved[PATH_MAX];
    // Resolving the link gives the real device path, on which parent_of can climb from interface
    // to device. A tty with no device link, such as a virtual console, drops out here.
    if (!realpath((entry_dir + "/device").c_str(), resolved)) return false;
    std::string interface_dir = resolved;
    if (!is_usb_interface(interface_dir)) {
        interface_dir = parent_of(interface_dir);  // a usb-serial port under its interface
        if (!is_usb_interface(interface_dir)) return false;
    }
    std::string device_dir = parent_of(interface_dir);
    if (!is_usb_device(device_dir) || !identity.read(device_dir)) return false;
    if (is_composite(device_dir)) {
        std::string number;
        read_attribute(interface_dir + "/bInterfaceNumber", number);
        identity.interface = "&MI_" + upper(number);
    }
    return true;
}

// Walks the tty names listed when it was made. next() selects the current entry, and the other
// methods answer for that entry, so they are meaningful only after next() has returned true.
class SysfsPortsWalk final : public PortsClassWalk {
public:
    SysfsPortsWalk(std::string dir, std::vector<std::string> names)
        : dir_(std::move(dir)), names_(std::move(names)) {}

    bool next(std::string& instance_id) override {
        // Each candidate needs its own open_device_key() call; an opening left from the one before
        // does not carry over.
        key_open_ = false;
        while (index_ < names_.size()) {
            const std::string& name = names_[index_++];
            UsbIdentity identity;
            if (!tty_usb_identity(dir_ + "/" + name, identity)) continue;
            current_ = name;
            identity_ = identity;
            instance_id = identity.instance_id();
            return true;
        }
        return false;
    }
    bool open_device_key() override {
        // Nothing is really opened: the entry is looked up again, since the device may have been
        // unplugged after the listing.
        key_open_ = exists(dir_ + "/" + current_);
        return key_open_;
    }
    bool first_hardware_id(std::string& id) override {
        id = identity_.hardware_id();
        return true;
    }
    bool port_name(std::string& name) override {
        if (!key_open_) return false;
        // The opening serves one read, so a second call for the same candidate returns false.
        key_open_ = false;
        name = current_;
        return true;
    }

private:
    std::string dir_;
    std::vector<std::string> names_;
    size_t index_ = 0;
    std::string current_;
    UsbIdentity identity_;
    bool key_open_ = false;
};

// Walks the bus listing, where devices and their interfaces stand side by side, and reports the
// devices alone.
class SysfsBusWalk final : public UsbBusWalk {
public:
    SysfsBusWalk(std::string dir, std::vector<std::string> names)
        : dir_(std::move(dir)), names_(std::move(names)) {}

    bool next(bool& id_read, std::string& device_id) override {
        while (index_ < names_.size()) {
            std::string device_dir = dir_ + "/" + names_[index_++];
            if (!is_usb_device(device_dir)) continue;  // an interface
            // Starts from a blank identity because read() leaves revision untouched when bcdDevice
            // is unreadable; the previous device's revision would otherwise appear in this
            // hardware identifier.
            identity_ = UsbIdentity();
            id_read = identity_.read(device_dir);
            device_id = id_read ? identity_.instance_id() : std::string();
            // True even when the identity could not be read; id_read tells the caller to skip this
            // one device and carry on.
            return true;
        }
        return false;
    }
    // sysfs needs no such step; answering true lets the trace go on to the hardware identifier.
    bool read_description() override { return true; }
    bool first_hardware_id(std::string& id) override {
        id = identity_.hardware_id();
        return true;
    }

private:
    std::string dir_;
    std::vector<std::string> names_;
    size_t index_ = 0;
    UsbIdentity identity_;
};

}  // namespace

std::string SysfsUsbEnumerator::root() const {
    // A root held by the object wins over the environment variable, and that over "/sys"; an empty
    // variable counts as unset.
    if (!root_.empty()) return root_;
    const char* root = std::getenv("TORVEX_SYSFS_ROOT");
    return root && *root ? root : "/sys";
}

std::unique_ptr<PortsClassWalk> SysfsUsbEnumerator::ports_class() {
    std::string dir = root() + "/class/tty";
    std::vector<std::string> names;
    if (!list_directory(dir, names)) return nullptr;
    // If the walk object cannot be allocated the result is null, which callers handle just like a
    // directory that cannot be listed.
    return std::unique_ptr<PortsClassWalk>(new (std::nothrow)
                                               SysfsPortsWalk(std::move(dir), std::move(names)));
}

std::unique_ptr<PortsClassWalk> SysfsUsbEnumerator::ports_class_for(const std::string& port_name) {
    std::vector<std::string> names;
    // Never a path: the name must stay inside class/tty.
    if (!port_name.empty() && port_name.find('/') == std::string::npos && port_name != "." &&
        port_name != "..")
        names.push_back(port_name);
    return std::unique_ptr<PortsClassWalk>(
        new (std::nothrow) SysfsPortsWalk(root() + "/class/tty", std::move(names)));
}

std::unique_ptr<UsbBusWalk> SysfsUsbEnumerator::usb_bus() {
    std::string dir = root() + "/bus/usb/devices";
    std::vector<std::string> names;
    if (!list_directory(dir, names)) return nullptr;
    return std::unique_ptr<UsbBusWalk>(new (std::nothrow)
                                           SysfsBusWalk(std::move(dir), std::move(names)));
}

}  // namespace torvex
