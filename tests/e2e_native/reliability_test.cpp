// SPDX-License-Identifier: MIT
// A busy POS and a hostile device, for real: threads calling at once, a restart,
// late replies and a device that never finishes.
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <thread>

#include "e2e_fixture.h"
#include "e2e/cases/reliability_cases.h"

namespace torvex::e2e {
namespace {

// Descriptors of this process open on the given device.
int descriptors_open_on(const std::string& device) {
    char wanted[PATH_MAX];
    if (!::realpath(device.c_str(), wanted)) return -1;
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* entry = ::readdir(dir)) {
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::strcmp(target, wanted) == 0) ++count;
    }
    ::closedir(dir);
    return count;
}

using ReliabilityTest = E2eTest;

TEST_F(ReliabilityTest, FourThreadsAtOnceKeepTheirOwnSessionsAndLeaveThePortFree) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5, {"--activated"}));
    select_port(5);
    const std::string sale = example("venda.xml");
    ASSERT_FALSE(sale.empty());

    constexpr int kThreads = 4, kCalls = 40;
    std::vector<std::string> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { wrong[t] = busy_caller(lib, t, kCalls, sale); });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& w : wrong) EXPECT_EQ(w, "");

    EXPECT_EQ(descriptors_open_on(sim(5).pty_path()), 0);
    // A later call from one thread reaches the device.
    EXPECT_EQ(text(lib.ConsultarSAT(4242)).substr(0, 13), "004242|08000|");
}

// Each process draws from a seed of its own: a restarted POS does not repeat the
// numbers of its previous run.
TEST_F(ReliabilityTest, TwoProcessesDrawDifferentSessionNumbers) {
    auto first_numbers_in_a_new_process = [&]() -> std::string {
        int channel[2];
        if (::pipe(channel) != 0) return "pipe";
        pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            LoadedLibrary fresh;
            std::string numbers;
            if (fresh.load().empty())
                for (int i = 0; i < 3; ++i) numbers += std::to_string(fresh.GeraNumeroSessao()) + " ";
            (void)!::write(channel[1], numbers.data(), numbers.size());
            ::_exit(0);
        }
        ::close(channel[1]);
        std::string numbers;
        char buffer[64];
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) numbers.append(buffer, n);
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return numbers;
    };
    lib.unload();  // the children load their own copy
    const std::string first = first_numbers_in_a_new_process();
    const std::string second = first_numbers_in_a_new_process();
    ASSERT_EQ(lines_of(first).size(), 1u) << first;
    EXPECT_NE(first, second);
    ASSERT_EQ(lib.load(), "");
}

TEST_F(ReliabilityTest, ALateReplyIsSetAsideAndTheNextCommandGetsItsOwn) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5, {"--fault", "late"}));
    select_port(5);
    lib.ArquivoLog("sat.log");
    expect_late_consultar_set_aside(lib, temp.file("sat.log"));
}

TEST_F(ReliabilityTest, ALateSaleIsSetAsideAndTheNextSaleGetsItsOwnDocument) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5, {"--fault", "late", "--activated"}));
    select_port(5);
    lib.ArquivoLog("sat.log");
    const std::string sale = example("venda.xml");
    expect_late_sale_set_aside(lib, sale, temp.file("sat.log"));
}

TEST_F(ReliabilityTest, AChatteringDeviceEndsTheCallWithinTheBound) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5, {"--fault", "chatter", "--chatter-length", "20000"}));
    select_port(5);
    lib.ArquivoLog("sat.log");
    expect_chatter_cut_off(lib, 20000, temp.file("sat.log"));
}

// A host with an interval timer: SIGALRM every millisecond, its handler
// installed without SA_RESTART, so every wait of the library is cut short again
// and again.  Calls still return, with their replies, and one thread's call
// never keeps the others waiting for ever.
std::atomic<long> g_alarms{0};

TEST_F(ReliabilityTest, APeriodicSignalNeverHoldsACall) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5, {"--activated"}));
    select_port(5);
    struct sigaction action {}, previous {};
    action.sa_handler = [](int) { g_alarms.fetch_add(1, std::memory_order_relaxed); };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval every_ms{{0, 1000}, {0, 1000}}, off{};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);

    const std::string sale = example("venda.xml");
    std::string wrong[2];
    std::thread other([&] { wrong[1] = busy_caller(lib, 1, 20, sale); });
    wrong[0] = busy_caller(lib, 0, 20, sale);
    other.join();
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);

    EXPECT_EQ(wrong[0], "");
    EXPECT_EQ(wrong[1], "");
    EXPECT_GT(g_alarms.load(), 100);
}

}  // namespace
}  // namespace torvex::e2e
