#include "support/session_numbers.h"

namespace torvex {

int32_t SessionNumbers::next() { return 0; }

}  // namespace torvex
