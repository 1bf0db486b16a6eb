// Session numbers for GeraNumeroSessao.
#pragma once

#include <cstdint>

#include "platform/services.h"

namespace torvex {

class SessionNumbers {
public:
    explicit SessionNumbers(ProcessServices& process) : process_(process) {}
    int32_t next();

private:
    ProcessServices& process_;
};

}  // namespace torvex
