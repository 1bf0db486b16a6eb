// SPDX-License-Identifier: MIT
// torvex-sim --port: how it takes the port (raw 115200 8N1, held exclusively),
// and how it refuses one it cannot have: status 2, one line naming the port and
// the reason, the state file left as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "sim_child.h"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SimPortTest : public ::testing::Test {
protected:
    SimPortTest() {
        char dir_template[] = "/tmp/torvex-sim-port-XXXXXX";
        dir_ = mkdtemp(dir_template);
        state_ = dir_ + "/sat.state";
    }
    ~SimPortTest() override {
        std::system(("rm -rf " + dir_).c_str());
        for (int fd : {master_, slave_})
            if (fd >= 0) close(fd);
    }

    // A terminal to serve: the slave side of a pseudo-terminal this test holds.
    std::string terminal() {
        char name[256] = {};
        EXPECT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        // Not inherited by the simulator: it must see the pair go when this test lets go.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        return name;
    }

    // Runs the simulator to its end: its exit status, standard error in err.
    int run(const std::string& port, std::string& err) {
        std::string command = std::string(TORVEX_SIM_BINARY) + " --port '" + port + "' --state " + state_ +
                              " --activated </dev/null >/dev/null 2>" + dir_ + "/err";
        int status = std::system(command.c_str());
        err = read_all(dir_ + "/err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string dir_, state_;
    int master_ = -1, slave_ = -1;
};

TEST_F(SimPortTest, APortItCannotHaveEndsItWithStatusTwoAndTheStateUntouched) {
    const std::string held = terminal();
    ASSERT_EQ(flock(slave_, LOCK_EX | LOCK_NB), 0);  // another program has it
    const std::string plain_file = dir_ + "/not-a-tty";
    { std::ofstream(plain_file) << "x"; }
    struct Case {
        std::string port;
        std::string message;
    } cases[] = {
        {dir_ + "/ttyUSB9", "torvex-sim: cannot open the port " + dir_ + "/ttyUSB9: No such file or directory\n"},
        {held, "torvex-sim: the port " + held + " is held by another program\n"},
        {plain_file, "torvex-sim: the port " + plain_file + " is not a serial line\n"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(run(c.port, err), 2) << c.port;
        EXPECT_EQ(err, c.message);
        EXPECT_NE(access(state_.c_str(), F_OK), 0) << "no state file made for " << c.port;
    }
    // A state file that is there stays byte for byte what it was.
    const std::string saved = "torvex-sim state 1\nactivated 1\nactivation-code abc\nblocked 0\n"
                              "next-number 7\nfirst-key \nlast-key \nlast-document-time 0\nend\n";
    { std::ofstream(state_, std::ios::binary) << saved; }
    std::string err;
    EXPECT_EQ(run(held, err), 2);
    EXPECT_EQ(read_all(state_), saved);
}

TEST_F(SimPortTest, HoldsThePortExclusivelyRaw115200EightNOne) {
    const std::string port = terminal();
    // Cooked, as a terminal starts, and with flow control: the simulator must undo it.
    termios t{};
    tcgetattr(slave_, &t);
    t.c_lflag |= ICANON | ECHO;
    t.c_iflag |= IXON | ICRNL;
    t.c_cflag |= CRTSCTS | PARENB;
    tcsetattr(slave_, TCSANOW, &t);

    std::string ready;
    const pid_t pid = torvex::sim::start_sim_child({"--port", port, "--quiet"}, ready);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ready, "ready " + port);

    int excl = 0;
    EXPECT_EQ(ioctl(slave_, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1) << "TIOCEXCL";
    int other = open(port.c_str(), O_RDWR | O_NOCTTY);  // root passes TIOCEXCL; flock still holds
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), B115200);
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Waits up to ms for the child to end: its exit status, or -2 while it runs.
int wait_for_exit(pid_t pid, int ms) {
    for (int waited = 0; waited <= ms; waited += 20) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(20000);
    }
    return -2;
}

// Whether some program holds the terminal (the simulator flocks its port).
bool held_by_someone(int slave) {
    if (flock(slave, LOCK_EX | LOCK_NB) != 0) return true;
    flock(slave, LOCK_UN);
    return false;
}

// Once a pseudo-terminal's pair is gone its number goes to the next terminal
// that asks: the simulator must never take that one for its port.
TEST_F(SimPortTest, APtsWhosePairWentAwayIsNeverTakenAgain) {
    // Given by its number: the line is not reopened at all.
    std::string port = terminal();
    std::string ready;
    pid_t pid = torvex::sim::start_sim_child({"--port", port, "--quiet"}, ready);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(ready, "ready " + port);
    close(master_);
    close(slave_);
    master_ = slave_ = -1;
    EXPECT_EQ(wait_for_exit(pid, 5000), 1);
    if (wait_for_exit(pid, 0) == -2) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);

    // Through a link that still names the old number, now another terminal's:
    // not taken; through the link made again for the pair's new terminal: taken.
    port = terminal();
    const std::string link = dir_ + "/sat-end";
    ASSERT_EQ(symlink(port.c_str(), link.c_str()), 0);
    pid = torvex::sim::start_sim_child({"--port", link, "--quiet"}, ready);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(ready, "ready " + link);
    close(master_);
    close(slave_);
    master_ = slave_ = -1;
    usleep(200000);  // the simulator sees the hang-up and lets go of the old terminal
    const std::string other = terminal();  // most often the same number again
    usleep(1500000);  // past a reopen attempt
    EXPECT_FALSE(held_by_someone(slave_)) << other << " (the old one was " << port << ")";
    EXPECT_EQ(wait_for_exit(pid, 0), -2) << "it waits for its line";

    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
    bool taken = false;
    for (int i = 0; i < 150 && !taken; ++i, usleep(20000)) taken = held_by_someone(slave_);
    EXPECT_TRUE(taken) << "the link made again is the line back";
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_for_exit(pid, 5000), 0);
}

TEST_F(SimPortTest, WantsExactlyOneOfLinkAndPort) {
    for (const char* args : {"", " --link /tmp/x --port /tmp/y"}) {
        std::string command = std::string(TORVEX_SIM_BINARY) + args + " >/dev/null 2>&1";
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
    }
}

}  // namespace
