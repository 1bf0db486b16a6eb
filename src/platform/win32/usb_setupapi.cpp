// SPDX-License-Identifier: MIT
// USB enumeration through SetupAPI and the configuration manager.
#include "platform/win32/usb_setupapi.h"

#include "platform/win32/win32_platform.h"

#include <cfgmgr32.h>
#include <setupapi.h>

#include <new>
#include <vector>

namespace torvex {

namespace {

// Walks the devices Windows knows of, one member of a SetupAPI device information set at a time.
// The enumerator's two methods obtain a set and hand it to a walk object, which owns it from then
// on and destroys it with itself. next() moves a walk on and fills member_; the walk's other
// methods read that current member, so they need a next() that returned true before them. In the
// Ports walk, port_name() also needs open_device_key() first, and closes the key again.
constexpr DWORD kHardwareIdBufferSize = 4096;
constexpr DWORD kDescriptionBufferSize = 1024;
constexpr ULONG kDeviceIdBufferSize = 260;

// A device information set, destroyed on every way out.
class DeviceSet {
public:
    explicit DeviceSet(HDEVINFO set) : set_(set) {}
    ~DeviceSet() {
        if (valid()) SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;
    // SetupDiGetClassDevsA reports failure as INVALID_HANDLE_VALUE, not as null.
    bool valid() const { return set_ != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_;
};

// A device's registry key, closed on every way out.
class DeviceKey {
public:
    DeviceKey() = default;
    ~DeviceKey() { close(); }
    DeviceKey(const DeviceKey&) = delete;
    DeviceKey& operator=(const DeviceKey&) = delete;
    void reset(HKEY key) {
        close();
        key_ = key;
    }
    void close() {
        if (open()) RegCloseKey(key_);
        // Back to the closed state, so a second close(), the destructor's included, does not close
        // the same key twice.
        key_ = static_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    // SetupDiOpenDevRegKey fails with INVALID_HANDLE_VALUE, so that value counts as closed just as
    // null does.
    bool open() const { return key_ != static_cast<HKEY>(INVALID_HANDLE_VALUE) && key_ != nullptr; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = static_cast<HKEY>(INVALID_HANDLE_VALUE);
};

// The first string of a property list read into a buffer of the given size;
// false when the read fails.
bool read_first_string(HDEVINFO set, SP_DEVINFO_DATA& member, DWORD property, DWORD size,
                       std::string* first) {
    std::vector<char> buffer(size + 1, '\0');  // one byte more: always terminated
    DWORD type = 0;
    // A value longer than size fails the call instead of being cut, and so gives false.
    if (!SetupDiGetDeviceRegistryPropertyA(set, &member, property, &type,
                                           reinterpret_cast<PBYTE>(buffer.data()), size, nullptr))
        return false;
    // The copy stops at the first zero byte, which picks the first entry of a list: "A\0B\0\0"
    // gives "A". A null first asks only whether the property can be read.
    if (first) *first = buffer.data();
    return true;
}

class SetupApiPortsWalk final : public PortsClassWalk {
public:
    explicit SetupApiPortsWalk(HDEVINFO set) : set_(set) {}

    bool next(std::string& instance_id) override {
        // The key belongs to the previous member; left open, it would let port_name() answer with
        // that device's port.
        key_.close();
        member_ = SP_DEVINFO_DATA();
        // SetupAPI checks the structure's size and refuses the call when cbSize is not set.
        member_.cbSize = sizeof member_;
        if (!SetupDiEnumDeviceInfo(set_.get(), index_, &member_)) return false;
        ++index_;
        instance_id.clear();
        DWORD size = 0;
        // Asks for the length alone: without a buffer the call fails but still stores the size
        // needed, so its result is ignored and size is tested instead.
        SetupDiGetDeviceInstanceIdA(set_.get(), &member_, nullptr, 0, &size);
        // An unreadable id is left empty and the walk goes on; false here would end it before the
        // remaining devices.
        if (size == 0) return true;
        std::vector<char> buffer(size + 1, '\0');
        if (SetupDiGetDeviceInstanceIdA(set_.get(), &member_, buffer.data(), size, nullptr))
            instance_id = buffer.data();
        return true;
    }

    bool open_device_key() override {
        // DIREG_DEV opens the device's hardware key, where PortName is stored, rather than its
        // driver key.
        HKEY key = SetupDiOpenDevRegKey(set_.get(), &member_, DICS_FLAG_GLOBAL, 0, DIREG_DEV,
                                        KEY_READ);
        key_.reset(key);
        return key_.open();
    }

    bool first_hardware_id(std::string& id) override {
        return read_first_string(set_.get(), member_, SPDRP_HARDWAREID, kHardwareIdBufferSize,
                                 &id);
    }

    bool port_name(std::string& name) override {
        if (!key_.open()) return false;
        DWORD type = 0, size = 0;
        bool read = false;
        if (RegQueryValueExA(key_.get(), "PortName", nullptr, &type, nullptr, &size) ==
            ERROR_SUCCESS) {
            // Registry strings may be stored without a terminator; the extra zero byte, not
            // counted in size, supplies one.
            std::vector<char> buffer(size + 1, '\0');
            if (RegQueryValueExA(key_.get(), "PortName", nullptr, &type,
                                 reinterpret_cast<LPBYTE>(buffer.data()), &size) == ERROR_SUCCESS) {
                name = buffer.data();
                read = true;
            }
        }
        // Closed whether or not the read worked, so another port_name() returns false until
        // open_device_key() is called again.
        key_.close();
        return read;
    }

private:
    DeviceSet set_;
    DeviceKey key_;
    SP_DEVINFO_DATA member_ = {};
    DWORD index_ = 0;
};

class SetupApiBusWalk final : public UsbBusWalk {
public:
    explicit SetupApiBusWalk(HDEVINFO set) : set_(set) {}

    bool next(bool& id_read, std::string& device_id) override {
        member_ = SP_DEVINFO_DATA();
        member_.cbSize = sizeof member_;
        if (!SetupDiEnumDeviceInfo(set_.get(), index_, &member_)) return false;
        ++index_;
        char buffer[kDeviceIdBufferSize + 1] = {};
        // A failed read does not end the walk: next() still returns true, with id_read false and
        // device_id empty.
        id_read = CM_Get_Device_IDA(member_.DevInst, buffer, kDeviceIdBufferSize, 0) == CR_SUCCESS;
        device_id = id_read ? buffer : "";
        return true;
    }

    // The text itself is dropped; the answer is only whether the device has a description that can
    // be read.
    bool read_description() override {
        return read_first_string(set_.get(), member_, SPDRP_DEVICEDESC, kDescriptionBufferSize,
                                 nullptr);
    }

    bool first_hardware_id(std::string& id) override {
        return read_first_string(set_.get(), member_, SPDRP_HARDWAREID, kHardwareIdBufferSize,
                                 &id);
    }

private:
    DeviceSet set_;
    SP_DEVINFO_DATA member_ = {};
    DWORD index_ = 0;
};

}  // namespace

std::unique_ptr<PortsClassWalk> SetupApiUsbEnumerator::ports_class() {
    GUID guid;
    DWORD required = 0;
    if (!SetupDiClassGuidsFromNameA("PORTS", &guid, 1, &required)) return nullptr;
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return nullptr;
    auto* walk = new (std::nothrow) SetupApiPortsWalk(set);
    if (!walk) {
        // No walk was constructed, so nothing owns the set yet. Once one exists, its DeviceSet
        // destroys the set, and doing it here as well would destroy it twice.
        SetupDiDestroyDeviceInfoList(set);
        return nullptr;
    }
    return std::unique_ptr<PortsClassWalk>(walk);
}

std::unique_ptr<UsbBusWalk> SetupApiUsbEnumerator::usb_bus() {
    // With no class GUID given, DIGCF_ALLCLASSES is needed to take in every setup class; "USB"
    // then narrows the set to that enumerator.
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return nullptr;
    auto* walk = new (std::nothrow) SetupApiBusWalk(set);
    if (!walk) {
        SetupDiDestroyDeviceInfoList(set);
        return nullptr;
    }
    return std::unique_ptr<UsbBusWalk>(walk);
}

}  // namespace torvex
