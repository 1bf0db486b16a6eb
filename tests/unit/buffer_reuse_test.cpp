// SPDX-License-Identifier: MIT
// A small call after a large one: the response and the Base64 result are cleared
// only as far as earlier calls wrote into them, so every byte a caller can read
// must still be what clearing them whole would give, and a request shown in the
// log and the debugger must end where this request ends.
#include <cstring>
#include <algorithm>

#include "command_fixture.h"

namespace torvex::testing {
namespace {

class BufferReuseTest : public CommandTest {
protected:
    // Where a non-zero byte stands in [from, size), or size when there is none.
    static size_t first_nonzero(const char* area, size_t from, size_t size) {
        for (size_t i = from; i < size; ++i)
            if (area[i]) return i;
        return size;
    }
    // The response holds `expected` and zeros up to its last byte.
    void expect_response(const std::string& expected) {
        EXPECT_EQ(std::string(lib->response, expected.size()), expected);
        EXPECT_EQ(first_nonzero(lib->response, expected.size(), kResponseBufferSize),
                  kResponseBufferSize);
    }
    // The Base64 result holds `expected` and zeros up to its last byte.
    void expect_base64_result(const std::string& expected) {
        EXPECT_EQ(std::string(lib->base64_result, expected.size()), expected);
        EXPECT_EQ(first_nonzero(lib->base64_result, expected.size(), kBase64ResultSize + 1),
                  kBase64ResultSize + 1);
    }
    // A cancellation reply whose document decodes to `document`.
    void cancellation_reply(int session, const std::string& document) {
        static const char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        for (size_t i = 0; i + 2 < document.size(); i += 3) {
            unsigned v = static_cast<unsigned char>(document[i]) << 16 |
                         static_cast<unsigned char>(document[i + 1]) << 8 |
                         static_cast<unsigned char>(document[i + 2]);
            for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(v >> shift) & 63];
        }
        char head[16];
        std::snprintf(head, sizeof head, "%06d", session);
        reply(head + std::string("|07000|0000|Cupom cancelado|||") + text + "|20240105093000||");
    }
    void large_reply_first() {
        reply("000001|08000|" + std::string(900000, 'r') + "||");
        ConsultarSAT(1);
        ASSERT_EQ(std::strlen(lib->response), 900000u + 15);
    }
};

struct Second {
    const char* name;
    std::string frame;  // what the device sends; empty: nothing
    bool port_fails;
    std::string response;
};

TEST_F(BufferReuseTest, ResponseAfterALargeOneIsZeroPastWhatWasDelivered) {
    const std::string zero_inside("000002|08000|a\0b||", 18);
    const Second cases[] = {
        {"a short reply", reply_frame("000002|08000|ok||"), false, "000002|08000|ok||"},
        {"a payload with a zero inside", reply_frame(zero_inside), false, zero_inside},
        {"a frame that carries no text", reply_frame("ABCDEF", 22), false, ""},
        {"a silent device", "", false, "000002|9999|Timeout de comunica\xE7\xE3o"},
        {"a port that cannot be opened", "", true, "Erro ao tentar abrir a porta"},
    };
    for (const Second& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.port.fail_open = false;
        ASSERT_NO_FATAL_FAILURE(large_reply_first());
        if (!c.frame.empty()) fakes.port.reply_with(c.frame);
        fakes.port.fail_open = c.port_fails;
        ConsultarSAT(2);
        expect_response(c.response);
    }
}

TEST_F(BufferReuseTest, Base64ResultAfterALargeDocumentIsZeroPastTheNewOne) {
    std::string large(300000, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('A' + i % 26);
    cancellation_reply(1, large);
    CancelarUltimaVenda(1, "c", "CFe3516", "<CFeCanc/>");
    ASSERT_EQ(std::string(lib->base64_result, 4), "ABCD");

    cancellation_reply(2, "foobar");
    CancelarUltimaVenda(2, "c", "CFe3516", "<CFeCanc/>");
    expect_base64_result("foobar");

    // A failed payload command leaves nothing at all.
    reply("000003|07001|0000|C\xF3" "digo de ativa\xE7\xE3o inv\xE1lido|||");
    CancelarUltimaVenda(3, "c", "CFe3516", "<CFeCanc/>");
    expect_base64_result("");
}

TEST_F(BufferReuseTest, SaleAfterALargeOneIsZeroPastItsText) {
    const std::string six = "000001|06000|0000|Emitido com sucesso|||";
    auto sale_reply = [&](const std::string& text) {
        std::string stream = zlib_stream(text);
        reply(six + le32(static_cast<uint32_t>(stream.size())) + stream);
    };
    const std::string rest = "|20240105093000|CFe35|2.00||";
    sale_reply(std::string(600000, 'Q') + rest);
    EnviarDadosVenda(1, "c", "<CFe/>");
    ASSERT_EQ(std::strlen(lib->response), six.size() + 600000 + rest.size());

    sale_reply("Zm9vYmFy" + rest);
    EnviarDadosVenda(1, "c", "<CFe/>");
    expect_response(six + "Zm9vYmFy" + rest);
    expect_base64_result("foobar");

    // A damaged stream appends nothing: the compressed part is gone whole.
    reply(six + le32(9) + "x\x9C garbage");
    EnviarDadosVenda(1, "c", "<CFe/>");
    expect_response(six);
    expect_base64_result("");
}

TEST_F(BufferReuseTest, LoadedAgainStartsFromZero) {
    ASSERT_NO_FATAL_FAILURE(large_reply_first());
    cancellation_reply(2, std::string(3000, 'x'));
    CancelarUltimaVenda(2, "c", "CFe3516", "<CFeCanc/>");
    ASSERT_EQ(lib->base64_result[0], 'x');

    unload_library();
    load_library(fakes.platform());
    lib = loaded_library();
    ASSERT_NE(lib, nullptr);
    expect_response("");
    expect_base64_result("");
}

TEST_F(BufferReuseTest, ShortRequestAfterALongOneShowsItselfOnly) {
    reply("000001|05000|Certificado transmitido com sucesso||");
    ComunicarCertificadoICPBRASIL(1, "c", std::string(50000, 'M').c_str());
    reply("000002|08000|ok||");
    ConsultarSAT(2);

    EXPECT_EQ(request(1), "000002|ConsultarSAT");
    const std::vector<std::string> entries = log_entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "000002|ConsultarSAT"), entries.end());
    EXPECT_NE(fakes.debugger.text.find("req -> 000002|ConsultarSAT\n"), std::string::npos);
}

}  // namespace
}  // namespace torvex::testing
