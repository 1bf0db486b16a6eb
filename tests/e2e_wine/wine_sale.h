// SPDX-License-Identifier: MIT
// The sale cases (tests/e2e/cases/commands_cases.h) on a simulator of the Wine
// suite: the sample documents beside the program, and the simulator's record.
#pragma once

#include <string>

#include "e2e/cases/commands_cases.h"
#include "wine_fixture.h"

namespace torvex::e2e {

// The named simulator's request record since a byte count taken earlier, raw.
inline std::string record_since(const char* sim, size_t bytes) {
    std::string all = read_file(env(sim_env_name(sim) + "_REQUESTS"));
    return bytes < all.size() ? all.substr(bytes) : std::string();
}

// A sale context on the named simulator, its record counted from now on.
inline SaleContext wine_sale_context(const char* sim, int first_session) {
    SaleContext c;
    c.sale_xml = example("venda.xml");
    c.cancellation_xml = example("cancelamento.xml");
    c.first_session = first_session;
    const size_t bytes_before = read_file(env(sim_env_name(sim) + "_REQUESTS")).size();
    c.record = [sim, bytes_before] { return record_since(sim, bytes_before); };
    return c;
}

}  // namespace torvex::e2e
