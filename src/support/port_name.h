// SPDX-License-Identifier: MIT
// The longest port name the library selects or hands out: "COMnnnnnn", or a
// Linux name such as "ttyACM0".
#pragma once

#include <cstddef>

namespace torvex {

constexpr size_t kMaxPortNameLength = 9;

}  // namespace torvex
