// SPDX-License-Identifier: MIT
// A file with the given content, removed at the end of the test.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

namespace torvex::cli {

class TempFile {
public:
    explicit TempFile(const std::string& content) {
        char name[] = "/tmp/torvex-cli-test-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) {
            if (write(fd, content.data(), content.size()) < 0) {}
            close(fd);
        }
        path_ = name;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace torvex::cli
