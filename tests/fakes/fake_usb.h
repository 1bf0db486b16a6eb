// SPDX-License-Identifier: MIT
// A USB enumerator played from tables: the Ports class members and the USB bus
// devices, each with what can and cannot be read, and a record of the calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/usb_enumerator.h"

namespace torvex::testing {

// Plays two tables back as the walks of a UsbEnumerator, so that discovery code can run without
// hardware. A test fills the tables, and each walk steps an index through its own one, handing out
// a row's strings or refusing where the row's flags say so. Both walks keep a reference to the
// FakeUsb that made them and update its call record and its count of open walks, so it must
// outlive them. A walk's next() must have returned true before its other methods are called,
// because they index the table unchecked.
struct FakeMember {
    std::string instance_id;
    std::string port_name = "COM3";
    std::string hardware_id = "USB\\VID_0525&PID_A4A7&REV_0100";
    // False also makes port_name() fail, whatever port_name_readable says.
    bool key_opens = true;
    bool hardware_id_readable = true;
    bool port_name_readable = true;
};

struct FakeBusDevice {
    std::string device_id;
    std::string hardware_id;
    // When false, next() still returns true for this device, but with id_read false and an empty
    // device_id.
    bool id_readable = true;
    bool description_readable = true;
    bool hardware_id_readable = true;
};

// A SAT on a port: the instance identifier of its serial number.
inline FakeMember sat_member(const std::string& serial, const std::string& port) {
    FakeMember m;
    m.instance_id = "USB\\VID_0525&PID_A4A7\\" + serial;
    m.port_name = port;
    return m;
}

class FakeUsb final : public UsbEnumerator {
public:
    std::vector<FakeMember> members;
    std::vector<FakeBusDevice> bus;
    // A refused walk is a null pointer, and leaves calls and open_walks as they were.
    bool fail_ports_class = false;
    bool fail_usb_bus = false;

    // What the walks did: "key 1", "hwid 1", "port 1", "end ports", "bus 0",
    // "desc 0", "bus hwid 0", "end bus" (numbers are member indexes).
    std::vector<std::string> calls;
    int open_walks = 0;  // walks not yet released

    std::unique_ptr<PortsClassWalk> ports_class() override {
        if (fail_ports_class) return nullptr;
        ++open_walks;
        return std::make_unique<Ports>(*this);
    }
    std::unique_ptr<UsbBusWalk> usb_bus() override {
        if (fail_usb_bus) return nullptr;
        ++open_walks;
        return std::make_unique<Bus>(*this);
    }

    bool called(const std::string& call) const {
        for (auto& c : calls)
            if (c == call) return true;
        return false;
    }

private:
    class Ports final : public PortsClassWalk {
    public:
        explicit Ports(FakeUsb& usb) : usb_(usb) {}
        ~Ports() override {
            usb_.calls.push_back("end ports");
            --usb_.open_walks;
        }
        bool next(std::string& instance_id) override {
            // An open key belongs to one member; kept across this step, it would let port_name()
            // succeed for a member whose key was never opened.
            key_ = false;
            if (++index_ >= static_cast<int>(usb_.members.size())) return false;
            instance_id = member().instance_id;
            return true;
        }
        bool open_device_key() override {
            // Noted before the outcome is known, so failed attempts appear in calls too.
            note("key");
            key_ = member().key_opens;
            return key_;
        }
        bool first_hardware_id(std::string& id) override {
            note("hwid");
            if (!member().hardware_id_readable) return false;
            id = member().hardware_id;
            return true;
        }
        bool port_name(std::string& name) override {
            note("port");
            if (!key_ || !member().port_name_readable) return false;
            // A successful read uses up the key: a second port_name() on the same member fails
            // until open_device_key() succeeds again.
            key_ = false;
            name = member().port_name;
            return true;
        }

    private:
        const FakeMember& member() const { return usb_.members[index_]; }
        // The parentheses build a std::string first; what + " " alone would add two pointers and
        // not compile.
        void note(const char* what) { usb_.calls.push_back(what + (" " + std::to_string(index_))); }
        FakeUsb& usb_;
        int index_ = -1;
        bool key_ = false;
    };

    class Bus final : public UsbBusWalk {
    public:
        explicit Bus(FakeUsb& usb) : usb_(usb) {}
        ~Bus() override {
            usb_.calls.push_back("end bus");
            --usb_.open_walks;
        }
        bool next(bool& id_read, std::string& device_id) override {
            if (++index_ >= static_cast<int>(usb_.bus.size())) return false;
            // Comes after the end test, so one device gives "bus 0" and the final next() adds
            // nothing.
            note("bus");
            id_read = device().id_readable;
            // Clears the caller's string, which could otherwise still hold the previous device's
            // identifier.
            device_id = id_read ? device().device_id : std::string();
            return true;
        }
        bool read_description() override {
            note("desc");
            return device().description_readable;
        }
        bool first_hardware_id(std::string& id) override {
            note("bus hwid");
            if (!device().hardware_id_readable) return false;
            id = device().hardware_id;
            return true;
        }

    private:
        const FakeBusDevice& device() const { return usb_.bus[index_]; }
        void note(const char* what) { usb_.calls.push_back(what + (" " + std::to_string(index_))); }
        FakeUsb& usb_;
        int index_ = -1;
    };
};

}  // namespace torvex::testing
