/*
 * Recognises the one gateway that carries Internet mail and turns recipient names holding the
 * separator into addresses for it. LoadInternetSettings fills the shared settings from the setup
 * forms, and the name tests and RouteInternetAddress read them at each call, so a reload takes
 * effect at once. Loading form 80 also runs RecoverInternetMail, which resets the unread mark just
 * while the startup flag is set; SetGatewayStartupPhase must therefore be called before that form
 * is loaded.
 */
#include "server/gateway/internet.h"

#include <cstring>

#include "platform/codepages.h"
#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/gateway/gatewayconfig.h"
#include "server/gateway/gatewaylog.h"
#include "server/gateway/gatewaytable.h"
#include "server/log/srvlog.h"
#include "server/mail/userunread.h"
#include "server/session/formfields.h"
#include "server/store/format/profformat.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/profiles/sysprofile.h"

namespace {

// The server's Internet settings and whether their gateway is starting: one per server,
// reached through ServerInternet() as the login throttle is.
struct InternetState {
  InternetSettings settings;
  bool starting = false;
};
InternetState& ServerInternet() {
  static InternetState one;
  return one;
}

constexpr int32_t kInternetForm = 80, kInternetForm2 = 82, kGatewayLogForm = 84;

bool SameName(std::string_view a, std::string_view b) { return GatewayNamesEqual(a, b); }

}  // namespace

const InternetSettings& CurrentInternetSettings() { return ServerInternet().settings; }
void ResetInternetSettings() {
  InternetState& net = ServerInternet();
  net.settings = InternetSettings{};
  net.starting = false;
}
int16_t GetInternetOption() { return ServerInternet().settings.option; }
int16_t GetInternetOption2() { return ServerInternet().settings.option2; }
void SetGatewayStartupPhase(bool starting) { ServerInternet().starting = starting; }
bool GatewayStartupPhase() { return ServerInternet().starting; }

// Wider than what LoadInternetSettings acts on: of these ids it takes 80, 82 and 84 and answers 0
// for the others.
bool IsInternetFormID(int32_t formId) { return formId >= 80 && formId <= 87; }

bool IsInternetGateway(const std::string& name) { return SameName(name, ServerInternet().settings.gatewayName); }
bool IsInternetGateway(const unsigned char* name) { return name != nullptr && SameName(KLPStrView(name), ServerInternet().settings.gatewayName); }

bool IsInternetGatewayName(const CR& record) {
  return record.nameType() == kNTGateway && IsInternetGateway(record.lastName());
}

bool IsInternetGatewayObj(uint8_t kind, const unsigned char* name) {
  return (kind == kNTGateway || kind == kNTRoute) && IsInternetGateway(name);
}

bool RouteInternetAddress(bool* routed, unsigned char* address, unsigned char* name) {
  InternetState& net = ServerInternet();
  const std::string& sep = net.settings.separator;
  // An empty separator would match at the first position and send every non-empty name to the
  // gateway.
  if (sep.empty() || name == nullptr) return false;
  const std::string_view text = KLPStrView(name);
  const uint16_t codePage = ServerSysProfile().U16(SysProfile::kServerCodePage);
  bool found = false;
  // A step of 2 is taken only when a trail byte follows, so `i` cannot pass the end and the
  // unsigned difference below cannot wrap.
  for (size_t i = 0; i < text.size();) {
    if (text.size() - i >= sep.size() && std::memcmp(text.data() + i, sep.data(), sep.size()) == 0) {
      found = true;
      break;
    }
    // A lead byte and its trail byte are one character: never matched in the middle.
    i += vell::platform::IsLeadByte(codePage, static_cast<uint8_t>(text[i])) && i + 1 < text.size() ? 2 : 1;
  }
  if (!found) return false;
  KLPStrSet(address, text.substr(0, 200));
  KLPStrSet(name, std::string_view(net.settings.gatewayName).substr(0, kInternetNameMax));
  *routed = true;
  return true;
}

KLErr LoadInternetSettings(int32_t formId, const uint8_t* form, size_t length) {
  InternetState& net = ServerInternet();
  if (formId == kGatewayLogForm) return ReloadGatewayLogSettings(form, length);
  if (formId != kInternetForm && formId != kInternetForm2) return 0;
  // Works on a copy, so what the form does not cover stays: form 82 leaves the separator and the
  // gateway name alone, and form 80 leaves option2.
  InternetSettings next = net.settings;
  if (formId == kInternetForm) {
    // Defaults come first, so a field missing from the form falls back to its default and not to
    // the value loaded before.
    next.separator = "@";
    next.gatewayName = "Internet";
    next.option = 0;
  } else {
    next.option2 = 0;
  }
  const KLErr e = ForEachFormField(form, length, [&](uint16_t id, const uint8_t* v, uint32_t n) {
    if (formId == kInternetForm && (id == 1006 || id == 1003)) {
      (void)FormTextValue(v, n, kInternetNameMax, id == 1006 ? &next.separator : &next.gatewayName);
      return;
    }
    bool bad = false;
    const int32_t x = FieldToLong(v, n, INT16_MIN, INT16_MAX, &bad);
    // A number that cannot be taken as 16 bits is skipped and leaves the default set above.
    if (bad) return;
    if (formId == kInternetForm && id == 1010) next.option = static_cast<int16_t>(x);
    if (formId == kInternetForm2 && id == 1102) next.option2 = static_cast<int16_t>(x);
  });
  // Stored even when the walk ended in an error, which the caller still gets.
  net.settings = next;
  // Comes after the store, because the recovery looks the gateway up by the name just loaded.
  if (formId == kInternetForm) RecoverInternetMail();
  return e;
}

// The check for an account runs at each call, so a reload can log the warning at any time; the
// reset further down is for startup alone.
void RecoverInternetMail() {
  InternetState& net = ServerInternet();
  GatewayRec* g = FindActiveGateway(net.settings.gatewayName);
  if (g == nullptr || g->entry.dirId() == 0) {
    LogMessage("Warning: No Internet Account defined");
    return;
  }
  if (!net.starting) return;
  // The folder the account's own profile names as its mailbox.
  UserProfileRef* ref = nullptr;
  int32_t e = GetUserProfile(g->entry.volume(), g->entry.dirId(), &ref).code();
  if (e == 0) {
    // The mailbox location is copied out while the profile is still held, since the release below
    // gives the reference up.
    const int16_t volume = ref->profile.mailboxVolume();
    const uint32_t dir = ref->profile.mailboxDir();
    (void)ReleaseUserProfile(&ref);
    e = UpdateUserUnread(kUnreadResetToZero, g->entry.volume(), g->entry.dirId(), volume, dir, 0).code();
  }
  // One log line serves both failures: `e` holds the code of the profile read or, when that went
  // well, of the unread update.
  if (e != 0) LogError("Internet mail recovery", e);
}
