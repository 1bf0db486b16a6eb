// USB enumeration: the members of the Ports device class and the devices of the
// USB bus, as the platform lists them.  The decisions about them (which member is
// a SAT, what is logged) are the discovery code's, on plain strings.
#pragma once

#include <string>
#include <vector>

namespace torvex {

class UsbEnumerator {
public:
    virtual ~UsbEnumerator() = default;
};

}  // namespace torvex
