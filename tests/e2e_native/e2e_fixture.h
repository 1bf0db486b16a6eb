// SPDX-License-Identifier: MIT
// End-to-end test fixture: the real libtorvex.so and torvex-sim on a pty.
//
//   TEST_F(E2eTest, Something) {
//       ASSERT_NO_FATAL_FAILURE(start_sim(5, {"--fault", "drip"}));  // $TORVEX_DEV_DIR/COM5
//       lib.AbreSerialSAT(5, 0, 0, 0, 0);
//       EXPECT_EQ(text(lib.ConsultarSAT(123)), "000123|08000|SAT em opera\xE7\xE3o||");
//       EXPECT_EQ(error_record().code, 0);
//   }
//
// Every test runs in a temp dir of its own, which is also the current directory
// (for sattavio.ini and relative log names) and TORVEX_DEV_DIR (so COMn is the
// link the simulator makes there).  The library is loaded fresh for each test and
// unloaded after it, so no state carries over from one test to the next.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_common.h"
#include "torvex.h"

namespace torvex::e2e {

inline const char* library_path() { return TORVEX_LIBRARY_PATH; }
inline const char* sim_path() { return TORVEX_SIM_PATH; }

// ---------------------------------------------------------------- small helpers

// A sample document of examples/.
inline std::string example(const char* name) {
    return read_file(std::string(TORVEX_EXAMPLES_DIR) + "/" + name);
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A temp dir removed with everything in it.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/torvex-e2e.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) path_ = name.data();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sends one file descriptor (1: standard output, 2: standard error) to a file
// while it lives; finish() puts the descriptor back and returns what was written.
class CapturedFd {
public:
    CapturedFd(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
        std::fflush(nullptr);
        saved_ = ::dup(fd_);
        int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file >= 0) {
            ::dup2(file, fd_);
            ::close(file);
        }
    }
    ~CapturedFd() { restore(); }
    CapturedFd(const CapturedFd&) = delete;
    CapturedFd& operator=(const CapturedFd&) = delete;

    std::string finish() {
        restore();
        return read_file(path_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }
    int fd_;
    std::string path_;
    int saved_ = -1;
};

// ---------------------------------------------------------------- the simulator

// A helper program as a child process: standard input from /dev/null, standard
// output and error to files; it ends with the test program.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts args[0] and waits for a line starting with ready_prefix on its
    // standard output; that line's rest goes to ready_rest.  Returns an empty
    // text on success, otherwise what went wrong.
    std::string start(std::vector<std::string> args, const std::string& stdout_path,
                      const std::string& stderr_path, const std::string& ready_prefix,
                      std::string& ready_rest) {
        stop();
        stdout_path_ = stdout_path;
        stderr_path_ = stderr_path;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        // A "ready" line left by an earlier run must not count.
        ::unlink(stdout_path_.c_str());
        // Prepared before fork: the child only makes system calls, then execs.
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0) return std::string("fork: ") + std::strerror(errno);
        if (pid == 0) {
            // Ends with the test program, even when that one crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            int in = ::open("/dev/null", O_RDONLY);
            int out = ::open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0) ::_exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        pid_ = pid;

        // Generous: a loaded machine or a sanitizer build may be slow to start.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string out = read_file(stdout_path_);
            size_t at = out.find(ready_prefix);
            size_t end = at == std::string::npos ? at : out.find('\n', at);
            if (end != std::string::npos) {
                at += ready_prefix.size();
                ready_rest = out.substr(at, end - at);
                return "";
            }
            if (!running()) return args[0] + " ended before it was ready: " + read_file(stderr_path_);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
        return args[0] + " was not ready within 30 s: " + read_file(stderr_path_);
    }

    // SIGTERM, then reap; SIGKILL if it has not ended after 10 s.  The exit
    // status, -1 when it was killed or not running.
    int stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        return wait_for_end(std::chrono::seconds(10), true);
    }

    // Reaps the child once it ends by itself, within `limit`: its exit status,
    // -1 when it did not end (it is killed when kill_late) or was not running.
    int wait_for_end(std::chrono::milliseconds limit, bool kill_late = true) {
        if (pid_ <= 0) return -1;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                if (!kill_late) return -1;
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        pid_ = -1;
        return false;
    }

private:
    pid_t pid_ = -1;
    std::string stdout_path_, stderr_path_;
};

// torvex-sim as a child process.  Its standard output, its trace (standard
// error) and its record of requests go to files beside the link.
class SimProcess {
public:
    // Starts the simulator with its link at link_path (or, with line_option
    // "--port", on the serial port at that path) and waits for its "ready"
    // line.  Returns an empty text on success, otherwise what went wrong.
    std::string start(const std::string& link_path, const std::vector<std::string>& extra_args,
                      const std::string& line_option = "--link") {
        trace_path_ = link_path + ".trace";
        record_path_ = link_path + ".requests";
        std::vector<std::string> args = {sim_path(), line_option, link_path, "--record", record_path_};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        return child_.start(args, link_path + ".out", trace_path_, "ready ", pty_path_);
    }

    void stop() { child_.stop(); }

    bool running() { return child_.running(); }
    const std::string& pty_path() const { return pty_path_; }
    // The simulator's trace (its standard error).
    std::string trace() const { return read_file(trace_path_); }
    // The request payloads the simulator received, one per line (--record).
    std::vector<std::string> requests() const { return lines_of(read_file(record_path_)); }
    // The sequence bytes of the requests received, from the trace's "seq N" lines.
    std::vector<int> sequence_bytes() const { return sequence_bytes_in_trace(trace()); }

private:
    ChildProcess child_;
    std::string pty_path_, trace_path_, record_path_;
};

// Two pseudo-terminals joined like a null-modem cable (torvex-pty-pair): what
// is written at one end is read at the other.  Stopping it is the line going
// away for both ends; starting it again with the same links brings it back.
class PtyPair {
public:
    std::string start(const std::string& end_a, const std::string& end_b) {
        std::string rest;
        return child_.start({TORVEX_PTY_PAIR_PATH, end_a, end_b}, end_a + ".pair.out",
                            end_a + ".pair.err", "ready", rest);
    }
    void stop() { child_.stop(); }

private:
    ChildProcess child_;
};

// A simulator started for this test, as a shared case sees it: everything it
// received counts.
inline SimView view_of(const SimProcess& sim, int com) {
    return {com, [&sim] { return sim.requests(); }, [&sim] { return sim.sequence_bytes(); }};
}

// ---------------------------------------------------------------- the library

#define TORVEX_E2E_EXPORTS(X)                                                                    \
    X(AbreSerialSAT) X(ConsultarSAT) X(AssociarAssinatura) X(AtivarSAT) X(AtualizarSoftwareSAT)  \
    X(BloquearSAT) X(CancelarUltimaVenda) X(ComunicarCertificadoICPBRASIL)                       \
    X(ConfigurarInterfaceDeRede) X(ConsultarNumeroSessao) X(ConsultarStatusOperacional)          \
    X(DesbloquearSAT) X(EnviarDadosVenda) X(ExtrairLogs) X(GetPortaSAT) X(TesteFimAFim)          \
    X(TrocarCodigoDeAtivacao) X(CodigoErro) X(CloseSerial) X(GeraNumeroSessao)                   \
    X(ConfiguraTimeout) X(ArquivoLog) X(Base64ToAscii) X(GetMapaPortasSAT)                      \
    X(ConsultarUltimaSessaoFiscal)

// libtorvex.so opened with dlopen, its 25 exports resolved by name.  The member
// of each export has the export's name and the header's type.
class LoadedLibrary {
public:
    LoadedLibrary() = default;
    ~LoadedLibrary() { unload(); }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

#define TORVEX_E2E_MEMBER(name) decltype(&::name) name = nullptr;
    TORVEX_E2E_EXPORTS(TORVEX_E2E_MEMBER)
#undef TORVEX_E2E_MEMBER

    // Empty text on success, otherwise what went wrong.
    std::string load() {
        unload();
        handle_ = ::dlopen(library_path(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return std::string("dlopen: ") + ::dlerror();
        std::string missing;
#define TORVEX_E2E_RESOLVE(name)                                                     \
    name = reinterpret_cast<decltype(&::name)>(::dlsym(handle_, #name));             \
    if (!name) missing += " " #name;
        TORVEX_E2E_EXPORTS(TORVEX_E2E_RESOLVE)
#undef TORVEX_E2E_RESOLVE
        if (!missing.empty()) {
            unload();
            return "exports not found:" + missing;
        }
        return "";
    }

    void unload() {
        if (!handle_) return;
        ::dlclose(handle_);
        handle_ = nullptr;
#define TORVEX_E2E_CLEAR(name) name = nullptr;
        TORVEX_E2E_EXPORTS(TORVEX_E2E_CLEAR)
#undef TORVEX_E2E_CLEAR
    }

    bool loaded() const { return handle_ != nullptr; }
    void* handle() const { return handle_; }

    // Whether the library is mapped in this process at all (by anyone).
    static bool mapped() {
        void* h = ::dlopen(library_path(), RTLD_NOW | RTLD_NOLOAD);
        if (!h) return false;
        ::dlclose(h);
        return true;
    }

private:
    void* handle_ = nullptr;
};

// ---------------------------------------------------------------- the fixture

class E2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path().empty()) << "no temp dir";
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        old_cwd_ = cwd;
        ASSERT_EQ(::chdir(temp.path().c_str()), 0);
        ::setenv("TORVEX_DEV_DIR", temp.path().c_str(), 1);
        ::unsetenv("TORVEX_DEBUG");
        std::string error = lib.load();
        ASSERT_EQ(error, "");
    }

    void TearDown() override {
        lib.unload();
        // Each test starts on a freshly loaded library only if this holds.
        EXPECT_FALSE(LoadedLibrary::mapped()) << "libtorvex.so still mapped after dlclose";
        sims_.clear();
        if (!old_cwd_.empty()) (void)::chdir(old_cwd_.c_str());
    }

    // Starts a simulator whose link is $TORVEX_DEV_DIR/COM<com>.  Use it as
    // ASSERT_NO_FATAL_FAILURE(start_sim(5, {...})).
    void start_sim(int com, const std::vector<std::string>& args = {}) {
        auto sim = std::make_unique<SimProcess>();
        std::string error = sim->start(temp.file("COM" + std::to_string(com)), args);
        ASSERT_EQ(error, "") << "torvex-sim " << ::testing::PrintToString(args);
        sims_[com] = std::move(sim);
    }
    SimProcess& sim(int com) { return *sims_.at(com); }
    SimView view(int com) { return view_of(sim(com), com); }
    void stop_sim(int com) { sims_.erase(com); }

    void select_port(int com) { EXPECT_EQ(lib.AbreSerialSAT(com, 0, 0, 0, 0), 0); }

    ErrorRecord error_record() { return read_error_record(lib.CodigoErro); }

    TempDir temp;
    LoadedLibrary lib;

private:
    std::string old_cwd_;
    std::map<int, std::unique_ptr<SimProcess>> sims_;
};

}  // namespace torvex::e2e
