// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104) for the server's challenge-response checks.
//
// CMD5 (runtime/klmd5.h) is one digest computation: Init, any number of Updates, then Final,
// which gives the digest as 32 lower-case hexadecimal characters. MD5Check and HMACMD5Check
// compare a computed digest text with the one a client sent.
#pragma once

#include "runtime/klmd5.h"

// 1 when the MD5 of the zero-terminated second string followed by the first (no separator) has
// the text given by the first 32 characters of expected, byte for byte; else 0. An expected text
// of fewer than 32 characters never matches. The comparison takes the same time wherever the
// texts differ.
int MD5Check(const char* first, const char* second, const char* expected);

// 1 when HMAC-MD5 of the zero-terminated message keyed with the zero-terminated key (a key longer
// than 64 bytes is replaced by its MD5 digest) has the text given by the first 32 characters of
// expected; else 0. Same comparison rules as MD5Check.
int HMACMD5Check(const char* key, const char* message, const char* expected);
