#include "client/forms/urlopen.h"

#include <string>
#include <string_view>

#include "client/graphics/openurl.h"
#include "platform/launch.h"
#include "runtime/kldialog.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kUrlMax = 255;
// "Open this address?" (string list 1711, item 1).
constexpr int32_t kAskList = 1711;
constexpr int32_t kAskItem = 1;

}  // namespace

UrlOpenKind ClassifyButtonUrl(const char* text, int32_t length) {
  std::string scheme;
  if (length <= 0 || !vell::platform::IsUrlText(std::string_view(text, static_cast<size_t>(length)), &scheme)) {
    return UrlOpenKind::kRefuse;
  }
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "qvp") return UrlOpenKind::kOpen;
  if (scheme == "file") return UrlOpenKind::kRefuse;
  return UrlOpenKind::kAsk;
}

int32_t OpenButtonUrl(const char* text, int32_t length) {
  if (length < 1 || length > kUrlMax) return -1;
  const std::string address(text, static_cast<size_t>(length));
  switch (ClassifyButtonUrl(address.data(), length)) {
    case UrlOpenKind::kRefuse:
      return -1;
    case UrlOpenKind::kAsk: {
      char question[256] = {};
      if (!KLGetIndCString(question, kAskList, kAskItem) || question[0] == 0) return -1;
      const std::string prompt = std::string(question) + "\r\r" + address;
      if (KLMessageBoxKind(prompt.c_str(), nullptr, kKLBoxYesNo) != kKLAnswerYes) return -1;
      break;
    }
    case UrlOpenKind::kOpen:
      break;
  }
  return KLOpenURL(address.c_str());
}
