/*
 * Texts join in out without separators, and every call reports success, 0.
 */
#include "client/objects/tests/stringsink.h"

int32_t CStringSink::AddText(const char* text, int32_t length) {
  out.append(text, static_cast<size_t>(length));
  return 0;
}

int32_t CStringSink::EndLine() { return 0; }

int32_t CStringSink::WordBreak() { return 0; }
