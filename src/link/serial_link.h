// SPDX-License-Identifier: MIT
// Port selection and the port opener.  The port is opened at the start of every
// exchange and closed at its end; only the selected name outlives a call.
#pragma once

#include <cstddef>
#include <string>

#include "platform/services.h"
#include "support/last_error.h"
#include "support/log_writer.h"
#include "support/port_name.h"

namespace torvex {

// Automatic discovery, asked by the port opener when no port is selected.
class PortDiscovery {
public:
    // The first SAT port's name, or false when none is found.
    virtual bool find_sat_port(std::string& port_name) = 0;

protected:
    ~PortDiscovery() = default;
};

class SerialLink {
public:
    // discovery may be null: with no port selected the opener then fails.
    SerialLink(SerialPort& port, PortDiscovery* discovery, LogWriter& log, LastError& last_error)
        : port_(port), discovery_(discovery), log_(log), last_error_(last_error) {}

    // AbreSerialSAT: selects "COM<n>".  A number whose name needs more than 9
    // characters is refused (false) and the selection stays as it was.
    bool select_port_number(int number);
    // Selects a port by name; false (and no change) when it is empty or longer
    // than 9 characters.  Either way of selecting is the caller's choice, which
    // the opener never replaces.
    bool select_port_name(const char* name);
    const char* selected_name() const { return selected_; }

    // The port opener: true when the port is open on return.  Always sets the
    // last-error record (code 0, or 1 with the port error text).  A port that
    // discovery chose and that no longer opens is looked for again, once: a SAT
    // plugged back in may come up under another name.
    bool OpenSatPort();

    // Closing steps: open flag cleared, a valid handle closed.  Returns whether a
    // handle was closed successfully (CloseSerial's result).
    bool close();

    bool is_open() const { return open_; }
    // In a child process after fork(): the port counts as closed.
    void forget_open_port() { open_ = false; }
    SerialPort& port() { return port_; }

private:
    bool open_selected();
    bool discover();

    SerialPort& port_;
    PortDiscovery* discovery_;
    LogWriter& log_;
    LastError& last_error_;
    char selected_[kMaxPortNameLength + 1] = {};
    bool open_ = false;
    bool discovered_ = false;  // the selected name is discovery's, not the caller's
};

}  // namespace torvex
