// SPDX-License-Identifier: MIT
// What the commands run on: the link and its engine, the discovery of SAT ports,
// zlib, the last-error record, the log, session numbers, the process services
// (the probing's caller blocks), and the response and Base64 areas.  The library's one instance
// (api/library.h) is one; tests make their own on fake services.
//
// The response and the Base64 result are large, and must read as zero beyond
// what was written into them.  In the library's static storage they are never
// cleared whole: that storage is zero at load, each area's written extent is
// kept, and the destructor clears that extent, so that the storage starts from
// zero again at the next load.  Untouched, their pages are never made resident.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "commands/compression_adapter.h"
#include "link/exchange_engine.h"
#include "link/serial_link.h"
#include "link/usb_discovery.h"
#include "platform/services.h"
#include "support/last_error.h"
#include "support/log_writer.h"
#include "support/session_numbers.h"
#include "support/written_extent.h"

namespace torvex {

constexpr size_t kBase64ResultSize = 0x200000;

class CommandContext {
public:
    // What the storage an instance is built in holds.  Only the library's own
    // static storage is known to be zero; elsewhere the large areas are cleared.
    enum class Storage { unknown, zero };
    CommandContext(const Platform& platform, Storage storage);
    CommandContext(const CommandContext&) = delete;
    CommandContext& operator=(const CommandContext&) = delete;
    ~CommandContext();

    // The caller blocks of the probing commands and the process id in their entries.
    ProcessServices& process;
    LastError last_error;
    LogWriter log;
    SessionNumbers sessions;
    // With no port selected, the port opener asks the USB bus for the first SAT;
    // the probing commands walk the same candidates.
    UsbPortDiscovery discovery;
    // TORVEX_PORTA or PortaSAT, asked when no port is chosen.
    PortConfiguration port_configuration;
    SerialLink link;
    ExchangeEngine engine;
    CompressionAdapter zlib;
    // Not initialised by a member initialiser: see above.
    char response[kResponseBufferSize];
    // One byte more than the cleared region, so that a full result still ends in zero.
    char base64_result[kBase64ResultSize + 1];
    WrittenExtent response_written{kResponseBufferSize};
    WrittenExtent base64_written{kBase64ResultSize};
    TrackedArea response_area() { return {response, &response_written}; }
    TrackedArea base64_area() { return {base64_result, &base64_written}; }

    // Scratch storage of the sale path, kept for the library's lifetime so that a
    // sale does not fetch fresh pages from the system each time.
    std::string sale_document;
    std::unique_ptr<char[]> sale_block;
    std::unique_ptr<char[]> sale_text;
};

}  // namespace torvex
