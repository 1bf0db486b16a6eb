// SPDX-License-Identifier: MIT
// USB enumeration through SetupAPI and the configuration manager: the present
// members of the Ports class ("PORTS") and every present device of the "USB"
// enumerator.
#pragma once

#include "platform/usb_enumerator.h"

namespace torvex {

class SetupApiUsbEnumerator final : public UsbEnumerator {
public:
    std::unique_ptr<PortsClassWalk> ports_class() override;
    std::unique_ptr<UsbBusWalk> usb_bus() override;
};

}  // namespace torvex
