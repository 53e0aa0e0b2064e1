/*
 * Computes MD5 digests piecewise with Nettle, whose context lives in the object's own raw storage;
 * the constructor runs Init, so Update calls and then Final can follow at once.
 */
#include "runtime/klmd5.h"

#include <nettle/md5.h>
#include <nettle/memops.h>

static_assert(sizeof(md5_ctx) <= 128, "CMD5 keeps the library's context in place");

namespace {
md5_ctx* Ctx(unsigned char* raw) { return reinterpret_cast<md5_ctx*>(raw); }
}  // namespace

CMD5::CMD5() { Init(); }

void CMD5::Init() { md5_init(Ctx(ctx_)); }

void CMD5::Update(const void* data, size_t length) {
    // No bytes means no library call, so data may be null here.
    if (length == 0) return;
    md5_update(Ctx(ctx_), length, static_cast<const uint8_t*>(data));
}

const char* CMD5::Final() {
    md5_digest(Ctx(ctx_), sizeof digest_, digest_);  // also resets the context
    MD5DigestText(digest_, text_);
    return text_;
}

void MD5DigestText(const uint8_t digest[16], char out[33]) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // High nibble first: byte 0x3A becomes "3a".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    out[32] = '\0';
}

bool KLSecureEqual(const void* a, const void* b, size_t length) {
    if (length == 0) return true;
    return memeql_sec(a, b, length) != 0;
}
