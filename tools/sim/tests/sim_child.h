// SPDX-License-Identifier: MIT
// The built torvex-sim as a child of a test: started with its arguments, its
// standard error thrown away, and waited for until it says "ready ...".
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace torvex::sim {

// Starts TORVEX_SIM_BINARY with args; ready_line gets the first line it prints
// (empty when none came within 10 s).  The child's pid, or -1.
inline pid_t start_sim_child(std::vector<std::string> args, std::string& ready_line) {
    args.insert(args.begin(), TORVEX_SIM_BINARY);
    ready_line.clear();
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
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
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') ready_line += c;
    close(out[0]);
    return pid;
}

}  // namespace torvex::sim
