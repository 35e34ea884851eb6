/*
 * Ties a raw pointer and size to a shared owner, so that copies share one storage and the last one
 * frees it.
 */
#include "base/Bytes.h"

namespace wenmar::base {

Bytes::Bytes(std::vector<uint8_t> owned) {
    auto v = std::make_shared<const std::vector<uint8_t>>(std::move(owned));
    data_ = v->data();
    size_ = v->size();
    keeper_ = v;
}

Bytes::Bytes(std::string_view text) : Bytes(std::vector<uint8_t>(text.begin(), text.end())) {}

Bytes::Bytes(const uint8_t* data, size_t size, std::shared_ptr<const void> keeper)
    : data_(data), size_(size), keeper_(std::move(keeper)) {}

}  // namespace wenmar::base
