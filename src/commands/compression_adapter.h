// zlib, loaded on first use.
#pragma once

#include "platform/services.h"

namespace torvex {

class CompressionAdapter {
public:
    explicit CompressionAdapter(ModuleLoader& modules) : modules_(modules) {}
    // Releases the module when it was loaded.
    void release();

private:
    ModuleLoader& modules_;
    void* module_ = nullptr;
};

}  // namespace torvex
