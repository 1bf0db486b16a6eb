// SPDX-License-Identifier: MIT
#include "commands/command_context.h"

#include <cstring>

namespace torvex {

CommandContext::CommandContext(const Platform& p, Storage storage)
    : process(*p.process),
      log(*p.clock, *p.files),
      sessions(*p.process),
      discovery(p.usb, log, *p.console),
      port_configuration(*p.process, *p.files),
      link(*p.port, p.usb ? &discovery : nullptr, &port_configuration, log, last_error),
      engine(link, log, last_error, *p.clock, *p.debugger, *p.console, *p.files),
      zlib(*p.modules) {
    if (storage == Storage::zero) {
        response_written.known_zero();
        base64_written.known_zero();
    } else {
        response_written.clear(response);
        std::memset(base64_result, 0, sizeof base64_result);
        base64_written.known_zero();
    }
}

CommandContext::~CommandContext() {
    response_written.clear(response);
    base64_written.clear(base64_result);
}

}  // namespace torvex
