#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wenmar::base {

// An immutable run of bytes that is cheap to copy: held in memory or mapped from a file.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::vector<uint8_t> owned);
    explicit Bytes(std::string_view text);
    // Wraps storage kept alive by keeper (for example a file mapping).
    Bytes(const uint8_t* data, size_t size, std::shared_ptr<const void> keeper);

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
    std::string str() const { return std::string(view()); }
    // Keeps the storage alive for as long as the returned pointer lives.
    std::shared_ptr<const void> keeper() const { return keeper_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    std::shared_ptr<const void> keeper_;
};

}  // namespace wenmar::base
