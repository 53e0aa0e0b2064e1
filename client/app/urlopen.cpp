/*
 * Checks an address's length, scheme and characters, and asks the user only about one that passed.
 * Each way out has its own code, so a caller can tell a refusal from a declined question.
 */
#include "client/app/urlopen.h"

#include <strings.h>

#include <algorithm>
#include <string>

#include "client/app/qvpurl.h"
#include "client/graphics/openurl.h"
#include "runtime/kldialog.h"
#include "runtime/klstring.h"
#include "runtime/klfile/klfile.h"

namespace {
constexpr int32_t kAskYesNo = 2;  // KLMessageBoxKind's Yes and No
}  // namespace

int32_t OpenURLAfterAsking(std::string_view address, bool qvpToo) {
  if (address.size() > kQVPURLMax) return kErrURLRefused;
  const size_t colon = address.find(':');
  // Without a colon the scheme is empty, matches none of the names below and the address is
  // refused.
  const std::string scheme(colon == std::string_view::npos ? std::string_view() : address.substr(0, colon));
  bool allowed = qvpToo && strcasecmp(scheme.c_str(), "qvp") == 0;
  for (const char* s : {"http", "https", "mailto"}) allowed = allowed || strcasecmp(scheme.c_str(), s) == 0;
  // Control characters never reach the opener's argument.
  allowed = allowed && std::none_of(address.begin(), address.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  if (!allowed) return kErrURLRefused;
  const std::string question =
      "Open \"" + URLWithoutPassword(address).substr(0, 150) + "\" in the program that handles " + scheme + "?";
  KLStr255 text = {};
  KLPStrSet(text, question.substr(0, 255));
  if (KLMessageBoxKindP(text, nullptr, kAskYesNo) != kKLAnswerYes) return kKLErrCanceled;
  // A view need not end in a NUL, so the opener gets a terminated copy of the whole address.
  const std::string copy(address);
  return KLOpenURL(copy.c_str());
}

