// SPDX-License-Identifier: MIT
// The library's 25 exports as the client sees them: what each takes, and how to
// call it through a library loaded at run time.
#pragma once

#include <string>
#include <vector>

namespace torvex::cli {

// What one parameter of an export is, as written on the command line.
enum class Param {
    kSession,  // the session number: a number, "auto", or filled in by --session
    kInt,
    kText,
};

enum class Returns {
    kResponse,    // char* into the library's response buffer (an exchange)
    kOwnedBlock,  // char* block the caller frees (GetPortaSAT, GetMapaPortasSAT)
    kInt,
    kNothing,
    kErrorRecord, // CodigoErro
    kDocument,    // Base64ToAscii
};

struct CallValue;
struct CallOutcome;

struct CommandEntry {
    const char* name;
    std::vector<Param> params;  // in the export's order
    size_t required;            // the rest may be left out and default to 0 / ""
    Returns returns;
    bool fills_document;        // leaves a decoded document for Base64ToAscii
    const char* summary;        // one name per parameter, for the usage text
    int time_limit_ms;          // the library's fixed limit for the exchange; 0: none
    unsigned secret_parameters; // bit i set: parameter i is a secret (masked when shown)
    // Calls the resolved export with the values in parameter order.
    CallOutcome (*invoke)(void* export_address, const std::vector<CallValue>& values);
};

const std::vector<CommandEntry>& command_table();
const CommandEntry* find_command(const std::string& name);

// The argument values of one call, in the export's parameter order.
struct CallValue {
    int number = 0;
    std::string text;
};

struct CallOutcome {
    // Returned text (response, block, record text or document); has_text false for
    // a null pointer or an export that returns no text.
    bool has_text = false;
    std::string text;
    int number = 0;  // int results; the record's code for CodigoErro
};

class LoadedLibrary {
public:
    LoadedLibrary() = default;
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // Loads the library and resolves its exports; false (with a message) when it
    // cannot be loaded or lacks one of the first 24.  ConsultarUltimaSessaoFiscal,
    // which a library of 24 exports lacks, is resolved when it is there.
    bool load(const std::string& path, std::string& error);

    // Empty when the loaded library has the export; else a line saying it lacks it.
    std::string lacks(const CommandEntry& entry) const;

    CallOutcome call(const CommandEntry& entry, const std::vector<CallValue>& values) const;

    // The last-error record as CodigoErro copies it out.
    void error_record(int& code, std::string& text) const;
    std::string document() const;
    int new_session() const;

private:
    void* handle_ = nullptr;
    std::string path_;
    std::vector<void*> exports_;  // parallel to command_table()
};

}  // namespace torvex::cli
