// SPDX-License-Identifier: MIT
#include "library_file.h"

#include <cstdint>
#include <fstream>

#include "platform.h"

namespace torvex::cli {

namespace {

// Works out from a file's first bytes whether a library is 32-bit or 64-bit, and words a message
// when that differs from the client. width_mismatch reads the header through library_file_width,
// and library_width tells PE from ELF; 0 means unknown all the way up and gives no message.
// little_endian builds the number from the highest byte down, so the bytes 64 86 give 0x8664, and
// it leaves the range check to its caller.
uint32_t little_endian(const std::string& bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

constexpr uint32_t kMachineI386 = 0x014C;
constexpr uint32_t kMachineAmd64 = 0x8664;
constexpr uint32_t kMachineArm64 = 0xAA64;

int pe_width(const std::string& bytes) {
    // The four-byte offset at 0x3C ends at 0x40, so a shorter text cannot hold it.
    if (bytes.size() < 0x40) return 0;
    size_t pe = little_endian(bytes, 0x3C, 4);  // e_lfanew
    // The first test keeps the subtraction from wrapping round; six bytes cover the signature and
    // the Machine field read below. The length 4 is given because the literal contains zero bytes.
    if (pe > bytes.size() || bytes.size() - pe < 6 || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return 0;
    switch (little_endian(bytes, pe + 4, 2)) {
        case kMachineI386: return 32;
        case kMachineAmd64:
        case kMachineArm64: return 64;
        default: return 0;
    }
}

std::string file_name(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int library_width(const std::string& header) {
    if (header.compare(0, 2, "MZ") == 0) return pe_width(header);
    // The literal is split because the E would otherwise be read as one more hex digit of the
    // escape.
    if (header.size() > 4 && header.compare(0, 4, "\x7F" "ELF") == 0) {
        if (header[4] == 1) return 32;  // EI_CLASS: ELFCLASS32
        if (header[4] == 2) return 64;
    }
    return 0;
}

int library_file_width(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    std::string header(4096, '\0');
    in.read(&header[0], static_cast<std::streamsize>(header.size()));
    // A file under 4,096 bytes ends the read early, yet gcount still tells what arrived; the
    // padding zeros are dropped.
    header.resize(static_cast<size_t>(in.gcount()));
    return library_width(header);
}

std::string width_mismatch(const std::string& path) {
    int width = library_file_width(path);
    if (width == 0 || width == client_width()) return "";
    return file_name(path) + " is a " + std::to_string(width) + "-bit library and this " +
           platform::client_file_name() + " is " + std::to_string(client_width()) + "-bit: take " +
           platform::library_for_client();
}

}  // namespace torvex::cli
