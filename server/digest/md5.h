// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104) for the server's challenge-response checks.
//
// CMD5 is one digest computation: Init, any number of Updates, then Final, which gives the digest
// as 32 lower-case hexadecimal characters. MD5Check and HMACMD5Check compare a computed digest text
// with the one a client sent.
#pragma once

#include <cstddef>
#include <cstdint>

class CMD5 {
public:
    CMD5();

    // Starts a new computation: clears the length and sets the initial state words.
    void Init();
    // Adds length bytes of data; whole 64-byte blocks are processed as they fill.
    void Update(const void* data, size_t length);
    // Pads, appends the bit length and stores the digest and its text. The text stays valid until
    // the next Final or Init. After Final the computation must be started again with Init.
    const char* Final();
    // The 16-byte digest of the last Final.
    const uint8_t* Digest() const { return digest_; }
    const char* Text() const { return text_; }

private:
    alignas(16) unsigned char ctx_[128];  // the library's MD5 context
    uint8_t digest_[16] = {};
    char text_[33] = {};
};

// Writes the 32 lower-case hexadecimal characters of a 16-byte digest and a zero byte into out.
void MD5DigestText(const uint8_t digest[16], char out[33]);

// 1 when the MD5 of the zero-terminated second string followed by the first (no separator) has
// the text given by the first 32 characters of expected, byte for byte; else 0. An expected text
// of fewer than 32 characters never matches. The comparison takes the same time wherever the
// texts differ.
int MD5Check(const char* first, const char* second, const char* expected);

// 1 when HMAC-MD5 of the zero-terminated message keyed with the zero-terminated key (a key longer
// than 64 bytes is replaced by its MD5 digest) has the text given by the first 32 characters of
// expected; else 0. Same comparison rules as MD5Check.
int HMACMD5Check(const char* key, const char* message, const char* expected);
