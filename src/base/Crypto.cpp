/*
 * Computes SHA-256 digests and checks Ed25519 signatures with OpenSSL's EVP functions. make()
 * turns raw bytes into a key that copies of the object share, and verify() uses it with a fresh
 * context for each call.
 */
#include "base/Crypto.h"

#include <openssl/evp.h>

namespace wenmar::base {
namespace {
// Lets unique_ptr free the context on whichever path verify() returns.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
}  // namespace

// Owns the OpenSSL key; a copy would free it a second time, so copying is off.
struct Ed25519PublicKey::Key {
    explicit Key(EVP_PKEY* k) : pkey(k) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { EVP_PKEY_free(pkey); }
    EVP_PKEY* pkey;
};

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest out{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

std::optional<Ed25519PublicKey> Ed25519PublicKey::make(std::string_view raw) {
    if (raw.size() != 32) return std::nullopt;
    EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    if (!k) return std::nullopt;
    return Ed25519PublicKey(std::make_shared<const Key>(k));
}

bool Ed25519PublicKey::verify(std::string_view message, std::string_view signature) const {
    // key_ is empty in an object that has been moved from.
    if (!key_ || signature.size() != 64) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    // Ed25519 hashes the message itself: no digest is named and the check is one-shot.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey) != 1) return false;
    // Only 1 means a match; 0 and negative error results both read as false.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace wenmar::base
