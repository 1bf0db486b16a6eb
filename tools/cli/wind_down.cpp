// SPDX-License-Identifier: MIT
#include "wind_down.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "cp1252.h"
#include "sha256.h"

namespace torvex::cli {

namespace {

using json = nlohmann::ordered_json;

constexpr long kCfeNumbers = 999999;  // CF-e numbers run 1..999999, then from 1 again

bool all_digits(const std::string& text) {
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    // An empty text has no digit that fails the loop, so it is turned down here.
    return !text.empty();
}

// True for an empty field as well as for one of zeros only, the two ways the device says "none".
// It is also used on dates and times.
bool no_key(const std::string& key) { return key.find_first_not_of('0') == std::string::npos; }

// Offset 31 is digit 32 counted from one; "000007" gives 7. Call it only on a key already checked
// to be 44 digits: substr() and stol() throw on text that is too short or has no number there.
long cfe_number(const std::string& key) { return std::stol(key.substr(31, 6)); }

std::string utc_now() {
    std::time_t now = std::time(nullptr);
    char text[32] = "";
    // If the time cannot be converted, text keeps its empty start value and the report shows an
    // empty time.
    if (const std::tm* t = std::gmtime(&now)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", t);
    return text;
}

std::vector<CallValue> session_and_code(const TechnicianContext& context, const std::string& code) {
    // Position matters: the session number comes first and the activation code second.
    // WindDown::step() reads values[0] back to report the session used.
    std::vector<CallValue> values(2);
    values[0].number = context.next_session();
    values[1].text = code;
    return values;
}

// The reply's long fields (documents in Base64) stand as their length: the
// documents themselves are in the saved files.
std::string shortened(const std::string& response) {
    std::string out;
    const std::vector<std::string> fields = split_fields(response);
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += '|';
        const std::string& f = fields[i];
        // A field of 120 bytes is kept, one of 121 becomes "[121 characters]". The separators
        // stay, so the fields keep their positions.
        out += f.size() > 120 ? "[" + std::to_string(f.size()) + " characters]" : f;
    }
    return out;
}

bool write_whole_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only at the close, so a failed fclose() counts as a failed
    // write even when fwrite() took everything.
    if (f && std::fclose(f) != 0) written = false;
    return written;
}

// Both callers test this before they save a document, so a reply with any other status leaves no
// file.
bool is_fiscal_document_reply(const Response& response) {
    return response.status == "06000" || response.status == "07000";
}

}  // namespace

PendingCfe pending_cfe(const std::string& first_key, const std::string& last_key) {
    PendingCfe p;
    p.first = first_key;
    p.last = last_key;
    const bool first_none = no_key(first_key), last_none = no_key(last_key);
    // The defaults are already the answer here: nothing pending, and a known count of 0.
    if (first_none && last_none) return p;
    p.any = true;
    const bool first_key_form = first_key.size() == 44 && all_digits(first_key);
    const bool last_key_form = last_key.size() == 44 && all_digits(last_key);
    // An end that holds something other than a key still counts as pending, so that wind-down
    // refuses to block on data it cannot read. This must come before cfe_number(), which relies on
    // the form checked here.
    if ((!first_none && !first_key_form) || (!last_none && !last_key_form)) {
        p.known = false;
        return p;
    }
    if (first_none || last_none) {
        p.count = 1;  // one list end given: that one CF-e
        return p;
    }
    // Both ends are included, and adding kCfeNumbers keeps the difference from going negative when
    // the numbers wrap. From 7 to 11: (4 + 999999) % 999999 + 1 = 5. From 999998 to 2: (-999996 +
    // 999999) % 999999 + 1 = 4, that is 999998, 999999, 1 and 2.
    p.count = (cfe_number(last_key) - cfe_number(first_key) + kCfeNumbers) % kCfeNumbers + 1;
    return p;
}

DeviceReading read_device_status(const Response& status) {
    DeviceReading d;
    // Callers must look at read first: on false the other members keep their defaults, and blocked
    // false or pending.any false then says nothing about the device.
    d.read = status.status == "10000" && status.fields.size() >= 28;
    if (!d.read) return d;
    auto value = [&status](const char* name) { return field_value(status, name); };
    d.serial = value("NSERIE");
    d.state = value("ESTADO_OPERACAO");
    d.state_words = readable_value("ESTADO_OPERACAO", d.state);
    // The size test comes first, so an empty state is not indexed and a longer one such as "10"
    // does not pass on its first digit.
    d.blocked = d.state.size() == 1 && d.state[0] >= '1' && d.state[0] <= '4';
    d.pending = pending_cfe(value("LISTA_INICIAL"), value("LISTA_FINAL"));
    d.last_sefaz_contact = no_key(value("DH_ULTIMA"))
                               ? "never (\"" + value("DH_ULTIMA") + "\")"
                               : readable_value("DH_ULTIMA", value("DH_ULTIMA"));
    d.device_clock = readable_value("DH_ATUAL", value("DH_ATUAL"));
    d.certificate_issued = readable_value("CERT_EMISSAO", value("CERT_EMISSAO"));
    d.certificate_expires = readable_value("CERT_VENCIMENTO", value("CERT_VENCIMENTO"));
    // Validity is judged by the device's own clock, not the computer's: the first 8 characters of
    // DH_ATUAL are its yyyymmdd.
    const std::string expires = value("CERT_VENCIMENTO"), today = value("DH_ATUAL").substr(0, 8);
    d.certificate_validity = "unknown";
    // Once both are 8 digits and not all zeros, comparing them as text orders them as dates. The
    // last day still counts as valid: expiry 20261224 on 20261224 gives "valid until". Anything
    // else stays "unknown".
    if (expires.size() == 8 && all_digits(expires) && !no_key(expires) && today.size() == 8 &&
        all_digits(today) && !no_key(today))
        d.certificate_validity = (expires >= today ? "valid until " : "expired on ") +
                                 d.certificate_expires;
    return d;
}

namespace {

struct SavedFile {
    std::string name;
    size_t bytes = 0;
    std::string sha256;
};

// What the wind-down did and found, for report.json and report.txt.
struct Report {
    std::string started, finished;
    DeviceReading before, after;
    json steps = json::array();
    std::vector<SavedFile> files;
    bool answered = true;     // false: a step had no answer from the SAT
    bool log_saved = false;
    bool write_failed = false;
    std::string blocking = "not asked (--block --yes blocks the device)";
    std::string verdict;
    bool ready = false;
    int exit_status = kExitNotBlocked;
};

// Carries out one wind-down: run() calls the steps in order, each leaves its findings in r_, and
// judge() and write_reports() work from r_ alone for their verdict and text. Context, code and
// options are held by reference, so they must outlive the object; run_wind_down() uses it within a
// single expression.
class WindDown {
public:
    WindDown(const TechnicianContext& context, const std::string& code,
             const WindDownOptions& options)
        : context_(context), code_(code), options_(options) {}
    int run();

private:
    Exchange step(const char* command);
    void save(const std::string& name, const std::string& bytes);
    void read_status(DeviceReading& into);
    void keep_log();
    void keep_last_document();
    void block();
    void judge();
    bool write_reports();

    const TechnicianContext& context_;
    const std::string& code_;
    const WindDownOptions& options_;
    Report r_;
};

Exchange WindDown::step(const char* command) {
    // Taken before the call, so the reported time is when the command was sent, not when the
    // answer came.
    const std::string at = utc_now();
    Exchange e = context_.device.call(command, session_and_code(context_, code_));
    json entry;
    entry["command"] = command;
    entry["session"] = e.values[0].number;
    entry["time"] = at;
    entry["outcome"] = outcome_name(e.response.outcome);
    entry["status"] = e.response.status;
    // The device's text is converted to UTF-8 before it enters the JSON, which holds its strings
    // in that encoding.
    entry["message"] = cp1252_to_utf8(e.response.message);
    entry["response"] = cp1252_to_utf8(shortened(e.result.text));
    r_.steps.push_back(entry);
    // Never set back to true, so one unanswered command makes run() skip the steps that remain and
    // decides the verdict.
    if (e.response.outcome == Outcome::kTransport) r_.answered = false;
    return e;
}

void WindDown::save(const std::string& name, const std::string& bytes) {
    const std::string path = (std::filesystem::path(options_.out_dir) / name).string();
    if (!write_whole_file(path, bytes)) {
        std::fprintf(stderr, "torvex-cli: cannot write %s\n", path.c_str());
        r_.write_failed = true;
        return;
    }
    // Reached only after a complete write, so the report lists no file that failed. Size and
    // digest are taken from the bytes in memory.
    r_.files.push_back({name, bytes.size(), sha256_hex(bytes)});
}

void WindDown::read_status(DeviceReading& into) {
    Exchange e = step("ConsultarStatusOperacional");
    into = read_device_status(e.response);
}

void WindDown::keep_log() {
    Exchange e = step("ExtrairLogs");
    if (e.response.status != "15000") return;
    save("log.txt", context_.device.document());
    // This is the first file of the run, so write_failed can only come from the log itself at this
    // point. block() and judge() both depend on the result.
    r_.log_saved = !r_.write_failed;
}

void WindDown::keep_last_document() {
    Exchange e = step("ConsultarUltimaSessaoFiscal");
    if (!is_fiscal_document_reply(e.response)) return;
    const std::string document = context_.device.document();
    // A reply with the right status but no document adds nothing to the files and is not a write
    // failure.
    if (!document.empty()) save("last-cfe.xml", document);
}

// Blocks only what is ready to be blocked: nothing waiting for the SEFAZ (a
// blocked SAT no longer sends), the log kept.
void WindDown::block() {
    const PendingCfe& p = r_.before.pending;
    // The order of these tests picks the reason given. Pending CF-e are tested before --yes, so a
    // run with --block alone already learns of them.
    if (!r_.before.read) {
        r_.blocking = "not attempted: the status could not be read";
    } else if (options_.block && p.any) {
        r_.blocking = "refused: " + (p.known ? std::to_string(p.count) : std::string("some")) +
                      " CF-e still wait for the SEFAZ. Leave the SAT connected to the network "
                      "until LISTA_INICIAL and LISTA_FINAL are empty, then run wind-down again";
    } else if (!options_.block) {
        // Keeps the "not asked" text that Report starts with.
        return;
    } else if (!options_.yes) {
        r_.blocking = "not done: --block needs --yes";
    } else if (!r_.log_saved) {
        r_.blocking = "refused: the device log was not saved";
    } else {
        Exchange e = step("BloquearSAT");
        // The state is read again because success is judged by what the device then reports; the
        // status of BloquearSAT is only quoted in the text.
        read_status(r_.after);
        r_.blocking = r_.after.blocked ? "blocked (" + e.response.status + ")"
                                       : "did not take: the SAT does not report itself blocked";
    }
}

void WindDown::judge() {
    // The second reading counts too, as CF-e may show up there that the first did not have.
    const bool pending = r_.before.pending.any || r_.after.pending.any;
    // The first matching case wins: no answer outranks pending CF-e, and both outrank the state of
    // the device. Cases that set no exit status keep the kExitNotBlocked that Report starts with.
    if (!r_.answered) {
        r_.exit_status = kExitTransport;
        r_.verdict = "not ready: the SAT did not answer";
    } else if (pending) {
        r_.exit_status = kExitPending;
        r_.verdict = "not ready: CF-e still wait for the SEFAZ; leave the SAT connected to the "
                     "network until they are sent";
    } else if (!r_.before.read) {
        r_.verdict = "not ready: the status could not be read";
    } else if (!r_.after.blocked) {
        // Without a block attempt, after is a copy of before, so a SAT that was already blocked
        // passes this test without --block.
        r_.verdict = "not ready: the SAT is not blocked (" + r_.blocking + ")";
    } else if (!r_.log_saved) {
        // Reached by a SAT that was blocked beforehand, since block() does not send the command
        // without a saved log.
        r_.verdict = "not ready: the device log was not saved";
    } else {
        r_.ready = true;
        r_.exit_status = kExitSuccess;
        r_.verdict = "ready for deactivation on the SEFAZ portal";
    }
}

json reading_json(const DeviceReading& d) {
    if (!d.read) return nullptr;
    json pending;
    // An unknown number becomes null, as the 0 that pending_cfe() leaves there would read as
    // nothing waiting.
    pending["count"] = d.pending.known ? json(d.pending.count) : json(nullptr);
    pending["first"] = d.pending.first;
    pending["last"] = d.pending.last;
    return {{"serial", d.serial},
            {"state", d.state},
            {"state_words", d.state_words},
            {"blocked", d.blocked},
            {"pending_cfe", pending},
            {"last_sefaz_contact", d.last_sefaz_contact},
            {"device_clock", d.device_clock},
            {"certificate", {{"issued", d.certificate_issued},
                             {"expires", d.certificate_expires},
                             {"validity", d.certificate_validity}}}};
}

json report_json(const Report& r) {
    // Created as an array so that a run without files reports [] rather than null.
    json files = json::array();
    for (const SavedFile& f : r.files)
        files.push_back({{"file", f.name}, {"bytes", f.bytes}, {"sha256", f.sha256}});
    return {{"report", "torvex-cli wind-down"},
            {"serial", r.before.read ? json(r.before.serial) : json(nullptr)},
            {"started", r.started},
            {"finished", r.finished},
            {"state_before", reading_json(r.before)},
            {"state_after", reading_json(r.after)},
            {"steps", r.steps},
            {"files", files},
            {"blocking", r.blocking},
            {"ready", r.ready},
            {"verdict", r.verdict},
            {"exit_status", r.exit_status}};
}

std::string pending_text(const PendingCfe& p) {
    if (!p.any) return "none";
    std::string count = p.known ? std::to_string(p.count) : std::string("an unknown number");
    // An empty end shows as "-", for instance when the device gave only one of the two keys.
    return count + ", from " + (p.first.empty() ? "-" : p.first) + " to " +
           (p.last.empty() ? "-" : p.last);
}

void reading_text(std::string& out, const char* when, const DeviceReading& d) {
    if (!d.read) {
        out += std::string("state ") + when + ": not read\n";
        return;
    }
    out += std::string("state ") + when + ": " + d.state_words + "\n";
    out += "  CF-e waiting for the SEFAZ: " + pending_text(d.pending) + "\n";
    out += "  last SEFAZ contact (DH_ULTIMA): " + d.last_sefaz_contact + "\n";
    out += "  certificate: " + d.certificate_validity + " (issued " + d.certificate_issued + ")\n";
}

std::string report_text(const Report& r) {
    std::string out = "torvex-cli wind-down report\n";
    out += "SAT serial number: " + (r.before.read ? r.before.serial : std::string("unknown")) + "\n";
    out += "started " + r.started + ", finished " + r.finished + "\n";
    reading_text(out, "before", r.before);
    reading_text(out, "after", r.after);
    out += "steps:\n";
    // Relies on the keys and types that step() stores: time, command and response as strings,
    // session as a number. get() throws on another type, so change both places together.
    for (const json& s : r.steps)
        out += "  " + s["time"].get<std::string>() + " " + s["command"].get<std::string>() +
               " (session " + std::to_string(s["session"].get<int>()) + "): " +
               s["response"].get<std::string>() + "\n";
    out += "files:\n";
    for (const SavedFile& f : r.files)
        out += "  " + f.name + " " + std::to_string(f.bytes) + " bytes, SHA-256 " + f.sha256 + "\n";
    out += "blocking: " + r.blocking + "\n";
    out += "verdict: " + r.verdict + "\n";
    return out;
}

bool WindDown::write_reports() {
    const std::filesystem::path dir(options_.out_dir);
    const std::string text = report_text(r_);
    // Bytes that are not valid UTF-8 are replaced; with the default handler dump() would throw and
    // the report would be lost after the device had been dealt with.
    const std::string data = report_json(r_).dump(2, ' ', false, json::error_handler_t::replace);
    // The text report is tried only once the JSON one is written. Neither appears in the list of
    // files, which is complete before they are made.
    bool ok = write_whole_file((dir / "report.json").string(), data + "\n") &&
              write_whole_file((dir / "report.txt").string(), text);
    if (!ok) std::fprintf(stderr, "torvex-cli: cannot write the report in %s\n", options_.out_dir.c_str());
    // The report goes to standard output even when its files could not be written, so the outcome
    // is not lost.
    if (context_.json)
        std::printf("%s\n", data.c_str());
    else
        std::fputs(text.c_str(), stdout);
    return ok;
}

int WindDown::run() {
    std::error_code made;
    // Done before any command is sent, so a directory that cannot be made leaves the device
    // untouched. One that already exists is not an error.
    std::filesystem::create_directories(options_.out_dir, made);
    if (made) {
        std::fprintf(stderr, "torvex-cli: cannot make %s: %s\n", options_.out_dir.c_str(),
                     made.message().c_str());
        return kExitCannotWrite;
    }
    r_.started = utc_now();
    read_status(r_.before);
    r_.after = r_.before;  // unless the block reads it again
    // Log and document are collected before the block, and block() needs log_saved to be settled.
    // Each step is guarded anew because the one before it may have gone unanswered.
    if (r_.answered) keep_log();
    if (r_.answered) keep_last_document();
    if (r_.answered) block();
    // Runs even after an unanswered step, so that such a run still ends with a verdict and a
    // report.
    judge();
    r_.finished = utc_now();
    const bool reports_written = write_reports();
    // A file that could not be written outranks the judged status, even when the SAT is ready for
    // deactivation.
    return reports_written && !r_.write_failed ? r_.exit_status : kExitCannotWrite;
}

}  // namespace

int run_wind_down(const TechnicianContext& context, const std::string& code,
                  const WindDownOptions& options) {
    return WindDown(context, code, options).run();
}

int run_last_session(const TechnicianContext& context, const std::string& code,
                     const std::string& save_file) {
    Exchange e = context.device.call("ConsultarUltimaSessaoFiscal", session_and_code(context, code));
    const std::string document = context.device.document();
    // An empty save_file means that no file was asked for. The status and the document are checked
    // too, so an existing file is not overwritten with nothing.
    const bool saving = !save_file.empty() && is_fiscal_document_reply(e.response) && !document.empty();
    if (saving && !write_whole_file(save_file, document)) {
        std::fprintf(stderr, "torvex-cli: cannot write %s\n", save_file.c_str());
        return kExitCannotWrite;
    }
    if (context.json) {
        json out = exchange_json(e);
        if (saving) out["file"] = {{"path", save_file}, {"bytes", document.size()}};
        print_json(out);
        // The exit status follows the outcome of the call, whether or not a document was saved.
        return exit_status(e.response.outcome);
    }
    print_summary(context, e);
    for (const char* name : {"numeroSessao", "timeStamp", "chaveConsulta", "valorTotalCFe"}) {
        const std::string value = field_value(e.response, name);
        if (!value.empty()) std::printf("  %-16s %s\n", name, display_text(value, context.charset).c_str());
    }
    if (saving) std::printf("document saved to %s: %zu bytes\n", save_file.c_str(), document.size());
    return exit_status(e.response.outcome);
}

}  // namespace torvex::cli
