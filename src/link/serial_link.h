// SPDX-License-Identifier: MIT
// Port selection and the port opener.  The port is opened at the start of every
// exchange and closed at its end; only the selection outlives a call.
//
// Which port an open uses, first match wins:
//   1. the caller's choice: AbreSerialSAT, or the port a probing export left;
//   2. the configured port: TORVEX_PORTA in the environment, else the PortaSAT
//      line of sattavio.ini, both read again at every open;
//   3. discovery: the first SAT on the USB bus, and from then on that same SAT
//      (by its serial number), wherever it is attached.
#pragma once

#include <cstddef>
#include <string>

#include "platform/services.h"
#include "support/last_error.h"
#include "support/log_writer.h"
#include "support/port_name.h"

namespace torvex {

// Automatic discovery, asked by the port opener when no port is chosen or
// configured.  A SAT is known by the serial number of its instance identifier.
class PortDiscovery {
public:
    // The first SAT port's name and serial number, or false when none is found.
    virtual bool find_sat_port(std::string& port_name, std::string& serial) = 0;
    // The port of the SAT with this serial number; false when it is not attached.
    // Another SAT is never taken in its place.
    virtual bool find_sat_with_serial(const std::string& serial, std::string& port_name) = 0;
    // Whether port_name is still a port of the SAT with this serial number (the
    // name may since have gone to another device, or to none).
    virtual bool is_port_of(const std::string& port_name, const std::string& serial) = 0;

protected:
    ~PortDiscovery() = default;
};

// The port named by configuration: the environment variable TORVEX_PORTA wins
// over the PortaSAT line of sattavio.ini.  An empty value names no port.
class PortConfiguration {
public:
    PortConfiguration(ProcessServices& process, FileAccess& files)
        : process_(process), files_(files) {}
    // The configured name and where it came from ("TORVEX_PORTA" or "PortaSAT");
    // false when neither names a port.
    bool configured_port(std::string& name, const char*& source);

private:
    ProcessServices& process_;
    FileAccess& files_;
};

class SerialLink {
public:
    // discovery and configuration may be null: that way of finding a port is
    // then left out.
    SerialLink(SerialPort& port, PortDiscovery* discovery, PortConfiguration* configuration,
               LogWriter& log, LastError& last_error)
        : port_(port), discovery_(discovery), configuration_(configuration), log_(log),
          last_error_(last_error) {}

    // AbreSerialSAT: selects "COM<n>".  A number whose name needs more than 9
    // characters is refused (false) and the selection stays as it was.
    bool select_port_number(int number);
    // Selects a port by name; false (and no change) when it is empty or longer
    // than 9 characters.  Either way of selecting is the caller's choice, which
    // the opener never replaces.
    bool select_port_name(const char* name);
    // GetPortaSAT's match: the caller's choice, which comes before a configured
    // port, but followed by the SAT's USB serial number as discovery's choice is
    // (checked before each use, looked for again when the name changed hands).
    bool select_sat_by_serial(const std::string& name, const std::string& serial);
    // The selected name: the caller's choice, or discovery's; empty when neither.
    const char* selected_name() const { return selected_; }

    // The selection as a whole, to be put back after probing.
    struct Selection {
        char name[kMaxPortNameLength + 1];
        bool discovered;
        bool chosen;
        std::string serial;
    };
    Selection selection() const;
    void restore(const Selection& saved);

    // The port opener: true when the port is open on return.  Always sets the
    // last-error record (code 0, or 1 with the port error text).
    bool OpenSatPort();

    // Closing steps: open flag cleared, a valid handle closed.  Returns whether a
    // handle was closed successfully (CloseSerial's result).
    bool close();

    bool is_open() const { return open_; }
    // In a child process after fork(): the port counts as closed.
    void forget_open_port() { open_ = false; }
    SerialPort& port() { return port_; }

private:
    bool open_named(const char* name);
    void open_configured(const std::string& name, const char* source);
    void open_discovered();
    bool follow_discovered_sat();
    bool select_discovered(const std::string& name, std::string serial, bool chosen);

    SerialPort& port_;
    PortDiscovery* discovery_;
    PortConfiguration* configuration_;
    LogWriter& log_;
    LastError& last_error_;
    char selected_[kMaxPortNameLength + 1] = {};
    bool open_ = false;
    bool discovered_ = false;  // the selected name is followed by serial_
    bool chosen_ = false;      // the caller chose it (AbreSerialSAT, GetPortaSAT)
    std::string serial_;       // the followed SAT's USB serial number
};

}  // namespace torvex
