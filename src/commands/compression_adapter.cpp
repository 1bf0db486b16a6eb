#include "commands/compression_adapter.h"

namespace torvex {

void CompressionAdapter::release() {
    if (module_) modules_.release(module_);
    module_ = nullptr;
}

}  // namespace torvex
