// SPDX-License-Identifier: MIT
// How wind-down reads the status reply: the CF-e waiting for the SEFAZ, the
// state, the last contact and the certificate; and the SHA-256 of its files.
#include <gtest/gtest.h>

#include "sha256.h"
#include "wind_down.h"

namespace torvex::cli {
namespace {

// A 44-digit key with CF-e number n (digits 32 to 37).
std::string key(int n) {
    // Six digits and the terminator fit. The prefix below is 31 characters long, so the number
    // lands on digits 32 to 37, and the 7 digits after it bring the key to 44. The check digit is
    // not computed, as pending_cfe() looks only at length and digits.
    char number[8];
    std::snprintf(number, sizeof number, "%06d", n);
    return "3526011671611400017259900004019" + std::string(number) + "1234567";
}

TEST(WindDownReading, PendingCfeFromTheTwoListEnds) {
    const std::string zeros(44, '0');
    // An end that is neither empty nor zeros but has the wrong form must give any true, known
    // false and count 0: "not a key" is 47 characters with its prefix, "cut short" is 40.
    struct Case {
        const char* name;
        std::string first, last;
        bool any, known;
        long count;
    } cases[] = {
        {"zeros", zeros, zeros, false, true, 0},
        {"empty", "", "", false, true, 0},
        {"one", key(7), key(7), true, true, 1},
        {"a range", key(7), key(11), true, true, 5},
        {"across 999999", key(999998), key(2), true, true, 4},
        {"the first end only", key(7), zeros, true, true, 1},
        {"the last end only", "", key(9), true, true, 1},
        {"not a key", "CFe" + key(7), key(8), true, false, 0},
        {"cut short", key(7).substr(0, 40), "", true, false, 0},
    };
    for (const Case& c : cases) {
        // Puts the row's name into a failure message, since the expectations are the same lines
        // for each row.
        SCOPED_TRACE(c.name);
        PendingCfe p = pending_cfe(c.first, c.last);
        EXPECT_EQ(p.any, c.any);
        EXPECT_EQ(p.known, c.known);
        EXPECT_EQ(p.count, c.count);
    }
}

// Builds a 10000 reply of exactly 28 fields, the fewest read_device_status() accepts. The lists
// argument fills two of them, so it must bring its own "|" between the first and the last key. The
// device clock is fixed at 20261224003228, which keeps the certificate results independent of the
// day the test runs.
std::string status_reply(const std::string& lists, const std::string& last_contact,
                         const std::string& expires, const std::string& state) {
    return "018508|10000|Resposta com Sucesso|||900004019|DHCP|010.000.000.108|"
           "30:40:03:19:19:40|255.255.255.000|010.000.000.001|008.008.008.008|"
           "008.008.004.004|CONECTADO|ALTO|4 GB|260 MB|20261224003228|01.00.00|00.06|" +
           key(12) + "|" + lists + "|20261224003000|" + last_contact + "|20250101|" + expires +
           "|" + state;
}

TEST(WindDownReading, StateContactAndCertificate) {
    // Keys 10 to 12 make three pending CF-e, and 20300101 lies after the clock's 20261224.
    DeviceReading d = read_device_status(read_response(
        status_reply(key(10) + "|" + key(12), "20261220120000", "20300101", "0")));
    ASSERT_TRUE(d.read);
    EXPECT_EQ(d.serial, "900004019");
    EXPECT_FALSE(d.blocked);
    EXPECT_EQ(d.state_words, "0 (unblocked)");
    EXPECT_EQ(d.pending.count, 3);
    EXPECT_EQ(d.last_sefaz_contact, "2026-12-20 12:00:00");
    EXPECT_EQ(d.certificate_validity, "valid until 2030-01-01");

    // Zeros at one end and an empty field at the other both mean no key, so nothing is pending.
    // The certificate ended one day before the device's clock.
    d = read_device_status(read_response(status_reply(std::string(44, '0') + "|", "00000000000000",
                                                      "20261223", "4")));
    EXPECT_TRUE(d.blocked);
    EXPECT_EQ(d.state_words, "4 (blocked for deactivation)");
    EXPECT_FALSE(d.pending.any);
    EXPECT_EQ(d.last_sefaz_contact, "never (\"00000000000000\")");
    EXPECT_EQ(d.certificate_validity, "expired on 2026-12-23");
    EXPECT_EQ(read_device_status(read_response(status_reply("|", "", "", "2"))).certificate_validity,
              "unknown");

    // Another code, or too few fields: nothing read, so nothing is known to be settled.
    EXPECT_FALSE(read_device_status(read_response("000001|10001|C\xF3" "digo inv\xE1lido||")).read);
    // The right code but only 6 fields, so the field count alone turns this reply down.
    EXPECT_FALSE(read_device_status(read_response("000001|10000|ok|||900004019")).read);
}

TEST(Sha256, KnownDigests) {
    // With no input, the digest comes from a block of padding alone.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length goes into a second block.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1000000 bytes are exactly 15625 blocks of 64, so the padding and the length need a block of
    // their own.
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace torvex::cli
