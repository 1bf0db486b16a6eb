#include "library.h"

namespace torvex {

Library::Library(const Platform& p)
    : platform(p),
      log(*p.clock, *p.files),
      link(*p.port, log, last_error),
      engine(link, log, last_error, *p.clock, *p.debugger, *p.console),
      zlib(*p.modules),
      sessions(*p.process) {}

bool Library::load() { return engine.allocate_buffers(); }

void Library::unload() {
    zlib.release();
    if (platform.port->has_handle()) link.close();
    engine.release_buffers();
}

}  // namespace torvex
