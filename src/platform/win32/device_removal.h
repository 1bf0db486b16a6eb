// SPDX-License-Identifier: MIT
// The ReadFile and WriteFile errors of a USB serial port whose device has been
// removed.  Drivers differ in which one they give; all of them mean the port
// will not answer again until it is opened anew.  Plain numbers (the values of
// winerror.h), so that the list is also checked off Windows.
#pragma once

#include <cstdint>

namespace torvex {

inline bool is_device_removal_error(uint32_t code) {
    switch (code) {
        case 5:     // ERROR_ACCESS_DENIED: the port's handle outlived its device
        case 6:     // ERROR_INVALID_HANDLE
        case 22:    // ERROR_BAD_COMMAND
        case 31:    // ERROR_GEN_FAILURE
        case 433:   // ERROR_NO_SUCH_DEVICE
        case 995:   // ERROR_OPERATION_ABORTED
        case 1167:  // ERROR_DEVICE_NOT_CONNECTED
        case 1617:  // ERROR_DEVICE_REMOVED
            return true;
        default:
            return false;
    }
}

}  // namespace torvex
