// SPDX-License-Identifier: MIT
#include "device_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "file_sync.h"

namespace torvex::sim {

namespace {

// Turns a DeviceState into lines of text and back, and keeps that text in a file. Saving formats
// the whole state, writes it to a temporary file and moves that over the real one. Loading reads
// the whole file, and parse_state checks the header and the closing line before it looks at an
// entry. It fills a local state and hands it over only at the end, so a failed load leaves the
// caller's object as it was. Entry names must match on both sides, since the parser refuses one it
// does not know.
const char kHeader[] = "torvex-sim state 1";

// A space is escaped too, which lets a plain space separate a name from its value and a session
// from its reply.
std::string escaped(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // Unsigned, so that a byte such as 0xE7 is 231 and gives the digits 14 and 7. As a negative
    // number it would index kHex out of bounds.
    for (unsigned char c : value) {
        if (c > ' ' && c <= '~' && c != '%') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The strict inverse of escaped: a raw space, a control byte or a byte above "~" fails, as does a
// "%" without two hex digits after it. Lower-case digits are accepted as well. On false, out may
// hold the part decoded so far.
bool unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size()) return false;
            int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out.push_back(static_cast<char>(high << 4 | low));
            i += 2;
        } else if (c > ' ' && c <= '~') {
            out.push_back(static_cast<char>(c));
        } else {
            return false;
        }
    }
    return true;
}

// value is left alone when the text is not a number, but is already set when the number is only
// out of range.
bool whole_number(const std::string& text, long long low, long long high, long long& value) {
    // A number of at most 18 characters fits in a long long, so strtoll below cannot overflow.
    if (text.empty() || text.size() > 18) return false;
    size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size() || text.find_first_not_of("0123456789", start) != std::string::npos)
        return false;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

}  // namespace

std::string format_state(const DeviceState& s) {
    std::string out = std::string(kHeader) + "\n";
    auto entry = [&](const char* name, const std::string& value) {
        out += name;
        out += ' ';
        out += escaped(value);
        out += '\n';
    };
    entry("activated", s.activated ? "1" : "0");
    entry("activation-code", s.activation_code);
    entry("blocked", s.blocked ? "1" : "0");
    if (!s.taxpayer_cnpj.empty()) entry("taxpayer-cnpj", s.taxpayer_cnpj);
    entry("next-number", std::to_string(s.next_number));
    entry("first-key", s.first_key);
    entry("last-key", s.last_key);
    entry("last-document-time", std::to_string(static_cast<long long>(s.last_document_time)));
    entry("last-contact-time", std::to_string(static_cast<long long>(s.last_contact_time)));
    for (const std::string& key : s.pending) entry("pending", key);
    if (!s.last_fiscal_reply.empty()) entry("last-fiscal-reply", s.last_fiscal_reply);
    if (s.last_sale) {
        entry("sale-key", s.last_sale->key);
        entry("sale-total", s.last_sale->total);
        entry("sale-buyer", s.last_sale->buyer);
        entry("sale-issuer", s.last_sale->issuer_cnpj);
        entry("sale-cancelled", s.last_sale->cancelled ? "1" : "0");
        entry("sale-issued", std::to_string(static_cast<long long>(s.last_sale->issued)));
        entry("sale-software-house", s.last_sale->software_house_cnpj);
        entry("sale-sign-ac", s.last_sale->sign_ac);
        entry("sale-register", s.last_sale->register_number);
        entry("sale-ie", s.last_sale->state_registration);
        entry("sale-im", s.last_sale->municipal_registration);
    }
    for (const StoredReply& r : s.sessions)
        out += "session " + escaped(r.session) + " " + escaped(r.reply) + "\n";
    for (const std::string& line : s.log) entry("log", line);
    out += "end\n";
    return out;
}

bool parse_state(const std::string& text, DeviceState& state, std::string& error) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            error = "the last line has no line break: the file is cut";
            return false;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.empty() || lines.front() != kHeader) {
        error = std::string("line 1: not \"") + kHeader + "\"";
        return false;
    }
    if (lines.size() < 2 || lines.back() != "end") {
        error = "no closing \"end\" line: the file is cut";
        return false;
    }

    DeviceState s;
    SaleRecord sale;
    unsigned sale_fields = 0, scalars = 0;
    for (size_t n = 1; n + 1 < lines.size(); ++n) {
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(n + 1) + ": " + why;
            return false;
        };
        const std::string& line = lines[n];
        size_t space = line.find(' ');
        if (space == std::string::npos) return fail("no value");
        std::string name = line.substr(0, space);
        std::string raw = line.substr(space + 1);
        if (name == "session") {
            size_t gap = raw.find(' ');
            StoredReply r;
            if (gap == std::string::npos || !unescaped(raw.substr(0, gap), r.session) ||
                !unescaped(raw.substr(gap + 1), r.reply))
                return fail("a session entry is not \"session NUMBER REPLY\"");
            s.sessions.push_back(std::move(r));
            continue;
        }
        std::string value;
        if (!unescaped(raw, value)) return fail("bad escape or byte in the value of " + name);
        long long number = 0;
        auto flag = [&](bool& target) {
            if (value != "0" && value != "1") return false;
            target = value == "1";
            return true;
        };
        bool ok = true;
        if (name == "log") {
            s.log.push_back(value);
            continue;
        } else if (name == "activated") {
            ok = flag(s.activated);
            ++scalars;
        } else if (name == "blocked") {
            ok = flag(s.blocked);
            ++scalars;
        } else if (name == "activation-code") {
            s.activation_code = value;
            ++scalars;
        } else if (name == "next-number") {
            ok = whole_number(value, 1, 999999, number);
            s.next_number = static_cast<unsigned>(number);
            ++scalars;
        } else if (name == "last-document-time") {
            ok = whole_number(value, -(1LL << 40), 1LL << 40, number);
            s.last_document_time = static_cast<std::time_t>(number);
            ++scalars;
        } else if (name == "last-contact-time") {
            // This, the pending keys and the last fiscal reply came later: optional.
            ok = whole_number(value, -(1LL << 40), 1LL << 40, number);
            s.last_contact_time = static_cast<std::time_t>(number);
        } else if (name == "pending") {
            s.pending.push_back(value);
        } else if (name == "last-fiscal-reply") {
            s.last_fiscal_reply = value;
        } else if (name == "taxpayer-cnpj") {
            s.taxpayer_cnpj = value;
        } else if (name == "sale-issued") {
            // This and the sale's entries below came later: a file without them is whole.
            ok = whole_number(value, -(1LL << 40), 1LL << 40, number);
            sale.issued = static_cast<std::time_t>(number);
        } else if (name == "sale-software-house") {
            sale.software_house_cnpj = value;
        } else if (name == "sale-sign-ac") {
            sale.sign_ac = value;
        } else if (name == "sale-register") {
            sale.register_number = value;
        } else if (name == "sale-ie") {
            sale.state_registration = value;
        } else if (name == "sale-im") {
            sale.municipal_registration = value;
        } else if (name == "first-key") {
            s.first_key = value;
        } else if (name == "last-key") {
            s.last_key = value;
        } else if (name == "sale-key") {
            sale.key = value;
            sale_fields |= 1;
        } else if (name == "sale-total") {
            sale.total = value;
            sale_fields |= 2;
        } else if (name == "sale-buyer") {
            sale.buyer = value;
            sale_fields |= 4;
        } else if (name == "sale-issuer") {
            sale.issuer_cnpj = value;
            sale_fields |= 8;
        } else if (name == "sale-cancelled") {
            ok = flag(sale.cancelled);
            sale_fields |= 16;
        } else {
            return fail("unknown entry \"" + name + "\"");
        }
        if (!ok) return fail("bad value for " + name + ": \"" + value + "\"");
    }
    if (scalars != 5) {
        error = "activated, activation-code, blocked, next-number and last-document-time must "
                "each be there once";
        return false;
    }
    if (sale_fields != 0 && sale_fields != 31) {
        error = "the last sale is incomplete";
        return false;
    }
    if (sale_fields) s.last_sale = sale;
    state = std::move(s);
    return true;
}

StateLoad load_state_file(const std::string& path, DeviceState& state, std::string& error) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        // Only ENOENT counts as absent. A file that is there but cannot be opened must be
        // reported, or the caller would take it for a first start.
        if (errno == ENOENT) return StateLoad::absent;
        error = path + ": " + std::strerror(errno);
        return StateLoad::failed;
    }
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
    bool read_failed = std::ferror(in);
    // Kept before fclose, which may change errno.
    int saved_errno = errno;
    std::fclose(in);
    if (read_failed) {
        error = path + ": " + std::strerror(saved_errno);
        return StateLoad::failed;
    }
    std::string why;
    if (!parse_state(text, state, why)) {
        error = path + ": " + why;
        return StateLoad::failed;
    }
    return StateLoad::loaded;
}

bool save_state_file(const std::string& path, const DeviceState& state, std::string& error) {
    const std::string temporary = path + ".new";
    const std::string text = format_state(state);
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    bool ok = out && std::fwrite(text.data(), 1, text.size(), out) == text.size() && sync_file(out);
    int saved_errno = errno;
    if (out && std::fclose(out) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    // filesystem's rename replaces the old file on Windows too, where C's does not.
    std::error_code renamed;
    if (ok) std::filesystem::rename(temporary, path, renamed);
    if (!ok || renamed) {
        error = "saving the state to " + path + ": " +
                (renamed ? renamed.message() : std::string(std::strerror(saved_errno)));
        std::remove(temporary.c_str());
        return false;
    }
    if (!sync_folder_of(path)) {
        error = "syncing the folder of " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string set_aside_state_file(const std::string& path) {
    std::error_code failed;
    std::filesystem::rename(path, path + ".bad", failed);
    if (failed) return "it stays where it is (" + failed.message() + "); starting afresh";
    return "kept as " + path + ".bad; starting afresh";
}

}  // namespace torvex::sim
