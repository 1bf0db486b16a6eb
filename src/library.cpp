#include "library.h"

#include "discovery/usb_discovery.h"

namespace torvex {

Library::Library(const Platform& p)
    : platform(p),
      log(*p.clock, *p.files),
      link(*p.port, log, last_error),
      engine(link, log, last_error, *p.clock, *p.debugger, *p.console),
      zlib(*p.modules),
      sessions(*p.process) {
    // With no port selected, the port opener asks the USB bus for the first SAT.
    if (platform.usb)
        link.set_discovery([this](std::string& port_name) {
            return FindSatPort(platform.usb, log, *platform.console, port_name);
        });
}

bool Library::load() { return engine.allocate_buffers(); }

void Library::unload() {
    zlib.release();
    if (platform.port->has_handle()) link.close();
    engine.release_buffers();
}

}  // namespace torvex
