#include "commands/compression_adapter.h"

#include <climits>

namespace torvex {

namespace {

// zlib takes lengths as unsigned long, which is 32 bits on Windows.
unsigned long clamp_length(size_t n) {
    return n > ULONG_MAX ? ULONG_MAX : static_cast<unsigned long>(n);
}

}  // namespace

bool CompressionAdapter::load() {
    if (!module_) module_ = modules_.load_zlib();
    return module_ != nullptr;
}

void* CompressionAdapter::symbol(const char* name) {
    return load() ? modules_.find_symbol(module_, name) : nullptr;
}

ZlibOutcome CompressionAdapter::compress(const void* source, size_t length, void* destination,
                                         size_t capacity) {
    ZlibOutcome out;
    if (!compress2_) compress2_ = reinterpret_cast<Compress2>(symbol("compress2"));
    if (!compress2_) return out;
    out.available = true;
    unsigned long written = clamp_length(capacity);
    out.code = compress2_(static_cast<unsigned char*>(destination), &written,
                          static_cast<const unsigned char*>(source), clamp_length(length),
                          kSaleLevel);
    out.length = written <= capacity ? written : capacity;
    return out;
}

ZlibOutcome CompressionAdapter::decompress(const void* source, size_t length, void* destination,
                                           size_t capacity) {
    ZlibOutcome out;
    if (!uncompress_) uncompress_ = reinterpret_cast<Uncompress>(symbol("uncompress"));
    if (!uncompress_) return out;
    out.available = true;
    unsigned long written = clamp_length(capacity);
    out.code = uncompress_(static_cast<unsigned char*>(destination), &written,
                           static_cast<const unsigned char*>(source), clamp_length(length));
    out.length = written <= capacity ? written : capacity;
    return out;
}

void CompressionAdapter::release() {
    if (module_) modules_.release(module_);
    module_ = nullptr;
    compress2_ = nullptr;
    uncompress_ = nullptr;
}

}  // namespace torvex
