#include "server/digest/md5.h"

#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <nettle/memops.h>

#include <cstring>

static_assert(sizeof(md5_ctx) <= 128, "CMD5 keeps the library's context in place");

namespace {

md5_ctx* Ctx(unsigned char* raw) { return reinterpret_cast<md5_ctx*>(raw); }

// The first 32 characters of expected must be there and equal the computed text. memeql_sec
// looks at every byte, so the time taken does not tell where a guess first went wrong.
int TextMatches(const char computed[33], const char* expected) {
    if (expected == nullptr || strnlen(expected, 32) < 32) return 0;
    return memeql_sec(computed, expected, 32) ? 1 : 0;
}

}  // namespace

CMD5::CMD5() { Init(); }

void CMD5::Init() { md5_init(Ctx(ctx_)); }

void CMD5::Update(const void* data, size_t length) {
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
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    out[32] = '\0';
}

int MD5Check(const char* first, const char* second, const char* expected) {
    if (first == nullptr || second == nullptr) return 0;
    CMD5 md5;
    md5.Update(second, strlen(second));
    md5.Update(first, strlen(first));
    return TextMatches(md5.Final(), expected);
}

int HMACMD5Check(const char* key, const char* message, const char* expected) {
    if (key == nullptr || message == nullptr) return 0;
    // The library hashes a key longer than the 64-byte block first, as the construction asks.
    hmac_md5_ctx ctx;
    hmac_md5_set_key(&ctx, strlen(key), reinterpret_cast<const uint8_t*>(key));
    hmac_md5_update(&ctx, strlen(message), reinterpret_cast<const uint8_t*>(message));
    uint8_t digest[MD5_DIGEST_SIZE];
    hmac_md5_digest(&ctx, sizeof digest, digest);
    char text[33];
    MD5DigestText(digest, text);
    return TextMatches(text, expected);
}
