/*
 * Decides whether an address may go to the desktop, asks the user and launches it. KLOpenURL
 * passes its address to OpenURLAfterAsking, which checks it with URLMayLeave before anything is
 * shown. The question and the log use the copy from URLWithoutPassword, while the opener receives
 * the address unchanged.
 */
#include "client/graphics/openurl.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/win32/shell.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"

namespace {

constexpr int32_t kAskYesNo = 2;  // KLMessageBoxKind's Yes and No
constexpr size_t kLoggedURLMax = 255;

// An address without a colon yields an empty scheme, which matches no entry in URLMayLeave and is
// therefore refused.
std::string_view SchemeOf(std::string_view address) {
  const size_t colon = address.find(':');
  return colon == std::string_view::npos ? std::string_view() : address.substr(0, colon);
}

}  // namespace

bool URLMayLeave(std::string_view address, bool qvpToo) {
  if (address.empty() || address.size() > static_cast<size_t>(kURLOpenMax)) return false;
  // Control characters never reach the opener's argument.
  if (std::any_of(address.begin(), address.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return false;
  // Copied because strcasecmp needs a terminated string and a view has no terminator.
  const std::string scheme(SchemeOf(address));
  if (qvpToo && strcasecmp(scheme.c_str(), "qvp") == 0) return true;
  // Web, file-transfer and mail addresses: what a browser or mail program opens.
  for (const char* s : {"http", "https", "ftp", "mailto"}) {
    if (strcasecmp(scheme.c_str(), s) == 0) return true;
  }
  return false;
}

int32_t OpenURLAfterAsking(std::string_view address, bool qvpToo) {
  if (!URLMayLeave(address, qvpToo)) {
    KLConsolePrintf("KLOpenURL: address refused (scheme, length or a control character)\n");
    return kErrURLRefused;
  }
  const std::string shown = URLWithoutPassword(address);
  // Cutting the address to 150 characters keeps the end of the question visible. With the longest
  // scheme, mailto, the text is 6 + 150 + 30 + 6 + 1 = 193 characters, within the 255 that the
  // string below takes.
  const std::string question =
      "Open \"" + shown.substr(0, 150) + "\" in the program that handles " + std::string(SchemeOf(address)) + "?";
  KLStr255 text = {};
  KLPStrSet(text, question.substr(0, 255));
  if (KLMessageBoxKindP(text, nullptr, kAskYesNo) != kKLAnswerYes) return kKLErrCanceled;
  if (shown.size() > kLoggedURLMax) KLConsolePrintf("KLOpenURL, 32bit registry\n");
  else KLConsolePrintf("KLOpenURL, 32bit registry: %s\n", shown.c_str());
  // ShellExecuteA needs a terminated string. URLMayLeave has refused any zero byte, so the copy
  // cannot end early at one.
  const std::string copy(address);
  const auto result = reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", copy.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteA reports success with a value above 32; smaller values are error codes.
  return result > 32 ? 0 : kKLErrCannotLaunch;
}

int32_t KLOpenURL(const char* address) {
  if (address == nullptr || address[0] == 0) return kErrURLRefused;
  return OpenURLAfterAsking(address, true);
}

std::string URLWithoutPassword(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t start = scheme + 3;
  const size_t end = url.find('/', start);
  const std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  // Searched only before the @, so the colon of a port after the host is not taken for the start
  // of a password.
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += authority.substr(0, colon);
  out += authority.substr(at);
  if (end != std::string_view::npos) out += url.substr(end);
  return out;
}
