// SPDX-License-Identifier: MIT
#include "device_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "request.h"
#include "sale_fixture.h"
#include "sat_device.h"

namespace torvex::sim {
namespace {

// Checks that a device's state survives being written as text and read back, and that damaged text
// is refused with a message that fits the damage. busy_device() produces a state with something in
// each area; one test restores it into a second device and goes on working there, another breaks
// its text in one place at a time. The last test takes small states through real files in a
// temporary directory.
const std::time_t kNow = 1767225600;

// The device starts out activated, so no activation command is needed. Passing a saved state is
// what makes it a restart; seed and clock stay the same.
DeviceConfig config(std::optional<DeviceState> saved = std::nullopt) {
    DeviceConfig c;
    c.activated = true;
    c.seed = 11;
    c.clock = [] { return kNow; };
    c.saved = std::move(saved);
    return c;
}

std::string field(const std::string& reply, size_t i) {
    std::vector<std::string> f = split_fields(reply);
    return i < f.size() ? f[i] : "<none>";
}

// A device that has lived a little: a changed code, a sale, blocking, and a
// session whose text needs escaping.
SatDevice busy_device() {
    // The order matters: the code is changed first because the later commands quote the new one,
    // and blocking comes last, after the sale. The "%" in the code and the space, newline, "%" and
    // non-ASCII byte in the session have to be escaped in the text format.
    SatDevice device(config());
    device.handle("000001|TrocarCodigoDeAtivacaoSAT|12345678|1|novo%code|novo%code");
    device.handle("000002|EnviarDadosVenda|" + sale_params("novo%code", kSale));
    device.handle("x y\n%\xE7|ConsultarSAT");
    device.handle("000004|BloquearSAT|novo%code");
    return device;
}

TEST(DeviceState, ARestoredDeviceCarriesOnWhereTheOldOneStopped) {
    SatDevice before = busy_device();
    DeviceState parsed;
    std::string error;
    ASSERT_TRUE(parse_state(format_state(before.state()), parsed, error)) << error;
    // Formatting the parsed state again compares all that the format holds, without listing the
    // fields here.
    EXPECT_EQ(format_state(parsed), format_state(before.state()));

    SatDevice after(config(parsed));
    EXPECT_TRUE(after.activated());
    EXPECT_TRUE(after.blocked());
    EXPECT_EQ(after.activation_code(), "novo%code");
    // The earlier sessions' replies, the sale's included, are still there.
    std::string sale = after.handle("000010|ConsultarNumeroSessao|novo%code|000002");
    EXPECT_EQ(field(sale, 1), "06000");
    const std::string sale_key = field(sale, 8);
    // The stored reply comes back as it was, under its own session and not under 000011.
    EXPECT_EQ(after.handle("000011|ConsultarNumeroSessao|novo%code|x y\n%\xE7"),
              "x y\n%\xE7|08000|SAT em opera\xE7\xE3o||");
    // The last sale can be cancelled, and the CF-e count goes on from 2.
    EXPECT_EQ(field(after.handle("000012|DesbloquearSAT|novo%code"), 1), "17000");
    std::string cancel = after.handle("000013|CancelarUltimaVenda|novo%code|" + sale_key + "|<CFeCanc/>");
    EXPECT_EQ(field(cancel, 1), "07000");
    EXPECT_EQ(field(cancel, 8).substr(34, 6), "000002");
    // The log goes on too, with a line for the restart.
    ASSERT_GT(after.log_lines().size(), before.log_lines().size());
    // The old log's size is the index of the first line added after the restore.
    EXPECT_EQ(after.log_lines()[before.log_lines().size()],
              timestamp14(kNow) + "|SAT|info|Equipamento SAT iniciado, serie 900004019");
}

TEST(DeviceState, AnythingButAWholeFileIsRefused) {
    const std::string whole = format_state(busy_device().state());
    // Each case starts from a valid text and spoils one thing. If the format changes and the text
    // to replace is gone, the check here fails, so a case cannot quietly test an undamaged file.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = whole;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // The last member is a piece of the message expected, which shows that the text was refused
    // for the intended reason and not for another.
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty", "", "line 1"},
        {"other header", replaced("torvex-sim state 1", "torvex-sim state 2"), "line 1"},
        {"cut short", whole.substr(0, whole.size() / 2), "cut"},
        {"no end line", replaced("end\n", ""), "end"},
        {"something after the end", whole + "log x\n", "end"},
        {"unknown entry", replaced("blocked 1", "blocked 1\ncolour blue"), "unknown entry \"colour\""},
        {"bad flag", replaced("activated 1", "activated yes"), "activated"},
        {"number out of range", replaced("next-number 2", "next-number 1000000"), "next-number"},
        {"bad escape", replaced("code novo%25code", "code novo%2"), "escape"},
        {"raw control byte", replaced("code novo%25code", "code novo\tcode"), "escape"},
        {"session without reply", replaced("session 000001 ", "session 000001"), "session"},
        {"scalar missing", replaced("blocked 1\n", ""), "once"},
        {"half a sale", replaced("sale-total 12.50\n", ""), "sale"},
    };
    for (const Case& c : cases) {
        DeviceState state;
        std::string error;
        EXPECT_FALSE(parse_state(c.text, state, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

TEST(DeviceState, FileIsReplacedWholeAndMissingOrUnreadableFilesAreTold) {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // X's.
    char dir_template[] = "/tmp/torvex-sim-state-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    std::string path = dir + "/sat.state";
    DeviceState state, loaded;
    std::string error;
    // A file that does not exist is told apart from one that cannot be used, which is "failed"
    // below.
    EXPECT_EQ(load_state_file(path, loaded, error), StateLoad::absent);

    state.activation_code = "first";
    ASSERT_TRUE(save_state_file(path, state, error)) << error;
    state.activation_code = "second";
    ASSERT_TRUE(save_state_file(path, state, error)) << error;
    ASSERT_EQ(load_state_file(path, loaded, error), StateLoad::loaded) << error;
    EXPECT_EQ(loaded.activation_code, "second");
    struct stat st {};
    EXPECT_NE(stat((path + ".new").c_str(), &st), 0) << "the temporary file stays behind";

    // The unnamed stream is closed at the end of this statement, so the text is on disk before it
    // is loaded.
    std::ofstream(path, std::ios::trunc) << "torvex-sim state 1\nactivated 1\n";
    EXPECT_EQ(load_state_file(path, loaded, error), StateLoad::failed);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(load_state_file(dir, loaded, error), StateLoad::failed);  // a directory

    EXPECT_FALSE(save_state_file(dir + "/no/such/dir/sat.state", state, error));
    EXPECT_NE(error.find("no/such/dir"), std::string::npos) << error;
    // rmdir removes only an empty directory, so the file has to go first.
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace torvex::sim
