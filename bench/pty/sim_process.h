// SPDX-License-Identifier: MIT
// torvex-sim as a child of a benchmark on Linux: quiet, activated, its link at
// `link`, with any further arguments (a fault mode).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace torvex::bench {

// Returns once the link is there (or after 5 s).
inline pid_t start_sim(const std::string& sim, const std::string& link,
                       std::vector<std::string> extra = {}) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> args = {sim, "--link", link, "--activated", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(sim.c_str(), argv.data());
        _exit(127);
    }
    struct stat st;
    for (int i = 0; i < 500 && lstat(link.c_str(), &st) != 0; ++i) usleep(10000);
    return pid;
}

}  // namespace torvex::bench
