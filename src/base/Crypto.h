#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace wenmar::base {

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 of the bytes, in one pass.
Sha256Digest sha256(std::string_view bytes);

// An Ed25519 public key, for checking signatures made with its private half.
class Ed25519PublicKey {
public:
    // Nothing unless raw is exactly 32 bytes that the library takes as a key.
    static std::optional<Ed25519PublicKey> make(std::string_view raw);

    // Whether signature (64 bytes) signs message under this key.
    bool verify(std::string_view message, std::string_view signature) const;

private:
    struct Key;
    explicit Ed25519PublicKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
    std::shared_ptr<const Key> key_;
};

}  // namespace wenmar::base
