// SPDX-License-Identifier: MIT
#include "commands/port_probing.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/command_runner.h"
#include "link/usb_discovery.h"

namespace torvex {

namespace {

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void log_line(LogWriter& log, const char* format, ...) {
    char line[kProbeLineSize];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    log.write(line);
}

// The standard leading-number conversion (blanks, a sign, digits), clamped to
// 32 bits as the C library's own conversion clamps an overflow.
long long leading_number(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 2147483648LL) value = 2147483648LL;
    }
    if (negative) return -value;
    return value > 2147483647LL ? 2147483647LL : value;
}

// Cuts the token at *cursor (up to the next "|") and moves past it; null when
// there is no further "|".
char* take_token(char*& cursor) {
    char* bar = std::strchr(cursor, '|');
    if (!bar) return nullptr;
    *bar = '\0';
    char* token = cursor;
    cursor = bar + 1;
    return token;
}

// The probe: ConsultarStatusOperacional as its export sends it, the code masked
// in the request's entry, the record left as the exchange left it.
char* consultar_status_operacional(CommandContext& lib, int32_t session,
                                   const char* activation_code) {
    return run_command(lib, CommandId::ConsultarStatusOperacional, session,
                       {text_argument(activation_code)});
}

// Everything both exports do on a candidate up to the probe's reply; null when
// the port did not open.
char* probe(CommandContext& lib, const std::string& port_name, int32_t session,
            const char* activation_code) {
    log_line(lib.log, "Port found: %s\r\n", port_name.c_str());
    lib.link.select_port_name(port_name.c_str());  // fits: the walk checked it
    if (!lib.link.OpenSatPort()) {
        lib.link.close();
        log_line(lib.log, "Could not open port %s\r\n", lib.link.selected_name());
        return nullptr;
    }
    // "Openned" is the entry's established spelling, kept on purpose for log readers.
    log_line(lib.log, "Openned port %s\r\n", lib.link.selected_name());
    char* reply = consultar_status_operacional(lib, session, activation_code);
    lib.log.write(reply);
    return reply;
}

void close_if_open(CommandContext& lib) {
    if (lib.link.is_open()) lib.link.close();
}

class MatchingPort final : public CandidateVisitor {
public:
    MatchingPort(CommandContext& lib, const char* wanted, int32_t session, const char* code)
        : lib_(lib), wanted_(wanted), session_(session), code_(code) {}

    bool visit(const std::string& port_name, const std::string& usb_serial) override {
        char* reply = probe(lib_, port_name, session_, code_);
        if (!reply) return true;
        char* serial = ExtractSerialNumber(reply);
        matched = serial && std::strcmp(serial, wanted_) == 0;
        // From now on the port is this SAT's only while its USB identity says so.
        if (matched) lib_.link.select_sat_by_serial(port_name, usb_serial);
        if (matched) {
            result = lib_.process.allocate_caller_block(port_name.size() + 1);
            if (result)
                std::memcpy(result, port_name.c_str(), port_name.size() + 1);
            else
                lib_.log.write("GetPortaSAT: sem mem\xF3ria para o resultado");
        }
        close_if_open(lib_);
        return !matched;  // the port stays selected for the commands that follow
    }

    char* result = nullptr;
    bool matched = false;

private:
    CommandContext& lib_;
    const char* wanted_;
    int32_t session_;
    const char* code_;
};

class PortMap final : public CandidateVisitor {
public:
    PortMap(CommandContext& lib, const char* code) : lib_(lib), code_(code) {}

    bool visit(const std::string& port_name, const std::string&) override {
        char* reply = probe(lib_, port_name, lib_.sessions.next(), code_);
        if (!reply) return true;
        char* serial = ExtractSerialNumber(reply);
        bool keep_going = true;
        if (serial && *serial) keep_going = add(serial, port_name);
        close_if_open(lib_);
        return keep_going;
    }

    char* result = nullptr;

private:
    bool add(const char* serial, const std::string& port_name) {
        if (!result) {
            result = lib_.process.allocate_caller_block(kPortMapSize);
            if (!result) {
                // A map with its first SATs missing would look whole: give none.
                lib_.log.write("GetMapaPortasSAT: sem mem\xF3ria para o mapa");
                return false;
            }
        }
        size_t used = std::strlen(result);
        size_t serial_length = std::strlen(serial);
        size_t entry = serial_length + 1 + port_name.size() + 1;
        if (used + entry + 1 > kPortMapSize) {
            // Never a cut entry: the whole entry is left out.
            log_line(lib_.log, "GetMapaPortasSAT: a entrada da porta %s (%lu bytes) n\xE3o cabe "
                     "no mapa de %lu bytes e ficou de fora",
                     port_name.c_str(), static_cast<unsigned long>(entry),
                     static_cast<unsigned long>(kPortMapSize));
            return true;
        }
        char* end = result + used;
        std::memcpy(end, serial, serial_length);
        end += serial_length;
        *end++ = ':';
        std::memcpy(end, port_name.c_str(), port_name.size());
        end += port_name.size();
        *end++ = ';';
        *end = '\0';
        return true;
    }

    CommandContext& lib_;
    const char* code_;
};

// strlen that stops looking after limit + 1 characters.
size_t bounded_length(const char* text, size_t limit) {
    size_t n = 0;
    while (n <= limit && text[n] != '\0') ++n;
    return n;
}

}  // namespace

char* ExtractSerialNumber(char* reply) {
    if (!reply) return nullptr;
    char* cursor = reply;
    if (!take_token(cursor)) return nullptr;  // the session number
    char* status = take_token(cursor);
    if (!status || leading_number(status) % 1000 != 0) return nullptr;
    for (int skipped = 0; skipped < 3; ++skipped)
        if (!take_token(cursor)) return nullptr;
    return take_token(cursor);
}

char* get_porta_sat(CommandContext& lib, const char* serial_number, int32_t session,
                    const char* activation_code) {
    if (!serial_number || bounded_length(serial_number, kMaxSerialArgument) > kMaxSerialArgument) {
        lib.log.write("GetPortaSAT: n\xFAmero de s\xE9rie nulo ou com mais de 91 caracteres "
                      "recusado");
        return nullptr;
    }
    const long pid = lib.process.process_id();
    log_line(lib.log, "Entered GetPortaSAT(%s) @ %ld\r\n", serial_number, pid);
    lib.discovery.trace();
    const SerialLink::Selection before = lib.link.selection();
    MatchingPort matching(lib, serial_number, session, activation_code);
    const bool walked = lib.discovery.walk(matching);
    // A serial number not found leaves the selection as the call found it.
    if (!matching.matched) lib.link.restore(before);
    if (!walked) return nullptr;
    log_line(lib.log, "Exiting GetPortaSAT(%s) @ %ld\r\n", serial_number, pid);
    return matching.result;
}

char* get_mapa_portas_sat(CommandContext& lib, const char* activation_code) {
    const long pid = lib.process.process_id();
    log_line(lib.log, "Entered GetMapaPortasSAT @ %ld\r\n", pid);
    lib.discovery.trace();
    PortMap map(lib, activation_code);
    bool walked = false;
    try {
        walked = lib.discovery.walk(map);
    } catch (...) {
        // The block is the caller's only once it is returned.
        if (map.result) lib.process.free_caller_block(map.result);
        throw;
    }
    if (!walked) return nullptr;
    log_line(lib.log, "Exiting GetMapaPortasSAT @ %ld\r\n", pid);
    return map.result;
}

}  // namespace torvex
