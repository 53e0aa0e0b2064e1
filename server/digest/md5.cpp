#include "server/digest/md5.h"

#include <nettle/hmac.h>
#include <nettle/md5.h>

#include <cstring>

namespace {

// The first 32 characters of expected must be there and equal the computed text, compared in
// constant time.
int TextMatches(const char computed[33], const char* expected) {
    if (expected == nullptr || strnlen(expected, 32) < 32) return 0;
    return KLSecureEqual(computed, expected, 32) ? 1 : 0;
}

}  // namespace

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
