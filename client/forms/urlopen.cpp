/*
 * Checks the length of a button's address text and passes it on to KLOpenURL.
 */
#include "client/forms/urlopen.h"

#include <string>

#include "client/graphics/openurl.h"
#include "runtime/klfile/klfile.h"

namespace {

constexpr int32_t kUrlMax = 255;

}  // namespace

int32_t OpenButtonUrl(const char* text, int32_t length) {
  if (text == nullptr || length < 1 || length > kUrlMax) return -1;
  // KLOpenURL takes a C string, and the text need not end in a zero.
  const std::string address(text, static_cast<size_t>(length));
  const int32_t e = KLOpenURL(address.c_str());
  return e == kErrURLRefused || e == kKLErrCanceled ? -1 : e;
}
