#include "api/library.h"

#include <cstring>

#include "link/usb_discovery.h"

namespace torvex {

Library::Library(const Platform& p, Storage storage)
    : platform(p),
      log(*p.clock, *p.files),
      link(*p.port, log, last_error),
      engine(link, log, last_error, *p.clock, *p.debugger, *p.console),
      zlib(*p.modules),
      sessions(*p.process) {
    if (storage == Storage::zero) {
        response_written.known_zero();
        base64_written.known_zero();
    } else {
        response_written.clear(response);
        std::memset(base64_result, 0, sizeof base64_result);
        base64_written.known_zero();
    }
    engine.track_response(response, &response_written);
    // With no port selected, the port opener asks the USB bus for the first SAT.
    if (platform.usb)
        link.set_discovery([this](std::string& port_name) {
            return FindSatPort(platform.usb, log, *platform.console, port_name);
        });
}

Library::~Library() {
    response_written.clear(response);
    base64_written.clear(base64_result);
}

bool Library::load() { return engine.allocate_buffers(); }

void Library::unload() {
    zlib.release();
    if (platform.port->has_handle()) link.close();
    engine.release_buffers();
}

}  // namespace torvex
