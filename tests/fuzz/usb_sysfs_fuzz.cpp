// SPDX-License-Identifier: MIT
// The sysfs walk over a tree made from the input: USB devices with any
// attributes, their interfaces, usb-serial port folders, class/tty entries whose
// `device` link leads to any of them, to something else or nowhere, and the
// bus/usb/devices links.  Both walks run, then the discovery on top of them.
//
// Input: the device count (byte, up to 4), then per device: a mask of the
// attribute files present (idVendor, idProduct, serial, bcdDevice, bDeviceClass,
// bNumInterfaces; bit 6 the bus link), each present file's bytes (a byte
// count, then the bytes), the interface count (byte, up to 3) and per interface
// a flags byte (bit 0 bInterfaceNumber, then its bytes; bit 1 a ttyUSB port
// folder; bit 2 the bus link).  Then the tty entry count (byte, up to 6) and per
// entry its name (a byte count, then the bytes) and where its link goes (a
// byte, then the device and interface it means, a byte each).
//
// Properties: each walk visits at most its folder's entries, in name order for
// the tty entries; every identifier has the USB\VID_ form; a port name is the
// name of a tty entry; the discovery's port is one of the candidates and fits,
// and the check of that port and the search by its serial number find it again.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "link/usb_discovery.h"
#include "fakes/fake_platform.h"
#include "fuzz/fuzz_input.h"
#include "platform/posix/usb_sysfs.h"
#include "support/log_writer.h"

namespace {

namespace fs = std::filesystem;
using torvex::fuzz::InputReader;

const char* const kAttributes[] = {"idVendor", "idProduct", "serial",
                                   "bcdDevice", "bDeviceClass", "bNumInterfaces"};

class Tree {
public:
    explicit Tree(std::string root) : root_(std::move(root)) {}
    ~Tree() {
        std::error_code ignored;
        for (const char* top : {"devices", "class", "bus"}) fs::remove_all(root_ + "/" + top, ignored);
    }
    void folder(const std::string& path) {
        std::error_code ignored;
        fs::create_directories(root_ + "/" + path, ignored);
    }
    void file(const std::string& path, const std::string& bytes) {
        int fd = ::open((root_ + "/" + path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        ssize_t ignored = ::write(fd, bytes.data(), bytes.size());
        (void)ignored;
        ::close(fd);
    }
    void link(const std::string& target, const std::string& path) {
        (void)::symlink(target.c_str(), (root_ + "/" + path).c_str());
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Any bytes but "/" and zero, and neither "." nor "..".
std::string entry_name(std::string bytes, size_t index) {
    for (char& c : bytes)
        if (c == '/' || c == '\0') c = '_';
    if (bytes.empty() || bytes == "." || bytes == "..") bytes = "tty" + std::to_string(index) + bytes;
    return bytes.substr(0, 200);
}

bool has_usb_form(const std::string& id) { return id.rfind("USB\\VID_", 0) == 0; }

struct Visitor final : torvex::CandidateVisitor {
    std::vector<std::string> ports;
    bool visit(const std::string& port_name, const std::string&) override {
        ports.push_back(port_name);
        return true;
    }
};

// One scratch folder per process, on tmpfs where there is one; the trees are
// made and removed inside it, and it goes at exit.
const std::string& scratch_root() {
    static const std::string* root = [] {
        const char* shm = "/dev/shm";
        std::string pattern = std::string(access(shm, W_OK) == 0 ? shm : "/tmp") +
                              "/torvex-fuzz-sysfs-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) std::abort();
        auto* made = new std::string(name.data());  // outlives the exit handler below
        std::atexit([] { ::rmdir(scratch_root().c_str()); });
        return made;
    }();
    return *root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace torvex;
    InputReader in(data, size);
    Tree tree(scratch_root());
    const std::string hub = "devices/pci0000:00/usb1";
    tree.folder(hub);
    tree.folder("bus/usb/devices");
    tree.folder("class/tty");
    tree.folder("devices/platform/serial8250/tty/ttyS0");

    struct Device {
        std::string dir;
        std::vector<std::string> interfaces, ports;
    };
    std::vector<Device> devices;
    size_t bus_entries = 0;
    for (int d = 0, count = in.byte() % 5; d < count; ++d) {
        Device device;
        std::string name = "1-" + std::to_string(d + 1);
        device.dir = hub + "/" + name;
        tree.folder(device.dir);
        uint8_t mask = in.byte();
        for (int a = 0; a < 6; ++a)
            if (mask & (1 << a)) tree.file(device.dir + "/" + kAttributes[a], in.short_text());
        if (mask & 0x40) {
            tree.link("../../../" + device.dir, "bus/usb/devices/" + name);
            ++bus_entries;
        }
        for (int i = 0, interfaces = in.byte() % 4; i < interfaces; ++i) {
            std::string interface = name + ":1." + std::to_string(i);
            std::string dir = device.dir + "/" + interface;
            tree.folder(dir);
            uint8_t flags = in.byte();
            if (flags & 1) tree.file(dir + "/bInterfaceNumber", in.short_text());
            std::string port = dir + "/ttyUSB" + std::to_string(i);
            if (flags & 2) tree.folder(port);
            if (flags & 4) {
                tree.link("../../../" + dir, "bus/usb/devices/" + interface);
                ++bus_entries;
            }
            device.interfaces.push_back(dir);
            device.ports.push_back(port);
        }
        devices.push_back(device);
    }
    auto pick = [&](uint8_t device, uint8_t interface, bool port) -> std::string {
        if (devices.empty()) return hub;
        const Device& d = devices[device % devices.size()];
        if (d.interfaces.empty()) return d.dir;
        const auto& list = port ? d.ports : d.interfaces;
        return list[interface % list.size()];
    };
    std::set<std::string> tty_names;
    for (size_t t = 0, count = in.byte() % 7; t < count; ++t) {
        std::string name = entry_name(in.short_text(), t);
        if (!tty_names.insert(name).second) continue;
        tree.folder("class/tty/" + name);
        std::string link = "class/tty/" + name + "/device";
        uint8_t kind = in.byte();
        uint8_t device = in.byte(), interface = in.byte();
        switch (kind % 7) {
            case 0: tree.link("../../../" + pick(device, interface, false), link); break;
            case 1: tree.link("../../../" + pick(device, interface, true), link); break;
            case 2: tree.link("../../../" + hub, link); break;
            case 3: tree.link("../../../devices/platform/serial8250", link); break;
            case 4: tree.link("../../../devices/gone", link); break;
            case 5: tree.link("device", link); break;  // a link to itself
            default: break;                           // no device link: a virtual console
        }
    }

    SysfsUsbEnumerator usb(tree.root());
    std::vector<std::string> members;
    if (auto walk = usb.ports_class()) {
        std::string id;
        while (walk->next(id)) {
            FUZZ_CHECK(has_usb_form(id));
            std::string hardware_id;
            FUZZ_CHECK(walk->first_hardware_id(hardware_id) && has_usb_form(hardware_id));
            std::string name;
            FUZZ_CHECK(!walk->port_name(name));  // no key open yet
            if (walk->open_device_key()) {
                FUZZ_CHECK(walk->port_name(name) && tty_names.count(name) == 1);
                FUZZ_CHECK(!walk->port_name(name));  // the key closed with the read
                members.push_back(name);
            }
        }
    }
    FUZZ_CHECK(members.size() <= tty_names.size());
    FUZZ_CHECK(std::is_sorted(members.begin(), members.end()));
    size_t bus_devices = 0;
    if (auto walk = usb.usb_bus()) {
        bool id_read = false;
        std::string id;
        while (walk->next(id_read, id)) {
            ++bus_devices;
            FUZZ_CHECK(id_read ? has_usb_form(id) : id.empty());
            std::string hardware_id;
            FUZZ_CHECK(walk->read_description() && walk->first_hardware_id(hardware_id));
        }
    }
    FUZZ_CHECK(bus_devices <= bus_entries);

    testing::FakeClock clock;
    testing::MemoryFiles files;
    testing::CapturingSink console;
    LogWriter log(clock, files);
    log.set_file_name("sat.log");
    Visitor visitor;
    walk_candidates(&usb, log, console, visitor);
    std::string port, serial;
    if (FindSatPort(&usb, log, console, port, &serial)) {
        FUZZ_CHECK(port_name_fits(port));
        FUZZ_CHECK(std::find(visitor.ports.begin(), visitor.ports.end(), port) != visitor.ports.end());
        // The check of that one port, and the search by serial number, agree with the walk.
        FUZZ_CHECK(IsPortOfSat(&usb, port, serial));
        std::string again;
        FUZZ_CHECK(FindSatWithSerial(&usb, log, console, serial, again) && again == port);
    }
    return 0;
}
