// Feeds the client's settings texts: a document's current text rewritten after the login
// window with a user id, password and guest value, and the texts made for a new document
// from a server name or a qvp URL's user and server. The input is the first byte (guest
// value, address flag) and then three parts split at NUL bytes: the current text, the user
// id, the password or server name. A text written holds exactly its keys, one a line, and
// reads back to the values given; a refused value writes nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/desk/settingstext.h"
#include "protocol/qvp_settings.h"
#include "runtime/klstring.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\r')); }

std::string Value(const char* key, const std::string& text) {
  KLStr255 out = {};
  GetConnDocString(key, text.c_str(), out, 255);
  return KLPStrToString(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t first = std::min(rest.find('\0'), rest.size());
  const std::string current(rest.substr(0, first));
  const std::string_view tail = first < rest.size() ? rest.substr(first + 1) : std::string_view();
  const size_t second = std::min(tail.find('\0'), tail.size());
  const std::string user(tail.substr(0, second));
  const std::string other(second < tail.size() ? tail.substr(second + 1) : std::string_view());
  const int32_t guest = data[0] & 1;

  std::string text = "left over";
  if (RewriteSettingsString(current.c_str(), user, other, guest, &text) == 0) {
    Check(Lines(text) == 11);
    Check(Value("USERID", text) == user);
    Check(Value("PASSWORD", text) == other);
  } else {
    Check(text.empty());
  }
  if (other.size() <= 255 && MakeServerSettingsText(other, &text) == 0) {
    Check(Lines(text) == 3);
    Check(Value("SERVER", text) == other);
  }
  if (user.size() <= 255 && other.size() <= 255 &&
      MakeURLSettingsText(guest != 0, user, other, (data[0] & 2) != 0, &text) == 0) {
    Check(Lines(text) == 7);
    Check(Value("USERID", text) == user);
    Check(Value("SERVER", text) == other);
  }
  return 0;
}
