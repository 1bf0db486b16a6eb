// Splits the bytes of a log file written on the fake clock back into its entries,
// each with its stored CR LF turned back into the line feed the writer was handed.
#pragma once

#include <string>
#include <vector>

#include "support/log_writer.h"

namespace torvex::testing {

inline std::vector<std::string> split_log_entries(const std::string& stored,
                                                  const LocalTime& stamped_at) {
    const std::string stored_stamp = "\r" + LogWriter::time_stamp(stamped_at);
    std::vector<std::string> result;
    size_t at = stored.find(stored_stamp);
    while (at != std::string::npos) {
        size_t begin = at + stored_stamp.size();
        size_t end = stored.find(stored_stamp, begin);
        std::string entry = stored.substr(begin, end == std::string::npos ? end : end - begin);
        std::string plain;
        for (size_t i = 0; i < entry.size(); ++i)
            if (!(entry[i] == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n')) plain += entry[i];
        result.push_back(plain);
        at = end;
    }
    return result;
}

}  // namespace torvex::testing
