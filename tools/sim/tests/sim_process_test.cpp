// Runs the built torvex-sim binary and talks to it through its pseudo-terminal
// the way the host does: open the port, clear it, write a frame, read, close.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "codec.h"
#include "frame.h"

namespace torvex::sim {
namespace {

long now_ms() {
    using namespace std::chrono;
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> extra) {
        char dir_template[] = "/tmp/torvex-sim-test-XXXXXX";
        dir_ = mkdtemp(dir_template);
        link_ = dir_ + "/sat";
        std::vector<std::string> args = {TORVEX_SIM_BINARY, "--link", link_, "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (poll(&p, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        ready_line_ = line;
    }
    ~SimProcess() {
        stop();
        std::remove(link_.c_str());
        rmdir(dir_.c_str());
    }
    // Exit status after SIGTERM, -1 when it did not end normally.
    int stop() {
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

int open_port(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return fd;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIFLUSH);
    return fd;
}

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
    while (poll(&p, 1, quiet_ms) > 0) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        got.append(buffer.data(), static_cast<size_t>(n));
        if (got.size() >= 13 &&
            got.size() >= read_le32(reinterpret_cast<const unsigned char*>(got.data() + 9)) + 14)
            break;
    }
    return got;
}

std::string exchange(const std::string& port, uint8_t seq, const std::string& payload) {
    int fd = open_port(port);
    EXPECT_GE(fd, 0) << port;
    write_all(fd, BuildRequestFrame(seq, payload));
    std::string reply = read_reply(fd);
    close(fd);
    return reply;
}

std::string payload_of(const std::string& frame) { return frame.size() >= 14 ? frame.substr(13, frame.size() - 14) : ""; }

TEST(SimProcess, AnswersEveryExchangeAcrossReopensOfThePort) {
    SimProcess sim({"--serial", "555000111"});
    ASSERT_EQ(sim.ready_line().rfind("ready /dev/pts/", 0), 0u) << sim.ready_line();
    char target[256] = {};
    ASSERT_GT(readlink(sim.link().c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim.ready_line(), std::string("ready ") + target);

    for (int round = 0; round < 3; ++round) {
        std::string reply = exchange(sim.link(), static_cast<uint8_t>(round), "000123|ConsultarSAT");
        ASSERT_EQ(reply, build_reply_frame(1, static_cast<uint8_t>(round), "000123|08000|SAT em opera\xE7\xE3o||"))
            << "round " << round;
    }
    std::string status = payload_of(exchange(sim.link(), 200, "000124|ConsultarStatusOperacional|x"));
    const std::string head = "000124|10000|Resposta com Sucesso|||555000111|";
    EXPECT_EQ(status.substr(0, head.size()), head);
}

TEST(SimProcess, IgnoresABadFrameAndAssemblesASplitOne) {
    SimProcess sim({});
    int fd = open_port(sim.link());
    ASSERT_GE(fd, 0);
    std::string bad = BuildRequestFrame(1, "000001|ConsultarSAT");
    bad.back() = static_cast<char>(bad.back() ^ 0x55);
    write_all(fd, bad);
    EXPECT_EQ(read_reply(fd, 300), "");

    std::string good = BuildRequestFrame(2, "000002|ConsultarSAT");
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
    std::string block = "abc|";
    append_le32(block, static_cast<uint32_t>(stream.size()));
    std::string sale = payload_of(exchange(sim.link(), 1, "000010|EnviarDadosVenda|" + block + stream));
    EXPECT_EQ(sale.substr(0, 18), "000010|06000|0000|");
    exchange(sim.link(), 2, "000011|BloquearSAT|abc");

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
    EXPECT_GE(took, static_cast<long>(reply.size() - 1) * 15);
}

TEST(SimProcess, WritesAnOversizeReplyThatExceedsThePtyBuffer) {
    SimProcess sim({"--fault", "oversize", "--fault-arg", "300000"});
    std::string reply = exchange(sim.link(), 0, "000001|ConsultarSAT");
    ASSERT_EQ(reply.size(), 300014u);
    EXPECT_EQ(read_le32(reinterpret_cast<const unsigned char*>(reply.data() + 9)), 300000u);
}

TEST(SimProcess, StopsOnSigtermAndRemovesItsLink) {
    SimProcess sim({});
    struct stat st {};
    ASSERT_EQ(lstat(sim.link().c_str(), &st), 0);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(lstat(sim.link().c_str(), &st), 0);
}

}  // namespace
}  // namespace torvex::sim
