// The library's whole process-wide state, and the services it runs on.  One
// instance lives in static storage while the library is loaded (lifecycle.cpp);
// tests make their own on fake services.
#pragma once

#include <cstddef>

#include "commands/compression_adapter.h"
#include "link/exchange_engine.h"
#include "link/serial_link.h"
#include "platform/services.h"
#include "support/last_error.h"
#include "support/log_writer.h"
#include "support/session_numbers.h"

namespace torvex {

constexpr size_t kBase64ResultSize = 0x200000;

class Library {
public:
    explicit Library(const Platform& platform);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Load: the engine's working buffers.  False when they could not be had; the
    // library stays usable but refuses to exchange.
    bool load();
    // Unload: zlib released, the port closed, the working buffers released.
    void unload();

    Platform platform;
    LastError last_error;
    LogWriter log;
    SerialLink link;
    ExchangeEngine engine;
    CompressionAdapter zlib;
    SessionNumbers sessions;
    char response[kResponseBufferSize] = {};
    // One byte more than the cleared region, so that a full result still ends in zero.
    char base64_result[kBase64ResultSize + 1] = {};
};

}  // namespace torvex
