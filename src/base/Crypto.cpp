#include "base/Crypto.h"

#include "base/SharedLibrary.h"

#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace wenmar::base {
namespace {

// OpenSSL's functions, from the library opened the first time a digest or a signature is
// needed (the page check, well after the start). Null when it cannot be opened: then no
// digest matches and no key is made, so nothing unchecked passes.
struct CryptoLibrary {
    decltype(&EVP_Digest) digest;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_PKEY_new_raw_public_key) newRawPublicKey;
    decltype(&EVP_PKEY_free) pkeyFree;
    decltype(&EVP_MD_CTX_new) ctxNew;
    decltype(&EVP_MD_CTX_free) ctxFree;
    decltype(&EVP_DigestVerifyInit) verifyInit;
    decltype(&EVP_DigestVerify) verify;
};

const CryptoLibrary* crypto() {
    static const CryptoLibrary* const library = []() -> const CryptoLibrary* {
        static CryptoLibrary f;
        std::string error;
        static auto lib = SharedLibrary::open("libcrypto.so.3", error);
        const bool ok = lib && lib->bind(f.digest, "EVP_Digest", error) && lib->bind(f.sha256, "EVP_sha256", error) &&
                        lib->bind(f.newRawPublicKey, "EVP_PKEY_new_raw_public_key", error) &&
                        lib->bind(f.pkeyFree, "EVP_PKEY_free", error) && lib->bind(f.ctxNew, "EVP_MD_CTX_new", error) &&
                        lib->bind(f.ctxFree, "EVP_MD_CTX_free", error) &&
                        lib->bind(f.verifyInit, "EVP_DigestVerifyInit", error) &&
                        lib->bind(f.verify, "EVP_DigestVerify", error);
        if (!ok) {
            std::fprintf(stderr, "wenmar: OpenSSL cannot be loaded (%s): nothing can be verified\n", error.c_str());
            return nullptr;
        }
        return &f;
    }();
    return library;
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { crypto()->ctxFree(c); }
};
}  // namespace

struct Ed25519PublicKey::Key {
    explicit Key(EVP_PKEY* k) : pkey(k) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { crypto()->pkeyFree(pkey); }
    EVP_PKEY* pkey;
};

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest out{};
    unsigned int len = 0;
    // Without the library the digest stays all zeros, which matches no real one.
    if (auto* c = crypto()) c->digest(bytes.data(), bytes.size(), out.data(), &len, c->sha256(), nullptr);
    return out;
}

std::optional<Ed25519PublicKey> Ed25519PublicKey::make(std::string_view raw) {
    auto* c = crypto();
    if (raw.size() != 32 || !c) return std::nullopt;
    EVP_PKEY* k = c->newRawPublicKey(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    if (!k) return std::nullopt;
    return Ed25519PublicKey(std::make_shared<const Key>(k));
}

bool Ed25519PublicKey::verify(std::string_view message, std::string_view signature) const {
    if (!key_ || signature.size() != 64) return false;
    // A key exists only where the library was opened.
    auto* c = crypto();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(c->ctxNew());
    if (!ctx) return false;
    // Ed25519 hashes the message itself: no digest is named and the check is one-shot.
    if (c->verifyInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey) != 1) return false;
    return c->verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace wenmar::base
