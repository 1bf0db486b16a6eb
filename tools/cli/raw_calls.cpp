// SPDX-License-Identifier: MIT
#include "raw_calls.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace torvex::cli {

namespace {

// Runs a sequence of commands through one Device and reports them as a readable trace or, with
// JSON, as one document at the end. run_raw_calls first checks that the library has every export
// needed, then calls start, run for each command in order, and finish. Each run resolves the
// arguments, makes the call, shows it and may save a document; a sale leaves its key and session
// behind for the commands after it. The worst outcome and any failed save add up over the sequence
// and decide the exit status. Options and device are held by reference and must outlive the
// Runner.
class Runner {
public:
    Runner(const Options& options, const Device& device, Charset charset, bool json)
        : options_(options), device_(device), charset_(charset), json_(json),
          counter_(options.first_session) {}

    void start() {
        // rc is the result of AbreSerialSAT, or 0 without a port, which is why it is shown only
        // when a port was given. A failing result does not stop the sequence.
        int rc = apply_start_options(device_, options_);
        if (!options_.log_file.empty()) say("-- ArquivoLog(\"%s\")\n", options_.log_file.c_str());
        if (options_.port) say("-- AbreSerialSAT(%d) = %d\n", *options_.port, rc);
    }

    void run(const Command& command, size_t step, size_t steps) {
        const CommandEntry& entry = *command.entry;
        std::vector<CallValue> values;
        std::string shown;
        // Arguments are resolved from left to right, so session numbers are drawn in the order in
        // which they are passed, and shown grows in step.
        for (size_t i = 0; i < command.args.size(); ++i)
            values.push_back(resolve(command.args[i], is_secret_parameter(entry, i), shown));
        say("\n== %zu/%zu %s%s\n", step, steps, entry.name, shown.c_str());
        Exchange e = device_.call(entry, values);
        // Other return kinds have no outcome and leave worst_ alone, so a sequence without
        // responses keeps the initial kSuccess.
        if (entry.returns == Returns::kResponse) worst_ = worse(worst_, e.response.outcome);
        nlohmann::ordered_json record = exchange_json(e);
        show(e);
        // The sale's first argument is its session number: after a sale with session 123456 that
        // returned a valid key, $LAST_SALE_SESSION stands for 123456.
        if (std::strcmp(entry.name, "EnviarDadosVenda") == 0 && e.result.has_text)
            remember_sale(e, values[0].number);

        // The command's own path comes first; the general option applies only to commands that
        // fill a document. Several of those write to the same path, so the last one remains.
        std::string save = command.save_document;
        if (save.empty() && entry.fills_document) save = options_.save_document;
        // The save happens inside the index: its result picks the name of the field, while the
        // value is the path either way.
        if (!save.empty()) record[save_document(save) ? "saved_document" : "unsaved_document"] = save;
        calls_.push_back(record);
    }

    int finish() {
        if (json_) {
            nlohmann::ordered_json out = {{"outcome", outcome_name(worst_)}, {"calls", calls_}};
            // The replace handler substitutes bytes that are not UTF-8; with the default one dump
            // would throw and the whole report would be lost.
            std::printf("%s\n", out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
        }
        std::fflush(stdout);
        // A document asked for and not written is a failure whatever the SAT said.
        return unsaved_ ? kExitCannotWrite : exit_status(worst_);
    }

private:
    // The readable trace; with --json standard output carries the JSON alone.
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void say(const char* format, ...) const {
        // Because of this test callers trace freely without looking at json_ themselves.
        if (json_) return;
        va_list arguments;
        va_start(arguments, format);
        std::vprintf(format, arguments);
        va_end(arguments);
    }

    // Returns the value to pass and appends to shown what the trace says about it. A secret is
    // masked in shown only; the value keeps the real text.
    CallValue resolve(const Argument& arg, bool secret, std::string& shown) {
        CallValue v;
        switch (arg.kind) {
            case ArgKind::kText: {
                v.text = arg.text;
                // Filled in before anything is shown, so the byte count and the displayed text
                // include the key.
                size_t filled = fill_last_key(v.text, last_key_);
                // Tested before secret: a text from a file is shown by name and size only, so
                // there is nothing to mask.
                if (!arg.file.empty())
                    shown += " @" + arg.file + " (" + std::to_string(v.text.size()) + " bytes)";
                else if (secret)
                    shown += " ********";
                else
                    shown += " \"" + shorten(display_text(v.text, charset_), 60) + "\"";
                if (filled)
                    shown += last_key_.empty() ? " [$LAST_KEY empty: no sale has returned a key]"
                                               : " [$LAST_KEY filled in]";
                return v;
            }
            case ArgKind::kNumber:
                v.number = arg.number;
                shown += " " + std::to_string(v.number);
                return v;
            case ArgKind::kNewSession:
            case ArgKind::kOptionSession:
                // $-style new sessions and option sessions share this case, but only the latter
                // can draw from the counter; the former leaves it where it is.
                if (arg.kind == ArgKind::kOptionSession && options_.session_mode == SessionMode::kCounter)
                    v.number = counter_.take();
                else
                    v.number = device_.new_session();
                shown += " " + std::to_string(v.number);
                return v;
            case ArgKind::kLastSaleSession:
                // Before any sale this passes 0. An empty last_key_ serves as the sign of that,
                // since key and session are set together.
                v.number = last_sale_session_;
                shown += " " + std::to_string(v.number) + " [$LAST_SALE_SESSION";
                shown += last_key_.empty() ? ": no sale yet]" : "]";
                return v;
        }
        return v;
    }

    std::string shorten(const std::string& text, size_t limit) const {
        if (options_.full || text.size() <= limit) return text;
        // Half the limit is kept once the limit is passed: with a limit of 60, a text of 100
        // characters shows its first 30 and then "...[100 characters]".
        return text.substr(0, limit / 2) + "...[" + std::to_string(text.size()) + " characters]";
    }

    // Long fields (Base64 documents, signatures) are cut for the terminal.
    std::string readable_response(const std::string& text) const {
        std::string out;
        // Cut field by field, so that one long document does not hide the fields after it: a field
        // of 300 characters shrinks to 60 and the note.
        std::vector<std::string> fields = split_fields(text);
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i) out += '|';
            out += shorten(display_text(fields[i], charset_), 120);
        }
        return out;
    }

    void show(const Exchange& e) const {
        const CallOutcome& out = e.result;
        // Cases that break go on to the CodigoErro line at the end; those that return skip it,
        // because Device::call read no error record for them.
        switch (e.entry->returns) {
            case Returns::kResponse:
                if (!out.has_text) {
                    say("   response  : (null)\n");
                    break;
                }
                say("   response  : %s\n", readable_response(out.text).c_str());
                say("   fields    : %zu (%s)\n", split_fields(out.text).size(),
                    outcome_name(e.response.outcome));
                break;
            case Returns::kOwnedBlock:
                // The temporary string lives until the end of this statement, so the pointer from
                // c_str is valid during the call.
                say("   result    : %s\n",
                    out.has_text ? ("\"" + display_text(out.text, charset_) + "\"").c_str() : "(null)");
                break;
            case Returns::kInt:
                say("   result    : %d\n", out.number);
                return;
            case Returns::kNothing:
                say("   done\n");
                return;
            case Returns::kErrorRecord:
                say("   CodigoErro: %d \"%s\"\n", out.number, display_text(out.text, charset_).c_str());
                return;
            case Returns::kDocument:
                // The document carries its own encoding (an XML declaration): as is.
                say("   document  : %zu bytes\n", out.text.size());
                // say is silent with JSON by itself, but fwrite is not, hence the test. Writing by
                // size keeps zero bytes, and the added line end lets the next trace line start
                // afresh.
                if (!json_ && !out.text.empty()) {
                    std::fwrite(out.text.data(), 1, out.text.size(), stdout);
                    if (out.text.back() != '\n') std::fputc('\n', stdout);
                }
                return;
        }
        say("   CodigoErro: %d \"%s\"\n", e.error_code, display_text(e.error_text, charset_).c_str());
    }

    void remember_sale(const Exchange& e, int session) {
        std::string key = field_value(e.response, "chaveConsulta");
        // A sale without a valid key changes nothing, so the earlier key and its session stay
        // together as a pair.
        if (is_access_key(key)) {
            last_key_ = key;
            last_sale_session_ = session;
            say("   access key: %s (as $LAST_KEY; session %d as $LAST_SALE_SESSION)\n",
                last_key_.c_str(), session);
        }
    }

    bool save_document(const std::string& path) {
        std::string document = device_.document();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // An empty document counts as written and leaves an empty file.
        bool ok = f && std::fwrite(document.data(), 1, document.size(), f) == document.size();
        // Buffered bytes may reach the disk only on closing, so a failure here means the file is
        // not complete.
        if (f && std::fclose(f) != 0) ok = false;
        if (ok)
            say("   Base64ToAscii: %zu bytes saved to %s\n", document.size(), path.c_str());
        else
            std::fprintf(stderr, "torvex-cli: cannot write %s\n", path.c_str());
        // Once set it stays set: a later successful save does not make up for an earlier failed
        // one.
        unsaved_ = unsaved_ || !ok;
        return ok;
    }

    const Options& options_;
    const Device& device_;
    Charset charset_;
    bool json_;
    SessionCounter counter_;
    std::string last_key_;
    int last_sale_session_ = 0;
    Outcome worst_ = Outcome::kSuccess;
    bool unsaved_ = false;
    // Made an array from the start, so that "calls" prints as [] and not null when there are none.
    nlohmann::ordered_json calls_ = nlohmann::ordered_json::array();
};

}  // namespace

// The log file is set first, so it is in place when AbreSerialSAT is called. Returns that call's
// result, or 0 when no port was given; the result of ArquivoLog is dropped.
int apply_start_options(const Device& device, const Options& options) {
    if (!options.log_file.empty()) {
        std::vector<CallValue> v(1);
        v[0].text = options.log_file;
        device.call("ArquivoLog", v);
    }
    if (!options.port) return 0;
    std::vector<CallValue> v(1);
    v[0].number = *options.port;
    return device.call("AbreSerialSAT", v).result.number;
}

bool library_has(const Device& device, const CommandEntry& entry) {
    // lacks gives the message for a missing export, and an empty text when there is nothing to
    // report. It is printed here, so callers only need to return.
    const std::string lacking = device.library().lacks(entry);
    if (!lacking.empty()) std::fprintf(stderr, "torvex-cli: %s\n", lacking.c_str());
    return lacking.empty();
}

int run_raw_calls(const Invocation& invocation, const Device& device, Charset charset, bool json) {
    // All commands are checked before the first one runs, or a missing export could stop the
    // sequence halfway, with a sale already sent.
    for (const Command& command : invocation.commands)
        if (!library_has(device, *command.entry)) return kExitNoLibrary;
    Runner runner(invocation.options, device, charset, json);
    runner.start();
    // Steps are counted from 1 for the trace: the first of three shows as "1/3".
    for (size_t i = 0; i < invocation.commands.size(); ++i)
        runner.run(invocation.commands[i], i + 1, invocation.commands.size());
    return runner.finish();
}

}  // namespace torvex::cli
