/*
 * Turns a directory record into one line of tab-separated text for a sync reader. The first
 * character tells the kind of entry, a carriage return ends the line, and an empty string means
 * that there is nothing to send. SyncLineForCR chooses between the alias and the voice form by
 * client kind, and DirectoryChangeLine copies the result into a caller's buffer. Mail account
 * lines come from a hook and are left out until one is installed.
 */
#include "server/gateway/syncline.h"

#include <cstring>

#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/directory/odmaint.h"
#include "server/gateway/internet.h"
#include "server/gateway/multisite.h"
#include "server/log/statslog.h"
#include "server/mail/routes.h"
#include "server/session/formfields.h"
#include "server/store/profiles/sysprofile.h"

namespace {

// Bit 8 of the name-type word: the entry's user configuration holds mail accounts (not
// bit 8 of the flags word, which keeps an entry unlisted).
constexpr uint16_t kHasAccountLines = 0x0100;
// Stays global: a hook the program installs at start, wiring rather than state of a server.
MailAccountLinesHook gAccountLines = nullptr;
constexpr int16_t kAliasStyleNone = 1103, kAliasStyleUserId = 1104, kAliasStyleInitialLast = 1105;
constexpr uint16_t kVoiceField = 1255;
constexpr uint16_t kConversion = 20005;

std::string Text(const uint8_t* p) { return KLPStrToString(p); }

std::string Display(const CR& record) {
  uint8_t formatted[81] = {};
  ODFormatName(record, formatted, 79);
  return Text(formatted);
}

std::string Normalised(const uint8_t* text) {
  // Works on a copy because the aliases are normalised in place; text beyond the copy's limit of
  // 200 is not taken.
  uint8_t copy[256] = {};
  KLPStrNCopy(copy, text, 200);
  ODNormalizeAliases(copy, true);
  return Text(copy);
}

}  // namespace

// Walks the fields in the record's variable data and returns the first voice field of text type,
// even if it is empty. The stored length is held between 0 and the size of the data area, so a
// wrong one cannot lead the walk outside it.
std::string CRVoiceField(const CR& record) {
  const size_t n = static_cast<size_t>(record.varLen() < 0 ? 0 : record.varLen());
  const size_t size = n < CR::kVarDataField ? n : CR::kVarDataField;
  const uint8_t* data = record.bytes() + CR::kVarData;
  size_t at = 0;
  while (at + kShortFieldHeader <= size) {
    uint16_t id = 0;
    uint32_t extra = 0, length = 0;
    const uint8_t* value = nullptr;
    size_t next = 0;
    if (NextFormField(data, size, at, &id, &extra, &value, &length, &next) != 0) break;
    std::string out;
    if (id == kVoiceField && length >= 3 && value[0] == 0 && value[1] == kWireText) {
      // Three bytes come before the characters, the third being their count. With a field length
      // of 8 and a count of 10, only the 5 characters present are taken; 100 is the most.
      const size_t chars = value[2] < length - 3 ? value[2] : length - 3;
      out.assign(reinterpret_cast<const char*>(value + 3), chars < 100 ? chars : 100);
      return out;
    }
    at = next;
  }
  return {};
}

namespace {

std::string WithAccountLines(const CR& record, std::string line) {
  if (line.empty() || gAccountLines == nullptr || line.size() >= kAliasLineBudget) return line;
  char accounts[kAliasLineBudget + 1] = {};
  // The hook is given what the line leaves of the budget, plus one for the closing zero. If it
  // fails, the line goes out without accounts.
  if (!gAccountLines(record, accounts, kAliasLineBudget + 1 - line.size()).ok()) return line;
  return line + accounts;
}

}  // namespace

void SetMailAccountLinesHook(MailAccountLinesHook hook) { gAccountLines = hook; }

std::string AliasSyncLine(const CR& record, bool force) {
  const uint8_t type = record.nameType();
  const bool accounts = (record.U16(CR::kNameType) & kHasAccountLines) != 0;
  const std::string extra = Text(GetCRExtraText(record));
  const int16_t style = GetInternetOption2();
  // Without force, a record with neither alias text nor accounts gives a line only if it is a
  // person or telecom entry and an alias style is set, because an alias can then be made up.
  if (!force && extra.empty() && !accounts && !((type == kNTPerson || type == kNTTelecom) && style != kAliasStyleNone))
    return {};
  // Type 6 skips this test since its line carries only the client id, such as * and 42.
  if (type != 6 && !IsSyncableCR(record)) return {};
  const std::string display = Display(record);
  const uint32_t cid = record.cid();
  std::string line;
  switch (type) {
    case 6:
      return "*\t" + std::to_string(cid) + "\r";
    case kNTRemoteName: {
      const std::string aliases = Normalised(GetCRExtraText(record));
      const RemoteNameInfo info = ReadRemoteNameInfo(record);
      unsigned char site[24] = {};
      (void)ClassifyRemoteName(info.siteId, site);
      // Holds even when forced: a remote name without aliases gives no line.
      if (aliases.empty() || !SyncableText(aliases)) return {};
      // The remote id is written as a signed number, so 4294967295 appears as -1.
      line = "R\t" + display + "\t" + aliases + "\t" + Text(site) + "\t" + std::to_string(static_cast<int32_t>(info.remoteId)) + "\r";
      break;
    }
    case kNTRoute: {
      const std::string aliases = Normalised(GetCRExtraText(record));
      if (aliases.empty() || !SyncableText(aliases)) return {};
      line = "S\t" + display + "\t" + aliases + "\r";
      break;
    }
    case kNTPerson:
    case kNTTelecom: {
      std::string text = Normalised(GetCRExtraText(record));
      std::string prefix;
      // An alias is made up only when the entry has none, so at most one of prefix and text is
      // filled in the line below.
      if (text.empty()) {
        unsigned char made[64] = {};
        if (style == kAliasStyleUserId) {
          KLPStrNCopy(made, record.userId(), 15);
        } else if (style == kAliasStyleInitialLast && record.firstName()[0] != 0) {
          // First initial plus last name: "Ab" and "Cde" give "ACde" with length 1 + 3 = 4. At
          // most 46 characters of the last name are taken, which keeps the result inside the 64
          // bytes.
          made[0] = 1;
          made[1] = record.firstName()[1];
          const size_t last = record.lastName()[0] < 46 ? record.lastName()[0] : 46;
          std::memcpy(made + 2, record.lastName() + 1, last);
          made[0] = static_cast<unsigned char>(1 + last);
        }
        // Tested before the conversion, and the converted text is tested again below.
        if (made[0] != 0 && SyncableText(Text(made))) {
          StatsConvertPStr(made, ServerSysProfile().U16(SysProfile::kServerCodePage), kConversion);
          prefix = Text(made);
        }
      }
      if (!SyncableText(text) || !SyncableText(prefix)) return {};
      line = "A\t" + display + "\t" + prefix + text + "\t.\t" + std::to_string(cid) + "\r";
      break;
    }
    case kNTConference:
    case kNTCalendar:
    case kNTResourceCalendar:
    case kNTLocationCalendar:
      line = "C\t" + display + "\t" + extra + "\r";
      break;
    case kNTGateway:
      if (!SyncableText(extra)) return {};
      line = "G\t" + display + "\t" + extra + "\r";
      break;
    default:
      return {};
  }
  // Only lines that reach this point can get account lines; type 6 has returned already.
  return accounts ? WithAccountLines(record, std::move(line)) : line;
}

std::string VoiceSyncLine(const CR& record, bool force) {
  char letter = 0;
  switch (record.nameType()) {
    case kNTPerson: letter = 'P'; break;
    case kNTConference: case kNTCalendar: case kNTResourceCalendar: case kNTLocationCalendar: letter = 'C'; break;
    case kNTTelecom: letter = 'T'; break;
    // Returned before the voice field is looked at, so this line goes out without force too.
    case 6: return "*\t" + std::to_string(record.cid()) + "\r";
    default: return {};
  }
  const std::string voice = CRVoiceField(record);
  if (!force && voice.empty()) return {};
  // Force lifts only the demand for a voice field; these tests apply to forced lines as well.
  if (!IsSyncableCR(record) || !SyncableText(voice) || !SyncableText(Text(record.userId()))) return {};
  return std::string(1, letter) + "\t" + Text(record.firstName()) + "\t" + Text(record.initials()) + "\t" +
         Text(record.lastName()) + "\t" + Text(record.userId()) + "\t" + voice + "\t" + std::to_string(record.cid()) +
         "\r";
}

std::string SyncLineForCR(uint32_t clientKind, const CR& record, bool force) {
  if (clientKind == 10) return AliasSyncLine(record, force);
  if (clientKind == 11) return VoiceSyncLine(record, force);
  return {};
}

// A nonzero value forces the line. Returns the length without the closing zero, or 0 when there is
// no line or no room for it.
size_t DirectoryChangeLine(uint32_t clientKind, const CR& record, int32_t value, char* out, size_t room) {
  const std::string line = SyncLineForCR(clientKind, record, value != 0);
  // All or nothing: a line of 20 characters needs a room of 21, and with less the buffer is left
  // untouched.
  if (line.empty() || line.size() + 1 > room) return 0;
  std::memcpy(out, line.data(), line.size());
  out[line.size()] = 0;
  return line.size();
}
