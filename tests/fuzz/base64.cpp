// Strict base64: every encoding reads back as its bytes, and what reads has the length
// its text implies. (Bits of the last letter beyond the bytes are not compared: the
// reader does not ask for them to be zero.)
#include "base/Base64.h"

#include <cstdlib>

using namespace wenmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto decoded = base::decodeBase64(bytes)) {
        size_t pad = bytes.ends_with("==") ? 2 : bytes.ends_with("=") ? 1 : 0;
        if (decoded->size() != size / 4 * 3 - pad) std::abort();
        if (base::decodeBase64(base::encodeBase64(*decoded)) != decoded) std::abort();
    }
    auto again = base::decodeBase64(base::encodeBase64(bytes));
    if (!again || *again != bytes) std::abort();
    return 0;
}
