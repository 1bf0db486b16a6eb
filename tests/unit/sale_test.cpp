// SPDX-License-Identifier: MIT
// EnviarDadosVenda: the root-tag rewrite, the parameter block, the reply's
// compressed part, and what happens when zlib cannot do its part.
#include "commands/sale.h"

#include <algorithm>

#include "command_fixture.h"
#include "link/exchange_engine.h"

namespace torvex::testing {
namespace {

// Follows a sale from its XML text to the string handed back to the caller. A value-parameterised
// table covers the in-place rewrite of the root tag on its own; the SaleTest cases then call
// EnviarDadosVenda against a scripted port and module table. A test sets up the zlib symbol or the
// reply first, makes the call, and then reads the request, the response, the Base64 result, the
// error text and the log. Stale text is often planted in the Base64 result beforehand, so that an
// empty value proves it was cleared. SaleRefused covers the calls that must end before the port is
// opened.
struct Rewrite {
    const char* name;
    std::string before, after;
    // GoogleTest finds this friend by argument-dependent lookup, so a failing case shows its name
    // instead of the struct's raw bytes.
    friend void PrintTo(const Rewrite& r, std::ostream* os) { *os << r.name; }
};

class RootTag : public ::testing::TestWithParam<Rewrite> {};

TEST_P(RootTag, AttributesOfTheFirstCfeTagGo) {
    // A copy, because the rewrite edits its argument in place and the parameter is const.
    std::string document = GetParam().before;
    strip_root_tag_attributes(document);
    EXPECT_EQ(document, GetParam().after);
}

// The match is on a tag name that ends in CFe: in InsideALongerName the outer envCFe loses a="1",
// and the inner CFe keeps b="2" because only the first match is rewritten. Without a closing
// bracket everything after the name goes, which leaves "<CFe". The names also become test names,
// so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, RootTag,
    ::testing::Values(
        Rewrite{"AlreadyBare", "<CFe><infCFe versao=\"0.07\"/></CFe>",
                "<CFe><infCFe versao=\"0.07\"/></CFe>"},
        Rewrite{"NoCfe", "<venda><item/></venda>", "<venda><item/></venda>"},
        Rewrite{"Namespace",
                "<?xml version=\"1.0\"?><CFe xmlns=\"http://www.fazenda.sp.gov.br/sat\">"
                "<infCFe versaoDadosEnt=\"0.07\"><ide/></infCFe></CFe>",
                "<?xml version=\"1.0\"?><CFe><infCFe versaoDadosEnt=\"0.07\"><ide/></infCFe></CFe>"},
        Rewrite{"InsideALongerName", "<envCFe a=\"1\"><CFe b=\"2\"/></envCFe>",
                "<envCFe><CFe b=\"2\"/></envCFe>"},
        Rewrite{"NoClosingBracket", "<CFe xmlns=\"x\" versao", "<CFe"},
        Rewrite{"CfeAtTheEnd", "abcCFe", "abcCFe"},
        Rewrite{"Empty", "", ""},
        // The rewrite starts at the first element; what stands before it is kept.
        Rewrite{"CommentFirst",
                "<!-- CFe gerado pelo caixa 1 --><CFe xmlns=\"x\"><infCFe/></CFe>",
                "<!-- CFe gerado pelo caixa 1 --><CFe><infCFe/></CFe>"},
        Rewrite{"DeclarationCommentsInstructionsAndBlanks",
                "<?xml version=\"1.0\"?>\r\n<!--CFe-->\n\t<?pos CFe=\"1\"?> <!DOCTYPE CFe>\n<CFe xmlns=\"x\"><a/></CFe>",
                "<?xml version=\"1.0\"?>\r\n<!--CFe-->\n\t<?pos CFe=\"1\"?> <!DOCTYPE CFe>\n<CFe><a/></CFe>"},
        Rewrite{"CommentThatNeverCloses", "<!-- CFe <CFe xmlns=\"x\">", "<!-- CFe <CFe xmlns=\"x\">"}),
    [](const ::testing::TestParamInfo<Rewrite>& info) { return std::string(info.param.name); });

// A compress2 that reports 300 bytes, for the block's layout.
struct FakeZlib {
    // Static because compress2 is reached through a plain function pointer and has no object to
    // keep its state in. The values outlive a test, so use_fake_compress sets the result and the
    // level again.
    static inline int result = 0;
    static inline int level = -1;
    static inline std::string source;
    // Must keep the signature and calling convention of zlib's compress2, since its address passes
    // through void* and the compiler can no longer check the call.
    static int TORVEX_API compress2(unsigned char* dest, unsigned long* dest_length,
                                    const unsigned char* src, unsigned long src_length, int lvl) {
        // Recorded before the failure return, so a failing call leaves its arguments behind as
        // well.
        level = lvl;
        source.assign(reinterpret_cast<const char*>(src), src_length);
        if (result != 0) return result;
        for (int i = 0; i < 300; ++i) dest[i] = static_cast<unsigned char>(0xA0 + i % 7);
        *dest_length = 300;
        return 0;
    }
};

class SaleTest : public CommandTest {
protected:
    // Ends exactly at the sixth separator, where the length of the compressed part follows. The
    // literal is split after \xFA because the hex escape would otherwise swallow the "d" that
    // comes next.
    const std::string kSix = "000042|06000|0000|Emitido com sucesso + conte\xFA" "do notas.|||";
    const std::string kDocument = "PENGZT48aW5mQ0ZlIElkPSJDRmUzNTE2Ii8+PC9DRmU+";
    // Starts with a separator, which is what ends the Base64 document when the two are joined.
    const std::string kRest = "|20240105093000|CFe35160108723218000186599000040190000241331820|"
                              "2.00||Q1JJUFRPR1JBTUE=";

    // The level starts at -1, so a later value of 2 can only come from a call that reached the
    // fake.
    void use_fake_compress(int result) {
        FakeZlib::result = result;
        FakeZlib::level = -1;
        fakes.modules.symbols["compress2"] = reinterpret_cast<void*>(&FakeZlib::compress2);
    }
    // Six fields, four length bytes with the low byte first, then the stream. The length counts
    // compressed bytes, not the characters of the text.
    std::string sale_reply(const std::string& text) {
        std::string stream = zlib_stream(text);
        return kSix + le32(static_cast<uint32_t>(stream.size())) + stream;
    }
};

TEST_F(SaleTest, BlockLayoutLengthLittleEndian) {
    use_fake_compress(0);
    EnviarDadosVenda(42, "123456", "<CFe versao=\"0.07\"><infCFe/></CFe>");

    // 300 is 0x012C, so the bytes are 2C 01 00 00; a length above 255 is needed for the byte order
    // to show. The explicit count of 4 keeps the zero bytes, at which a plain C string would end.
    std::string expected = "000042|EnviarDadosVenda|123456|" + std::string("\x2C\x01\x00\x00", 4);
    for (int i = 0; i < 300; ++i) expected += static_cast<char>(0xA0 + i % 7);
    EXPECT_EQ(request(), expected);
    EXPECT_EQ(FakeZlib::level, 2);
    EXPECT_EQ(FakeZlib::source, "<CFe><infCFe/></CFe>");

    // The document before and after the rewrite, then the masked request.
    std::vector<std::string> entries = log_entries();
    // Stops the test here if entries are missing, since the next lines index into the vector.
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[0], "<CFe versao=\"0.07\"><infCFe/></CFe>");
    EXPECT_EQ(entries[1], "<CFe><infCFe/></CFe>");
    // (the port opener's entries come between)
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        "000042|EnviarDadosVenda|********|<venda compactada: 300 bytes>"),
              entries.end());
    EXPECT_NE(fakes.debugger.text.find(
                  "req -> 000042|EnviarDadosVenda|********|<venda compactada: 300 bytes>\n"),
              std::string::npos);
    // The code must be absent from the whole log, not just from the request entry. Its mask has
    // eight characters for a code of six, so it does not give the length away.
    EXPECT_EQ(log_text().find("123456"), std::string::npos);
}

TEST_F(SaleTest, RealZlibStreamCarriesTheRewrittenDocument) {
    std::string xml = "<CFe xmlns=\"x\"><infCFe>" + std::string(5000, 'v') + "</infCFe></CFe>";
    EnviarDadosVenda(42, "c", xml.c_str());
    std::string r = request();
    const std::string prefix = "000042|EnviarDadosVenda|c|";
    ASSERT_EQ(r.compare(0, prefix.size(), prefix), 0);
    // The length stands right behind the prefix, and the stream starts four bytes later. It must
    // equal the number of bytes that really follow.
    uint32_t n = read_le32(reinterpret_cast<const uint8_t*>(r.data() + prefix.size()));
    std::string stream = r.substr(prefix.size() + 4);
    EXPECT_EQ(stream.size(), n);
    EXPECT_EQ(inflate_text(stream), "<CFe><infCFe>" + std::string(5000, 'v') + "</infCFe></CFe>");
}

TEST_F(SaleTest, NormalReplyDecompressedAndItsDocumentDecoded) {
    reply(sale_reply(kDocument + kRest));
    char* r = EnviarDadosVenda(42, "c", "<CFe/>");
    EXPECT_EQ(std::string(r), kSix + kDocument + kRest);
    // The document alone, not the fields behind it.
    EXPECT_EQ(base64_result(), "<CFe><infCFe Id=\"CFe3516\"/></CFe>");
    // Built from the second and fourth reply fields.
    EXPECT_EQ(error_text(), "Codigo: 06000.\nEmitido com sucesso + conte\xFA" "do notas.");
    EXPECT_EQ(log_entries().back(), kSix + kDocument + kRest);
}

// The first and third replies have only five separators, so there is no place for a length. The
// second has the sixth but a length of 0, so the bytes after it are ignored and the response ends
// at the separator.
TEST_F(SaleTest, RepliesWithoutAStreamAreReturnedAsSent) {
    struct Case {
        const char* name;
        std::string reply, response;
    } cases[] = {
        {"no sixth separator", "000042|06001|0000|C\xF3" "digo de ativa\xE7\xE3o inv\xE1lido||",
         "000042|06001|0000|C\xF3" "digo de ativa\xE7\xE3o inv\xE1lido||"},
        {"a 0 value", kSix + le32(0) + "x\x9C garbage", kSix},
        {"a busy device", "000042|06098|0000|SAT em processamento. Tente novamente.||",
         "000042|06098|0000|SAT em processamento. Tente novamente.||"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        leave_in_base64_result("X");
        reply(c.reply);
        EXPECT_EQ(std::string(EnviarDadosVenda(42, "c", "<CFe/>")), c.response);
        EXPECT_EQ(base64_result(), "");
        EXPECT_EQ(log_text().find("descompactar"), std::string::npos);
    }
}

TEST_F(SaleTest, StreamThatFailsAppendsAndDecodesNothing) {
    std::string damaged = sale_reply(std::string(20000, 'Q') + kRest);
    // The offset skips the six fields and the length, so the change falls inside the compressed
    // bytes while the length still agrees with the stream.
    damaged[kSix.size() + 4 + damaged.size() / 3] ^= 0x55;
    struct Case {
        const char* name;
        std::string reply;
    } cases[] = {
        {"not a stream", kSix + le32(5) + "hello"},
        {"damaged in the middle", damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reply(c.reply);
        EXPECT_EQ(std::string(EnviarDadosVenda(42, "c", "<CFe/>")), kSix);
        EXPECT_EQ(base64_result(), "");
        EXPECT_EQ(log_entries().back(), kSix);
        // The failure is logged just before the response; a find result of 0 means the entry
        // begins with this text.
        EXPECT_EQ(log_entries()[log_entries().size() - 2].find("Falha ao descompactar"), 0u);
    }
}

TEST_F(SaleTest, DecompressedTextThatDoesNotFitIsDropped) {
    // Fits the 2 MB decompression output but not behind the six fields.
    reply(sale_reply(std::string(kResponseBufferSize - 20, 'A')));
    EXPECT_EQ(std::string(EnviarDadosVenda(42, "c", "<CFe/>")), kSix);
    EXPECT_EQ(base64_result(), "");
    EXPECT_NE(log_text().find("n\xE3o cabe no buffer de resposta"), std::string::npos);

    // Larger than the decompression output itself.
    reply(sale_reply(std::string(kResponseBufferSize + 10, 'A')));
    EXPECT_EQ(std::string(EnviarDadosVenda(42, "c", "<CFe/>")), kSix);
    EXPECT_EQ(base64_result(), "");
    // The buffer's last byte is still the terminator after a text larger than the buffer.
    EXPECT_EQ(lib->response[kResponseBufferSize - 1], '\0');
}

TEST_F(SaleTest, EmptyResponseIsReturnedWithoutTheFinalLogEntry) {
    leave_in_base64_result("X");
    fakes.port.reply_with(reply_frame("ABCDEF", 22));  // SYN: received, no payload
    char* r = EnviarDadosVenda(42, "c", "<CFe/>");
    EXPECT_EQ(std::string(r), "");
    EXPECT_EQ(base64_result(), "");
    EXPECT_EQ(error_text(), "Codigo: .\n");
    // The response would have been an empty entry.
    size_t empty_entries = 0;
    for (const std::string& e : log_entries()) empty_entries += e.empty();
    EXPECT_EQ(empty_entries, 0u);
}

TEST_F(SaleTest, FailureFormsOfTheEngine) {
    fakes.port.after_write.push_back({"", 8000});
    EXPECT_EQ(std::string(EnviarDadosVenda(42, "c", "<CFe/>")),
              "000042|9999|Timeout de comunica\xE7\xE3o");
    // The time-out response has three fields, so there is no fourth one to supply a message after
    // the code.
    EXPECT_EQ(error_text(), "Codigo: 9999.\n");
    EXPECT_EQ(base64_result(), "");
}

// The payload is a complete sale reply, but a bad checksum rules all of it out. The earlier sale's
// document must go too, or the caller could take it for this one's.
TEST_F(SaleTest, AReplyThatFailsItsChecksumDecodesNothing) {
    leave_in_base64_result("<CFe>an earlier sale</CFe>");
    fakes.port.reply_with(reply_frame(sale_reply(kDocument + kRest), 1, UINT32_MAX, 1));
    EXPECT_EQ(std::string(EnviarDadosVenda(42, "c", "<CFe/>")),
              "000042|9999|Resposta do SAT com soma de verifica\xE7\xE3o inv\xE1lida");
    EXPECT_EQ(base64_result(), "");
}

// Nothing reaches the device when the block cannot be made.
class SaleRefused : public SaleTest {
protected:
    // Checks totals that grow over the whole test, so call it only while no sale of that test has
    // been sent.
    void expect_refused(const char* call_text, const std::string& message) {
        SCOPED_TRACE(call_text);
        EXPECT_TRUE(fakes.port.writes.empty());
        EXPECT_EQ(fakes.port.opens, 0);
        EXPECT_EQ(std::string(lib->response), "000042|9999|" + message);
        EXPECT_EQ(log_entries().back(), "000042|9999|" + message);
        EXPECT_EQ(base64_result(), "");
    }
};

TEST_F(SaleRefused, ZlibMissingThenFoundOnTheNextCall) {
    fakes.modules.available = false;
    leave_in_base64_result("X");
    // The caller gets the library's own response buffer, not a copy.
    ASSERT_EQ(EnviarDadosVenda(42, "c", "<CFe/>"), lib->response);
    expect_refused("no module",
                   "Biblioteca zlib n\xE3o dispon\xEDvel: a venda n\xE3o foi enviada ao SAT");

    fakes.modules.available = true;
    fakes.modules.symbols.erase("compress2");
    EnviarDadosVenda(42, "c", "<CFe/>");
    expect_refused("no entry point",
                   "Biblioteca zlib n\xE3o dispon\xEDvel: a venda n\xE3o foi enviada ao SAT");

    // The real zlib function this time. One write in total shows that the two refused calls sent
    // nothing and that a failed lookup is tried again on the next call.
    fakes.modules.symbols["compress2"] = reinterpret_cast<void*>(&::compress2);
    reply("000042|06000|0000|ok||");
    EnviarDadosVenda(42, "c", "<CFe/>");
    EXPECT_EQ(fakes.port.writes.size(), 1u);
}

TEST_F(SaleRefused, CompressFailing) {
    // The zlib result code appears in the message.
    use_fake_compress(-2);
    EnviarDadosVenda(42, "c", "<CFe/>");
    expect_refused("compress2 fails",
                   "Falha ao compactar a venda (zlib -2): a venda n\xE3o foi enviada ao SAT");
}

TEST_F(SaleRefused, SaleThatDoesNotFitTheRequest) {
    // Text that hardly compresses, larger than the request can carry.
    std::string noise(2000000, ' ');
    // A fixed seed gives the same text on each run. The 90 possible characters carry about 6.49
    // bits each, so 2,000,000 of them need roughly 1,620,000 bytes even when packed ideally, more
    // than the 1,577,855 allowed. None is a zero byte, so c_str() passes the full length.
    uint32_t x = 12345;
    for (char& ch : noise) {
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>('!' + (x >> 16) % 90);
    }
    EnviarDadosVenda(42, "c", noise.c_str());
    expect_refused("too large",
                   "Venda compactada excede o limite de 1577855 bytes da requisi\xE7\xE3o: a venda "
                   "n\xE3o foi enviada ao SAT");
}

TEST_F(SaleRefused, ActivationCodeThatFillsTheRequest) {
    // The code alone uses up the payload limit and leaves no room for even a tiny sale; the
    // message is the same as for an oversized one.
    std::string code(kMaxRequestPayload, 'c');
    EnviarDadosVenda(42, code.c_str(), "<CFe/>");
    expect_refused("code too long",
                   "Venda compactada excede o limite de 1577855 bytes da requisi\xE7\xE3o: a venda "
                   "n\xE3o foi enviada ao SAT");
}

TEST_F(SaleTest, NullTextsCountAsEmpty) {
    EnviarDadosVenda(42, nullptr, nullptr);
    std::string r = request();
    EXPECT_EQ(r.substr(0, 25), "000042|EnviarDadosVenda||");
    // 25 characters of prefix and 4 length bytes come before the stream. An empty document is
    // still sent as a valid stream.
    EXPECT_EQ(inflate_text(r.substr(29)), "");
}

}  // namespace
}  // namespace torvex::testing
