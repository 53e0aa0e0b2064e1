/*
 * Checks the digest functions against published vectors and against a second HMAC computation
 * written here from CMD5 alone. Md5Text gives the reference text for the plain cases and
 * HmacByHand for the keyed ones, so the nettle-based HMACMD5Check is compared with an independent
 * result. Further cases cover the argument order, the form of the expected text and the 64-byte
 * key limit.
 */
#include "server/digest/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Md5Text(const std::string& s) {
    CMD5 md5;
    md5.Update(s.data(), s.size());
    return md5.Final();
}

// HMAC-MD5 built by hand from CMD5, for keys given as raw bytes.
std::string HmacByHand(std::string key, const std::string& msg) {
    // A key longer than the 64-byte block is replaced by its 16 raw digest bytes, not by the
    // 32-character text, so Digest() is read after Final().
    if (key.size() > 64) {
        CMD5 k;
        k.Update(key.data(), key.size());
        k.Final();
        key.assign(reinterpret_cast<const char*>(k.Digest()), 16);
    }
    // Shorter keys, the 16-byte digest included, are filled with zero bytes to one whole block
    // before the pads are applied.
    key.resize(64, '\0');
    std::string ipad = key, opad = key;
    for (int i = 0; i < 64; ++i) {
        ipad[i] = static_cast<char>(ipad[i] ^ 0x36);
        opad[i] = static_cast<char>(opad[i] ^ 0x5C);
    }
    CMD5 inner;
    inner.Update(ipad.data(), 64);
    inner.Update(msg.data(), msg.size());
    inner.Final();
    CMD5 outer;
    outer.Update(opad.data(), 64);
    // The outer hash takes the inner digest as raw bytes; its hexadecimal text would give another
    // result.
    outer.Update(inner.Digest(), 16);
    return outer.Final();
}

TEST(Md5, Rfc1321Suite) {
    const struct { const char* in; const char* out; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5Text(c.in), c.out) << '"' << c.in << '"';
}

TEST(Md5, UpdatesInPiecesGiveTheSameDigestAndInitRestarts) {
    const std::string text(1000, 'x');
    CMD5 md5;
    // Init must discard what was already fed in: were these four bytes kept, the digest would
    // differ from Md5Text(text).
    md5.Update("junk", 4);
    md5.Init();
    // 1000 bytes in steps of 7 make 142 full pieces and a last one of 6; as 7 does not divide 64,
    // pieces also straddle block boundaries.
    for (size_t at = 0; at < text.size(); at += 7) md5.Update(text.data() + at, std::min<size_t>(7, text.size() - at));
    EXPECT_EQ(std::string(md5.Final()), Md5Text(text));
    EXPECT_EQ(std::string(md5.Text()), Md5Text(text));
}

TEST(Md5Check, HashesSecondThenFirstAndComparesLowerCaseText) {
    // The second argument is hashed first, so ("abc", "123") digests "123abc" and the swapped call
    // digests "abc123".
    const std::string want = Md5Text("123abc");
    EXPECT_EQ(MD5Check("abc", "123", want.c_str()), 1);
    EXPECT_EQ(MD5Check("123", "abc", want.c_str()), 0);
    // Only the first 32 characters of the expected text count.
    EXPECT_EQ(MD5Check("abc", "123", (want + "trailing").c_str()), 1);
    std::string upper = want;
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    EXPECT_EQ(MD5Check("abc", "123", upper.c_str()), 0);
    EXPECT_EQ(MD5Check("abc", "123", want.substr(0, 31).c_str()), 0);
    EXPECT_EQ(MD5Check("abc", "123", ""), 0);
    EXPECT_EQ(MD5Check("abc", "123", nullptr), 0);
}

TEST(HmacMd5Check, Rfc2104AndRfc2202Vectors) {
    const std::string k1(16, '\x0b'), k3(16, '\xaa'), d3(50, '\xdd'), k80(80, '\xaa');
    const struct { std::string key, msg; const char* out; } cases[] = {
        {k1, "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {k3, d3, "56be34521d144c88dbb8c733f0e8b3f6"},
        {k80, "Test Using Larger Than Block-Size Key - Hash Key First", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HMACMD5Check(c.key.c_str(), c.msg.c_str(), c.out), 1) << c.msg;
        EXPECT_EQ(HmacByHand(c.key, c.msg), c.out) << c.msg;
    }
}

// 64 is the last key length used directly and 65 the first that is hashed, so a limit off by one
// would fail one of the two.
TEST(HmacMd5Check, KeyOf64BytesIsUsedAsItIsAndOf65BytesIsHashedFirst) {
    const std::string k64(64, 'k'), k65(65, 'k');
    const std::string m = "challenge 1234";
    const std::string h64 = HmacByHand(k64, m), h65 = HmacByHand(k65, m);
    EXPECT_NE(h64, h65);
    EXPECT_EQ(HMACMD5Check(k64.c_str(), m.c_str(), h64.c_str()), 1);
    EXPECT_EQ(HMACMD5Check(k65.c_str(), m.c_str(), h65.c_str()), 1);
    EXPECT_EQ(HMACMD5Check(k65.c_str(), m.c_str(), h64.c_str()), 0);
}

}  // namespace
