// SPDX-License-Identifier: MIT
// Runs the built torvex-sim binary and talks to it through its pseudo-terminal
// the way the host does: open the port, clear it, write a frame, read, close.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "codec.h"
#include "faults.h"
#include "frame.h"
#include "request.h"
#include "sale_fixture.h"
#include "sim_child.h"

namespace torvex::sim {
namespace {

// Milliseconds on the steady clock, so a change of the wall clock cannot stretch or shorten a
// deadline. The value has meaning only as a difference between two calls.
long now_ms() {
    using namespace std::chrono;
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// One running simulator with its own temporary directory, which holds the link to its terminal.
// The constructor returns once the ready line is in or the wait for it is over, so a test checks
// ready_line() or the first exchange to know that the start worked. The destructor ends the child,
// which makes the closing brace of a scope the point where the simulator is gone.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> extra) {
        char dir_template[] = "/tmp/torvex-sim-test-XXXXXX";
        dir_ = mkdtemp(dir_template);
        link_ = dir_ + "/sat";
        std::vector<std::string> args = {"--link", link_, "--quiet"};
        // The test's own arguments follow the link and --quiet, which every simulator started here
        // gets.
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = start_sim_child(args, ready_line_);
    }
    ~SimProcess() {
        // The child has to be gone before its directory is cleared. It removes its link itself on
        // SIGTERM; the remove below covers a child that ended another way, since rmdir succeeds
        // only on an empty directory.
        stop();
        std::remove(link_.c_str());
        rmdir(dir_.c_str());
    }
    // Exit status after SIGTERM, -1 when it did not end normally.
    int stop() {
        // A second call returns the stored status, so a test may call stop() itself and leave the
        // destructor to call it again. A failed start, with pid_ at -1, must also end here:
        // kill(-1, ...) would signal every process this user may signal.
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }
    const std::string& link() const { return link_; }
    const std::string& ready_line() const { return ready_line_; }

private:
    std::string dir_, link_, ready_line_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Opens the terminal in raw mode, because the default line discipline would echo, translate or
// hold back bytes of a binary frame. A failed open gives back the negative descriptor for the
// caller to check.
int open_port(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return fd;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    // Drops input that arrived but was never read, so the remains of an earlier reply are not
    // taken for the next one.
    tcflush(fd, TCIFLUSH);
    return fd;
}

// Loops because write may take only part of the bytes. The ASSERT leaves just this function: the
// test is marked failed, but its caller goes on.
void write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

// Reads until a whole reply frame is in or the line stays silent for quiet_ms.
std::string read_reply(int fd, int quiet_ms = 1000) {
    std::string got;
    std::vector<char> buffer(1 << 16);
    pollfd p{fd, POLLIN, 0};
    // quiet_ms limits each silence, not the whole reply, so a slow reply is read to its end as
    // long as no gap is that long.
    while (poll(&p, 1, quiet_ms) > 0) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        got.append(buffer.data(), static_cast<size_t>(n));
        // A frame is 13 bytes of header, with the payload length in little-endian at offset 9,
        // then the payload and one closing byte. "000001|ConsultarSAT" has 19 characters, so its
        // frame is 19 + 14 = 33 bytes. The length can be read only once 13 bytes are in.
        if (got.size() >= 13 &&
            got.size() >= read_le32(reinterpret_cast<const unsigned char*>(got.data() + 9)) + 14)
            break;
    }
    return got;
}

// Cuts received bytes into whole frames by their declared lengths.
std::vector<std::string> frames_in(const std::string& bytes) {
    std::vector<std::string> frames;
    size_t at = 0;
    // at never passes the end, so the unsigned subtraction cannot wrap. An incomplete frame at the
    // end is left out, and the closing byte is not checked here.
    while (bytes.size() - at >= 13) {
        size_t size = read_le32(reinterpret_cast<const unsigned char*>(bytes.data() + at + 9)) + 14;
        if (bytes.size() - at < size) break;
        frames.push_back(bytes.substr(at, size));
        at += size;
    }
    return frames;
}

// Strips the 13 header bytes and the closing byte. Anything shorter than 14 bytes gives an empty
// string, so a missing reply fails a comparison instead of making substr throw.
std::string payload_of(const std::string& frame) { return frame.size() >= 14 ? frame.substr(13, frame.size() - 14) : ""; }

bool has_payload(const std::string& bytes, const std::string& payload) {
    for (const std::string& frame : frames_in(bytes))
        if (payload_of(frame) == payload) return true;
    return false;
}

// Reads into got for ms, or (given until) only until a frame with that payload is in.
void read_into(int fd, std::string& got, long ms, const std::string* until = nullptr) {
    std::vector<char> buffer(1 << 16);
    // The time left is worked out anew from a fixed end, so bytes that keep trickling in cannot
    // extend the wait. The payload is looked for before each poll: if got already holds it,
    // nothing is read.
    for (long end = now_ms() + ms, left = ms; left > 0 && !(until && has_payload(got, *until));
         left = end - now_ms()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n > 0) got.append(buffer.data(), static_cast<size_t>(n));
    }
}

// Everything that arrives within ms.
std::string read_for(int fd, long ms) {
    std::string got;
    // With no payload to stop at, this takes the full ms even when a reply is already in. Tests
    // that expect silence or count dripped bytes depend on that.
    read_into(fd, got, ms);
    return got;
}

// A reply that must come, read with a deadline only a lost reply misses.
constexpr long kReplyDeadlineMs = 10000;

// One full host cycle with a fresh open and close of the port. The result is the raw frame, empty
// when nothing came within read_reply's silence limit.
std::string exchange(const std::string& port, uint8_t seq, const std::string& payload) {
    int fd = open_port(port);
    EXPECT_GE(fd, 0) << port;
    write_all(fd, BuildRequestFrame(seq, payload));
    std::string reply = read_reply(fd);
    close(fd);
    return reply;
}

TEST(SimProcess, AnswersEveryExchangeAcrossReopensOfThePort) {
    SimProcess sim({"--serial", "555000111"});
    ASSERT_EQ(sim.ready_line().rfind("ready /dev/pts/", 0), 0u) << sim.ready_line();
    // readlink adds no terminator; the zeroed array and the size less one keep target a valid
    // string.
    char target[256] = {};
    ASSERT_GT(readlink(sim.link().c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim.ready_line(), std::string("ready ") + target);

    // Each round opens the port again and uses another sequence number, which the reply has to
    // carry back. Comparing whole frames covers the header and closing byte too.
    for (int round = 0; round < 3; ++round) {
        std::string reply = exchange(sim.link(), static_cast<uint8_t>(round), "000123|ConsultarSAT");
        ASSERT_EQ(reply, build_reply_frame(1, static_cast<uint8_t>(round), "000123|08000|SAT em opera\xE7\xE3o||"))
            << "round " << round;
    }
    std::string status = payload_of(exchange(sim.link(), 200, "000124|ConsultarStatusOperacional|x"));
    const std::string head = "000124|10000|Resposta com Sucesso|||555000111|";
    EXPECT_EQ(status.substr(0, head.size()), head);
}

// A request cut short, then requests every 400 ms: the cut one is given up
// about a second after its first byte (its 2,000 declared bytes need 174 ms at
// line speed), not held for as long as bytes keep coming.
TEST(SimProcess, RequestsBehindACutOneAreAnsweredAfterASecond) {
    SimProcess sim({});
    int fd = open_port(sim.link());
    ASSERT_GE(fd, 0);
    std::string cut = BuildRequestFrame(1, "000001|EnviarDadosVenda|" + std::string(1980, 'x'));
    // The header and 47 payload bytes, out of the 2,004 that the header declares.
    write_all(fd, cut.substr(0, 60));
    std::string replies;
    // Each turn takes about 450 ms, so the requests go out at roughly 0.4, 0.85, 1.3 s and so on
    // up to 3.6 s. The first ones may be swallowed as part of the cut frame, which is why only
    // four of the eight replies are demanded below.
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        write_all(fd, BuildRequestFrame(static_cast<uint8_t>(10 + i),
                                        "00001" + std::to_string(i) + "|ConsultarSAT"));
        replies += read_for(fd, 50);
    }
    const std::string last = "000017|08000|SAT em opera\xE7\xE3o||";
    // The last request's reply shows that the backlog is through, so the count below is not taken
    // too early.
    read_into(fd, replies, kReplyDeadlineMs, &last);
    std::vector<std::string> frames = frames_in(replies);
    ASSERT_GE(frames.size(), 4u) << "the requests after the first second are answered";
    EXPECT_EQ(payload_of(frames.back()), last);
    close(fd);
}

TEST(SimProcess, IgnoresABadFrameAndAssemblesASplitOne) {
    SimProcess sim({});
    int fd = open_port(sim.link());
    ASSERT_GE(fd, 0);
    std::string bad = BuildRequestFrame(1, "000001|ConsultarSAT");
    // Only the closing byte changes, so the frame still has its declared length and must be
    // refused for that byte alone, without any reply.
    bad.back() = static_cast<char>(bad.back() ^ 0x55);
    write_all(fd, bad);
    EXPECT_EQ(read_reply(fd, 300), "");

    std::string good = BuildRequestFrame(2, "000002|ConsultarSAT");
    // Five bytes stop short of the length field at offset 9, so the simulator has to keep a header
    // it cannot measure yet.
    write_all(fd, good.substr(0, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    write_all(fd, good.substr(5));
    EXPECT_EQ(payload_of(read_reply(fd)), "000002|08000|SAT em opera\xE7\xE3o||");
    close(fd);
}

TEST(SimProcess, RecordsRequestsWithTheSaleDocumentInClear) {
    char record_template[] = "/tmp/torvex-sim-record-XXXXXX";
    int record_fd = mkstemp(record_template);
    ASSERT_GE(record_fd, 0);
    close(record_fd);
    std::string record = record_template;
    SimProcess sim({"--activated", "--code", "abc", "--record", record});
    std::string xml = "<CFe><infCFe><emit><CNPJ>61099008000141</CNPJ></emit></infCFe></CFe>";
    std::string stream = zlib_compress(xml);
    // The document travels as the code, a bar, the compressed size in four little-endian bytes,
    // and the zlib stream. The record must show that compressed size as n, but the XML itself in
    // clear.
    std::string block = "abc|";
    append_le32(block, static_cast<uint32_t>(stream.size()));
    std::string sale = payload_of(exchange(sim.link(), 1, "000010|EnviarDadosVenda|" + block + stream));
    EXPECT_EQ(sale.substr(0, 18), "000010|06000|0000|");
    exchange(sim.link(), 2, "000011|BloquearSAT|abc");

    // The simulator is still running here, so its record must reach the file without waiting for
    // the exit.
    std::ifstream in(record, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "000010|EnviarDadosVenda|abc|<binary n=" + std::to_string(stream.size()) + ">" + xml +
                              "\n000011|BloquearSAT|abc\n");
    std::remove(record.c_str());
}

TEST(SimProcess, DripsOneByteAtTheGivenPace) {
    SimProcess sim({"--fault", "drip", "--fault-arg", "15"});
    int fd = open_port(sim.link());
    ASSERT_GE(fd, 0);
    long start = now_ms();
    write_all(fd, BuildRequestFrame(0, "000001|ConsultarSAT"));
    std::string reply = read_reply(fd);
    long took = now_ms() - start;
    close(fd);
    ASSERT_EQ(reply, build_reply_frame(1, 0, "000001|08000|SAT em opera\xE7\xE3o||"));
    // A reply of N bytes has N - 1 gaps. This one has 30 payload bytes, so 44 in all, and takes at
    // least 43 * 15 = 645 ms.
    EXPECT_GE(took, static_cast<long>(reply.size() - 1) * 15);
}

TEST(SimProcess, WritesAnOversizeReplyThatExceedsThePtyBuffer) {
    SimProcess sim({"--fault", "oversize", "--fault-arg", "300000"});
    std::string reply = exchange(sim.link(), 0, "000001|ConsultarSAT");
    // The 300,000 payload bytes asked for plus the 14 around them. They arrive whole only if the
    // simulator goes on writing as the test drains the terminal.
    ASSERT_EQ(reply.size(), 300014u);
    EXPECT_EQ(read_le32(reinterpret_cast<const unsigned char*>(reply.data() + 9)), 300000u);
}

TEST(SimProcess, LateHoldsAReplyUntilTheNextRequestThenSendsItFirst) {
    SimProcess sim({"--activated", "--fault", "late"});
    int fd = open_port(sim.link());
    ASSERT_GE(fd, 0);
    const std::string consult = "|08000|SAT em opera\xE7\xE3o||";
    // The second round shows that holding a reply works again after one has been released.
    for (int round = 0; round < 2; ++round) {
        // The sale's reply waits, whatever the host's patience...
        write_all(fd, BuildRequestFrame(1, "000010|EnviarDadosVenda|" + sale_params("12345678", kSale)));
        EXPECT_EQ(read_for(fd, 300), "") << round;
        // ...and comes, whole and with its own session and sequence, before the next reply.
        write_all(fd, BuildRequestFrame(2, "000011|ConsultarSAT"));
        std::string both;
        const std::string next = "000011" + consult;
        // The held reply must come first, so once the later payload is in, both frames are.
        read_into(fd, both, kReplyDeadlineMs, &next);
        std::vector<std::string> frames = frames_in(both);
        ASSERT_EQ(frames.size(), 2u) << round;
        // Byte 1 of a frame is its sequence number: the sale's 1, not the 2 of the request that
        // released it.
        EXPECT_EQ(frames[0][1], 1);
        std::string sale = payload_of(frames[0]);
        ASSERT_EQ(sale.rfind("000010|06000|0000|", 0), 0u) << sale.substr(0, 40);
        // The compressed document starts four bytes after the "|||", hence the + 4 below.
        size_t block = sale.find("|||") + 3;
        ASSERT_LT(block + 4, sale.size());
        EXPECT_TRUE(zlib_decompress(sale.substr(block + 4))) << "the CF-e goes compressed, as always";
        EXPECT_EQ(frames[1], build_reply_frame(1, 2, "000011" + consult));
    }
    close(fd);
}

TEST(SimProcess, ChatterDripsALongFrameUntilTheNextRequest) {
    SimProcess sim({"--fault", "chatter", "--chatter-length", "20000", "--fault-arg", "10"});
    int fd = open_port(sim.link());
    ASSERT_GE(fd, 0);
    write_all(fd, BuildRequestFrame(1, "000001|ConsultarSAT"));
    std::string first = read_for(fd, 400);
    ASSERT_GE(first.size(), 13u);
    EXPECT_EQ(read_le32(reinterpret_cast<const unsigned char*>(first.data() + 9)), 20000u);
    // In 400 ms about 40 bytes drip, so 41 is allowed beyond the header. The whole 20,000 would
    // take 200 s, so the frame cannot have ended by itself before the next request.
    EXPECT_LE(first.size(), 13u + 41);  // about a byte each 10 ms
    EXPECT_EQ(first.substr(13, 6), "000001");

    // The next request ends that drip: the new frame starts at once and only
    // its own bytes follow.
    tcflush(fd, TCIFLUSH);
    write_all(fd, BuildRequestFrame(2, "000002|ConsultarSAT"));
    std::string second = read_for(fd, 400);
    // The explicit length 5 is needed because the literal contains zero bytes. Up to three bytes
    // of the old drip may still come before the new header; a header not found gives npos and
    // fails the check too.
    size_t header = second.find(std::string("\x01\x02\0\0\0", 5));
    ASSERT_LE(header, 3u) << second.size();
    EXPECT_EQ(second.substr(header + 13, 6), "000002");
    EXPECT_LE(second.size() - header, 13u + 41);
    close(fd);
}

TEST(SimProcess, StateFileKeepsTheDeviceAcrossRestarts) {
    char dir_template[] = "/tmp/torvex-sim-state-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    std::string state = dir + "/sat.state";
    {
        SimProcess sim({"--state", state, "--activated", "--code", "abc"});
        EXPECT_EQ(payload_of(exchange(sim.link(), 9, "000019|EnviarDadosVenda|" +
                                                         sale_params("abc", kSale)))
                      .substr(0, 13),
                  "000019|06000|");
        EXPECT_EQ(payload_of(exchange(sim.link(), 1, "000020|BloquearSAT|abc")),
                  "000020|16000|Equipamento SAT bloqueado com sucesso.||");
    }
    {
        SimProcess sim({"--state", state});  // activated, code abc and blocked, from the file
        // Session 000021 asks for session 000020, and the answer is that session's stored reply
        // under its old number.
        EXPECT_EQ(payload_of(exchange(sim.link(), 2, "000021|ConsultarNumeroSessao|abc|000020")),
                  "000020|16000|Equipamento SAT bloqueado com sucesso.||");
        EXPECT_EQ(payload_of(exchange(sim.link(), 3, "000022|BloquearSAT|abc")),
                  "000022|16002|SAT j\xE1 bloqueado||");
        // The last fiscal session is the sale, although a block and other requests came after it.
        std::string last = payload_of(exchange(sim.link(), 4, "000024|ConsultarUltimaSessaoFiscal|abc"));
        EXPECT_EQ(last.substr(0, 13), "000019|06000|");
        EXPECT_EQ(split_fields(last).size(), 12u) << last;
    }
    // A torn file (a power cut, a full disk) must not stop a supervised
    // simulator for good: it is set aside for a look and the device starts afresh.
    const std::string damaged = "torvex-sim state 1\nactivated 1\n";
    { std::ofstream(state, std::ios::trunc) << damaged; }
    {
        SimProcess afresh({"--state", state});
        EXPECT_EQ(afresh.ready_line().rfind("ready ", 0), 0u);
        // Without --activated, a device that starts afresh is not activated, so this answer shows
        // that nothing was taken from the torn file.
        EXPECT_EQ(payload_of(exchange(afresh.link(), 4, "000023|BloquearSAT|abc")),
                  "000023|16002|SAT ainda n\xE3o ativado||");
    }
    std::ifstream in(state + ".bad");
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), damaged);
    std::remove((state + ".bad").c_str());
    std::remove(state.c_str());
    rmdir(dir.c_str());
}

// A state file it cannot write is reported; the device serves on from memory.
TEST(SimProcess, AStateItCannotSaveLeavesTheDeviceServing) {
    // Nothing can be created at this path under /proc, even by root, whom file permissions would
    // not stop.
    SimProcess sim({"--state", "/proc/torvex-sim-no-such-dir/sat.state", "--activated", "--code",
                    "abc"});
    ASSERT_EQ(sim.ready_line().rfind("ready ", 0), 0u);
    EXPECT_EQ(payload_of(exchange(sim.link(), 1, "000030|BloquearSAT|abc")),
              "000030|16000|Equipamento SAT bloqueado com sucesso.||");
    // The refusal proves that the first block was kept in memory although it could not be saved.
    EXPECT_EQ(payload_of(exchange(sim.link(), 2, "000031|BloquearSAT|abc")),
              "000031|16002|SAT j\xE1 bloqueado||");
}

// A full disk: a small tmpfs filled up.  The device serves on from memory, and
// saves again once there is room.
TEST(SimProcess, AFullDiskIsNotFatal) {
    char dir_template[] = "/tmp/torvex-sim-full-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    // Mounting needs privileges that an ordinary test run may lack, so the test is skipped then,
    // not failed.
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
        rmdir(dir.c_str());
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const std::string state = dir + "/sat.state", filler = dir + "/filler";
    {
        SimProcess sim({"--state", state, "--activated", "--code", "abc"});
        // The ready line comes before the disk is filled, since the check below expects a state
        // file already written with "blocked 0".
        ASSERT_EQ(sim.ready_line().rfind("ready ", 0), 0u);
        {
            std::ofstream fill(filler, std::ios::binary);
            const std::string block(4096, 'x');
            // Up to 64 * 4 KiB = 256 KiB are offered to a 64 KiB disk, so the stream fails and
            // ends the loop early. The flush after each block makes the error show at once.
            for (int i = 0; i < 64 && fill; ++i) fill.write(block.data(), block.size()), fill.flush();
        }
        EXPECT_EQ(payload_of(exchange(sim.link(), 1, "000040|BloquearSAT|abc")),
                  "000040|16000|Equipamento SAT bloqueado com sucesso.||");
        EXPECT_EQ(payload_of(exchange(sim.link(), 2, "000041|BloquearSAT|abc")),
                  "000041|16002|SAT j\xE1 bloqueado||");
        std::ifstream before(state);
        std::stringstream text;
        text << before.rdbuf();
        EXPECT_NE(text.str().find("blocked 0"), std::string::npos) << "the old state stays whole";
        std::remove(filler.c_str());
        exchange(sim.link(), 3, "000042|ConsultarSAT");
    }
    // Read after the scope has ended the simulator, so a save made at its exit counts as well.
    std::ifstream after(state);
    std::stringstream text;
    text << after.rdbuf();
    EXPECT_NE(text.str().find("blocked 1"), std::string::npos);
    umount(dir.c_str());
    rmdir(dir.c_str());
}

TEST(SimProcess, HelpNamesEveryFaultModeAndTheDefaults) {
    std::FILE* help = popen(TORVEX_SIM_BINARY " --help", "r");
    ASSERT_NE(help, nullptr);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, help)) > 0;) text.append(buffer, n);
    EXPECT_EQ(pclose(help), 0);
    // Covers the modes numbered from 0 to chaos; one numbered above chaos would go unchecked.
    for (int m = 0; m <= static_cast<int>(FaultMode::chaos); ++m) {
        std::string name = fault_mode_name(static_cast<FaultMode>(m));
        // The line break, the indent and the space after the name match an entry of the list, not
        // a mention in running text or the start of a longer name.
        EXPECT_NE(text.find("\n     " + name + " "), std::string::npos) << name;
    }
    for (const char* fact : {"default 900004019", "default 12345678", "default: not activated",
                             "default 1000000", "default 1)", "default 2"})
        EXPECT_NE(text.find(fact), std::string::npos) << fact;
}

TEST(SimProcess, StopsOnSigtermAndRemovesItsLink) {
    SimProcess sim({});
    struct stat st {};
    // lstat looks at the link itself. After the stop, stat would also fail on a link left
    // dangling, and the test would pass without the link being removed.
    ASSERT_EQ(lstat(sim.link().c_str(), &st), 0);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(lstat(sim.link().c_str(), &st), 0);
}

}  // namespace
}  // namespace torvex::sim
