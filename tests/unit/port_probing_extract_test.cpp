// SPDX-License-Identifier: MIT
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/port_probing.h"

namespace torvex {
namespace {

struct ExtractCase {
    const char* reply;
    const char* serial;  // null: no serial number
};

TEST(ExtractSerialNumber, TableOfReplies) {
    const std::vector<ExtractCase> cases = {
        {"000123|10000|Resposta com Sucesso|0000||900004019|DHCP|010.000.000.108|", "900004019"},
        {"1|10000|m|0|x|900004019", nullptr},  // the sixth field is the last: no "|" after it
        {"1|10000|m|0|x||", ""},
        {"1|10000|m|0|", nullptr},
        {"1|10000", nullptr},
        {"Erro ao tentar abrir a porta", nullptr},
        {"", nullptr},
        {"000123|9999|Tempo de resposta esgotado|", nullptr},
        {"1|9999|m|0|x|S|", nullptr},
        {"1|10001|m|0|x|S|", nullptr},
        {"1|08098|m|0|x|S|", nullptr},
        {"1|abc|m|0|x|S|", "S"},           // no number counts as 0
        {"1||m|0|x|S|", "S"},              // an empty code too
        {"1| \t+3000xyz|m|0|x|S|", "S"},   // blanks, a sign, digits up to the first other
        {"1|-2000|m|0|x|S|", "S"},
        {"1|99999999999000|m|0|x|S|", nullptr},  // clamped like the C conversion
        {"|10000|m|0|x|S|", "S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        std::vector<char> reply(c.reply, c.reply + std::strlen(c.reply) + 1);
        char* serial = ExtractSerialNumber(reply.data());
        if (!c.serial) {
            EXPECT_EQ(serial, nullptr);
        } else {
            ASSERT_NE(serial, nullptr);
            EXPECT_STREQ(serial, c.serial);
            EXPECT_TRUE(serial >= reply.data() && serial < reply.data() + reply.size());
        }
    }
}

// Terminators written into the reply, shown as "#".
std::string shown(const char* bytes, size_t size) {
    std::string s(bytes, size);
    for (char& c : s)
        if (c == '\0') c = '#';
    return s;
}

TEST(ExtractSerialNumber, CutsTheReplyInPlace) {
    char reply[] = "000123|10000|Resposta com Sucesso|0000||900004019|DHCP";
    ASSERT_STREQ(ExtractSerialNumber(reply), "900004019");
    EXPECT_EQ(shown(reply, sizeof reply - 1), "000123#10000#Resposta com Sucesso#0000##900004019#DHCP");
    char busy[] = "1|10001|m|0";
    EXPECT_EQ(ExtractSerialNumber(busy), nullptr);
    EXPECT_EQ(shown(busy, sizeof busy - 1), "1#10001#m|0");
}

TEST(ExtractSerialNumber, NullReply) { EXPECT_EQ(ExtractSerialNumber(nullptr), nullptr); }

}  // namespace
}  // namespace torvex
