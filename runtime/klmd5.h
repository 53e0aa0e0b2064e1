// MD5 (RFC 1321), the digest every program needs for challenge answers, and a comparison of
// secrets that takes the same time wherever they differ.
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

// True when the `length` bytes at a and b are equal. Every byte is looked at, so the time
// taken does not tell where a guess first went wrong.
bool KLSecureEqual(const void* a, const void* b, size_t length);
