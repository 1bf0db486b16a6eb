#include <cstring>

#include "library_fixture.h"
#include "link/frame_codec.h"

namespace torvex::testing {
namespace {

class ExchangeTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        library->link.select_port_number(5);
    }
};

TEST_F(ExchangeTest, ConsultarSatFrameAndDeliveredReply) {
    fakes.port.reply_with(reply_frame("000123|08000|SAT em opera\xE7\xE3o||"));
    int n = exchange("ConsultarSAT", 123, nullptr, 2000);

    ASSERT_EQ(fakes.port.writes.size(), 1u);
    const std::string expected(
        "\x01\x00\x00\x00\x13\x00\x00\x00"
        "000123|ConsultarSAT\x58",
        28);
    EXPECT_EQ(fakes.port.writes[0], expected);
    EXPECT_EQ(response(), "000123|08000|SAT em opera\xE7\xE3o||");
    EXPECT_EQ(n, static_cast<int>(response().size()));
    EXPECT_EQ(fakes.port.opened_paths[0], "\\\\.\\COM5");
    EXPECT_FALSE(fakes.port.has_handle());
    EXPECT_FALSE(library->link.is_open());
}

}  // namespace
}  // namespace torvex::testing
