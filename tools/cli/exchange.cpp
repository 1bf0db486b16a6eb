// SPDX-License-Identifier: MIT
#include "exchange.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "cp1252.h"
#include "platform.h"
#include "port_choice.h"

#ifdef _WIN32
#include <io.h>
// Runs one command of the loaded library, gathers what is read after it into an Exchange, and
// turns that Exchange into JSON. Device::call redirects standard output when asked, calls the
// library (with a ticker thread drawing progress for long commands), restores the output, and only
// then reads the response and the error record. exchange_json works from the finished Exchange
// alone and reaches the CommandEntry through its pointer, so the entry must outlive the Exchange.
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace torvex::cli {

namespace {

struct ProgressContext {
    const char* name;
    int limit_ms;
    std::chrono::steady_clock::time_point start;
};

// Runs on the ticker's thread while the library call blocks the caller; it only reads the context,
// which nobody changes once the ticker has started.
void show_progress_line(void* context) {
    auto* p = static_cast<ProgressContext*>(context);
    long elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::steady_clock::now() - p->start)
                                         .count());
    std::fprintf(stderr, "\r%s ", progress_text(p->name, elapsed, p->limit_ms).c_str());
    std::fflush(stderr);
}

// While alive, what the library prints on standard output lands on standard error.
class ConsoleToStderr {
public:
    explicit ConsoleToStderr(bool active) {
        if (!active) return;
        // Text already buffered belongs to the real standard output; without this flush it would
        // come out after the switch, on standard error.
        std::fflush(stdout);
        saved_ = dup(fileno(stdout));
        // Redirected only when a copy was saved, since nothing could restore the output otherwise.
        // saved_ stays negative when inactive or when dup fails, and the destructor then does
        // nothing.
        if (saved_ >= 0) dup2(fileno(stderr), fileno(stdout));
    }
    ~ConsoleToStderr() {
        if (saved_ < 0) return;
        // Pushes out what was printed meanwhile while the descriptor still leads to standard
        // error; after dup2 it would land among the JSON.
        std::fflush(stdout);
        dup2(saved_, fileno(stdout));
        close(saved_);
    }
    // A copy would hold the same saved_ and restore from a descriptor the first destructor had
    // already closed.
    ConsoleToStderr(const ConsoleToStderr&) = delete;
    ConsoleToStderr& operator=(const ConsoleToStderr&) = delete;

private:
    int saved_ = -1;
};

std::string minutes(long seconds) {
    char text[32];
    // Minutes are not carried into hours: 12 gives "0:12", 900 gives "15:00", 3700 gives "61:40".
    std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

}  // namespace

bool is_secret_parameter(const CommandEntry& entry, size_t i) {
    // Bit i of the mask stands for parameter i, counted from 0, so a mask of 2 marks the second
    // one. The range test comes first because shifting by the type's width or more is undefined.
    return i < 8 * sizeof entry.secret_parameters && (entry.secret_parameters >> i & 1u) != 0;
}

bool shows_progress(const CommandEntry& entry) { return entry.time_limit_ms >= 60000; }

std::string progress_text(const char* name, long elapsed_seconds, int limit_ms) {
    return std::string(name) + ": " + minutes(elapsed_seconds) + " of " + minutes(limit_ms / 1000);
}

Exchange Device::call(const char* name, std::vector<CallValue> values) const {
    // The name must be one that find_command knows, as its result is dereferenced at once.
    return call(*find_command(name), std::move(values));
}

Exchange Device::call(const CommandEntry& entry, std::vector<CallValue> values) const {
    Exchange out;
    out.entry = &entry;
    out.values = std::move(values);
    {
        ConsoleToStderr redirect(quiet_console_);
        std::fflush(stdout);  // the library may write to the same standard output
        if (show_progress_ && shows_progress(entry)) {
            // Declared before the ticker and so destroyed after it: the ticker's thread has a live
            // context for as long as it runs.
            ProgressContext context{entry.name, entry.time_limit_ms, std::chrono::steady_clock::now()};
            platform::Ticker ticker(show_progress_line, &context);
            out.result = lib_.call(entry, out.values);
        } else {
            out.result = lib_.call(entry, out.values);
        }
        // Still inside the redirection, so in quiet mode this goes to standard error too.
        std::fflush(stdout);
    }
    if (show_progress_ && shows_progress(entry)) {
        // Goes back to the line start and erases it. The ticker is gone by now, so no late tick
        // can draw the line again.
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    if (entry.returns == Returns::kResponse || entry.returns == Returns::kOwnedBlock) {
        if (entry.returns == Returns::kResponse) out.response = read_response(out.result.text);
        lib_.error_record(out.error_code, out.error_text);
    }
    // Other return kinds leave the response at its default, which is no port failure. hinted_ is
    // mutable so that this const method can remember that the hint was given.
    if (!port_failure_hint_.empty() && !hinted_ && is_port_failure(out.response)) {
        hinted_ = true;
        std::fprintf(stderr, "torvex-cli: %s\n", port_failure_hint_.c_str());
    }
    return out;
}

nlohmann::ordered_json exchange_json(const Exchange& e) {
    using json = nlohmann::ordered_json;
    json out;
    out["command"] = e.entry->name;
    json arguments = json::array();
    // The index runs over values and params alike, so there must be no more values than the entry
    // has parameters.
    for (size_t i = 0; i < e.values.size(); ++i) {
        if (e.entry->params[i] == Param::kText)
            arguments.push_back(is_secret_parameter(*e.entry, i) ? std::string("********")
                                                              : cp1252_to_utf8(e.values[i].text));
        else
            arguments.push_back(e.values[i].number);
    }
    out["arguments"] = arguments;
    switch (e.entry->returns) {
        case Returns::kResponse: {
            out["outcome"] = outcome_name(e.response.outcome);
            out["status"] = e.response.status;
            out["message"] = cp1252_to_utf8(e.response.message);
            json fields = json::object();
            for (const auto& field : e.response.fields)
                fields[field.first] = cp1252_to_utf8(field.second);
            out["fields"] = fields;
            out["response"] = cp1252_to_utf8(e.result.text);
            break;
        }
        case Returns::kOwnedBlock:
            // A JSON null keeps "no text returned" apart from an empty text.
            out["result"] = e.result.has_text ? json(cp1252_to_utf8(e.result.text)) : json(nullptr);
            break;
        case Returns::kInt: out["result"] = e.result.number; break;
        case Returns::kErrorRecord:
            out["error_record"] = {{"code", e.result.number}, {"text", cp1252_to_utf8(e.result.text)}};
            return out;
        // Taken without the cp1252 conversion the other texts get, so it may hold bytes that are
        // not UTF-8.
        case Returns::kDocument: out["document"] = e.result.text; break;
        case Returns::kNothing: break;
    }
    // Device::call reads the record for these two kinds only; for the others the fields still hold
    // their defaults and would pass for a real code 0.
    if (e.entry->returns == Returns::kResponse || e.entry->returns == Returns::kOwnedBlock)
        out["error_record"] = {{"code", e.error_code}, {"text", cp1252_to_utf8(e.error_text)}};
    return out;
}

}  // namespace torvex::cli
