// The batch commands that keep the organisation directory: ADD, DEL, DEC, LIST, CHGALIAS,
// PGADD, PGDEL and SGW. They report into the run's reply; no failure ends the script.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/klconsole.h"
#include "runtime/kltaskhooks.h"
#include "server/admin/batch.h"
#include "server/admin/batchhelp.h"
#include "server/admin/groupmodels.h"
#include "server/admin/usermaint.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/mail/routes.h"
#include "server/store/access/adminchk.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/profiles/userprofile.h"

namespace {

// Reads directory commands word by word, applies them through the directory layer and writes what
// happened into the job's reply. ADD fills a directory record, and a profile for types with a
// mailbox, before it calls AddUser. LIST writes ADD lines, so the word order of the two has to be
// changed together. CHGALIAS, PGADD and PGDEL alter an entry in memory, take the stored one out of
// the indexes and index the altered one under the same cid. SGW just keeps two numbers in the job,
// and the registration at the end ties the command names to their handlers.
constexpr uint16_t kCodeAdd = 1, kCodeList = 12, kCodeOther = 14;
constexpr int16_t kEventUserAdded = 1016;
constexpr int kSwitchUsers = 33;
constexpr uint32_t kSearchBase = 5;
// kSearchAll is the other two together: 0x1040 | 0x200 = 0x1240. LIST joins these with
// kSearchBase, so the letter u searches with 0x1045.
constexpr uint32_t kSearchLocal = 0x1040, kSearchAll = 0x1240, kSearchRemote = 0x200;
constexpr uint32_t kAliasSearch = 5741;
// ADD takes the choice made from this list directly as the name type, so the order of the words
// has to follow the kNT values.
const char kTypeWords[] = "* Network Conference FAX Gateway Telecom x M Remote Sys Route PG ML Alias DB";

std::string P(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// `out` needs `maximum` + 1 bytes. 255 is the most a length byte can count, so longer texts are
// cut there even under a larger maximum.
void Put(unsigned char* out, const std::string& text, size_t maximum) {
  const size_t n = std::min({text.size(), maximum, size_t{255}});
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text.data(), n);
}

// The next word as a length-prefixed name of at most `maximum` characters.
void ReadName(CLIContext* c, char** rest, unsigned char* out, size_t maximum) {
  BatchReadPWord(c, rest, out, maximum);
}

// ---- ADD ----

KLErr Add(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  const int32_t type = BatchReadChoice(c, &rest, kNTPerson, kTypeWords);
  CR record;
  record.setNameType(static_cast<uint8_t>(type));
  unsigned char word[256] = {};
  // A route has one name, kept as the last name. The other types give first name, initials and
  // last name, with a user id in front except for remote names: "ADD network ann Ann B Lee" sets
  // user id ann, first name Ann, initials B and last name Lee.
  if (type == kNTRoute) {
    ReadName(c, &rest, word, 23);
    record.setLastName(word);
  } else {
    if (type != kNTRemoteName) {
      ReadName(c, &rest, word, 15);
      record.setUserId(word);
    }
    ReadName(c, &rest, word, 23);
    record.setFirstName(word);
    ReadName(c, &rest, word, 3);
    record.setInitials(word);
    ReadName(c, &rest, word, 23);
    record.setLastName(word);
    (void)BatchReadWord(c, &rest, kCRExtraTextMax);  // the alias text is CHGALIAS's
  }
  BatchMark(kCodeAdd, P(record.lastName()));
  // Replies name the entry by its user id, or by its last name when it has none, as routes and
  // remote names do not read one.
  const unsigned char* shown = record.userId()[0] != 0 ? record.userId() : record.lastName();
  // Tested before the profile words are read and before AddUser, so a refused line has changed
  // nothing in the directory.
  if (IsMailboxNameType(static_cast<uint8_t>(type)) && HoldsControlCharacter(record.userId())) {
    (void)MsgPrintf(&job->reply, "Add: Refused '%s': a control character in the user id\r",
                    LogSafePStr(record.userId()).c_str());
    return kSrvErrDirectoryInconsistent;
  }

  UserProfile profile;
  if (IsMailboxNameType(static_cast<uint8_t>(type))) {
    // Password, address, telephone and fax come in this order, which AddProfileWords follows when
    // it writes an extended line.
    BatchReadPWord(c, &rest, word, 12);
    profile.SetPStr(UserProfile::kPassword, kPasswordField, word);
    BatchReadText(c, &rest, word, UserProfile::kAddressField - 1);
    profile.SetPStr(UserProfile::kAddress, UserProfile::kAddressField, word);
    BatchReadText(c, &rest, word, 79);
    profile.SetPStr(UserProfile::kTelephone, 80, word);
    BatchReadText(c, &rest, word, 79);
    profile.SetPStr(UserProfile::kFax, 80, word);
    // The groups are optional: a count, then that many names, as in "2 Staff Sales".
    if (BatchHasMoreWords(rest)) {
      const int32_t groups = BatchReadNumber(c, &rest, 0, 0, 255);
      for (int32_t i = 0; i < groups; ++i) {
        unsigned char group[64] = {};
        ReadName(c, &rest, group, 31);
        const int32_t index = FindPGByName(group);
        const int32_t e = index < 0 ? KLErr(kSrvErrNotFound)
                                    : PGAppendIndex(record.pgList(), kCRPGListField, index, kPGListCapacity);
        // A group that is unknown or does not fit is reported and left out; the loop goes on and
        // the user is still added with the other groups.
        if (e != 0) {
          (void)MsgPrintf(&job->reply, "Add: Error %d adding %#s to group %#s%s\r", static_cast<int>(e), shown, group,
                          BatchErrorText(e).c_str());
        }
      }
    }
  } else if (type == kNTRemoteName || type == kNTRoute) {
    // Remote names and routes are reached through a gateway of a known site.
    uint8_t fixed[16] = {};
    // Numbers go into the fixed bytes lowest byte first, whatever the machine's own order:
    // 0x01020304 at offset 0 is stored as 04 03 02 01.
    auto le32 = [&](int at, uint32_t v) {
      for (int i = 0; i < 4; ++i) fixed[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    if (type == kNTRemoteName) {
      ReadName(c, &rest, word, 23);
      const uint32_t site = GetNameSiteID(word);
      // Site 0 means the name is not known. The line ends here with a message and the code 0,
      // before anything is added.
      if (site == 0) {
        (void)MsgPrintf(&job->reply, "Add: Site %#s not found\r", word);
        return 0;
      }
      le32(0, site);
      le32(4, static_cast<uint32_t>(BatchReadNumber(c, &rest, 0, 0, 0)));
    } else {
      le32(0, static_cast<uint32_t>(BatchReadNumber(c, &rest, 0, 0, 0)));
      // The cast keeps the low 16 bits, which are then split over two bytes: 258 gives fixed[4] =
      // 2 and fixed[5] = 1.
      const auto hops = static_cast<uint16_t>(BatchReadNumber(c, &rest, 0, 0, 0));
      fixed[4] = static_cast<uint8_t>(hops);
      fixed[5] = static_cast<uint8_t>(hops >> 8);
    }
    ReadName(c, &rest, word, 23);
    CR gateway;
    uint32_t gatewaySite = 0;
    const GatewayLookupHooks& gateways = GetGatewayLookupHooks();
    // Without a lookup hook no gateway can be found, so that case gives the same reply as an
    // unknown name.
    if (gateways.byName == nullptr || !gateways.byName(word, &gateway, &gatewaySite)) {
      (void)MsgPrintf(&job->reply, "Add: Gateway %#s not found\r", word);
      return 0;
    }
    static const uint8_t kNoText[1] = {0};
    SetCRExtra(record, fixed, kNoText);
    // The volume and directory id of the gateway are copied into the record, which ties the new
    // name to that gateway.
    record.setVolume(gateway.volume());
    record.setDirId(gateway.dirId());
  }
  const int16_t event = StatsSwitch(kSwitchUsers) ? kEventUserAdded : 0;
  // Types without a mailbox pass no profile. The event is 0 when the statistics switch for users
  // is off.
  const KLErr e = AddUser(&record, IsMailboxNameType(static_cast<uint8_t>(type)) ? &profile : nullptr, event);
  // The password is wiped from the local profile once AddUser has used it, so this must stay after
  // the call. The returns further up all come before a password has been read or on the branch
  // that reads none.
  std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField);
  // Taken again because AddUser had the record to write to, and the reply should show the name as
  // it stands afterwards.
  shown = record.userId()[0] != 0 ? record.userId() : record.lastName();
  if (e.ok()) {
    (void)MsgPrintf(&job->reply, "Add: Added '%#s'\r", shown);
  } else {
    (void)MsgPrintf(&job->reply, "Add: Error %d adding '%#s'%s\r", static_cast<int>(e.code()), shown,
                    BatchErrorText(e.code()).c_str());
  }
  KLTaskYield();
  return e.code();
}

// ---- DEL and DEC ----

KLErr Del(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  unsigned char userId[32] = {};
  ReadName(c, &rest, userId, 23);
  BatchMark(kCodeOther, "DEL");
  // DeleteUser takes a cid and a user id. DEL gives cid 0 and lets the user id pick the entry; DEC
  // gives the cid and an empty user id.
  const KLErr e = DeleteUser(0, userId);
  if (e.ok()) {
    (void)MsgPrintf(&job->reply, "Del: Deleted '%#s'\r", userId);
  } else {
    (void)MsgPrintf(&job->reply, "Del: Error %d deleting '%#s'\r", static_cast<int>(e.code()), userId);
  }
  return e.code();
}

KLErr DelByClientId(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  const auto cid = static_cast<uint32_t>(BatchReadNumber(c, &rest, 1, 1, 2147483647));
  BatchMark(kCodeOther, "DEC");
  static const unsigned char kNone[1] = {0};
  const KLErr e = DeleteUser(cid, kNone);
  if (e.ok()) {
    (void)MsgPrintf(&job->reply, "Del: Deleted %u\r", cid);
  } else {
    (void)MsgPrintf(&job->reply, "Del: Error %d deleting %u\r", static_cast<int>(e.code()), cid);
  }
  return e.code();
}

// ---- LIST ----

// Appends ` word` to *line, or false (the entry is left out) for a text no word can hold.
bool AddWord(std::string* line, const unsigned char* text) {
  std::string word;
  // The word is quoted on the side and added only when that works, so a false leaves the line as
  // it was.
  if (!BatchQuoteWord(text, &word)) return false;
  *line += ' ';
  *line += word;
  return true;
}

// An extended ADD line's profile part: the discarded word and the password stay empty
// (passwords are never listed); the address and the two texts, the groups, when any is set.
bool AddProfileWords(const CR& entry, std::string* line) {
  *line += " \"\" \"\"";
  UserProfile profile;
  // A profile that cannot be read does not drop the entry: the line ends after the two empty words
  // and is still listed.
  if (UserProfileIO(entry.volume(), entry.dirId(), true, &profile, nullptr, kUserProfileSize) != 0) return true;
  unsigned char address[UserProfile::kAddressField + 1] = {};
  unsigned char phone[81] = {};
  unsigned char fax[81] = {};
  profile.GetPStr(UserProfile::kAddress, UserProfile::kAddressField, address);
  profile.GetPStr(UserProfile::kTelephone, 80, phone);
  profile.GetPStr(UserProfile::kFax, 80, fax);
  // The profile just read contains the password, so it is cleared as soon as the three listed
  // texts have been copied out, before any of the returns below.
  std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField * 2);
  std::vector<std::string> groups;
  size_t pos = 1;
  // `pos` carries the place in the list from one call to the next, and a negative index ends it. A
  // group whose entry cannot be read is dropped and not counted.
  for (int32_t index; (index = PGNextIndex(entry.pgList(), kCRPGListField, &pos)) >= 0;) {
    PGEntry group;
    if (GetPGEntry(index, &group) != 0) continue;
    unsigned char name[40] = {};
    group.GetPStr(PGEntry::kName, 32, name);
    groups.push_back(P(name));
  }
  if (address[0] == 0 && phone[0] == 0 && fax[0] == 0 && groups.empty()) return true;
  // Line ends inside the address are written as escapes, which ADD's texts expand again.
  std::string escaped;
  for (int i = 1; i <= address[0]; ++i) {
    const char ch = static_cast<char>(address[i]);
    if (ch == '\r') {
      escaped += "\\r";
    } else if (ch == '\n') {
      escaped += "\\n";
    } else if (ch == '\\') {
      // Backslashes are doubled so that a backslash and an r already in the address are not taken
      // for a line end when read back. A carriage return between A and B comes out as the four
      // characters A, \, r, B.
      escaped += "\\\\";
    } else {
      escaped += ch;
    }
  }
  unsigned char text[512] = {};
  Put(text, escaped, 255);
  if (!AddWord(line, text) || !AddWord(line, phone) || !AddWord(line, fax)) return false;
  *line += ' ' + std::to_string(groups.size());
  // The count has gone out first because ADD reads the number and then exactly that many names.
  for (const std::string& g : groups) {
    Put(text, g, 255);
    if (!AddWord(line, text)) return false;
  }
  return true;
}

KLErr List(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeList, rest);
  uint32_t options = 0;
  enum { kOrdinary, kRemoteForm, kExtended } form = kOrdinary;
  // The letters may stand anywhere and in any order. Where a and x both occur, the later one sets
  // the form, but the search options of a remain: "ax" lists everything in extended form, "xa" in
  // remote form. x by itself adds no search option.
  for (const char* p = rest; *p != 0; ++p) {
    if (*p == 'a') {
      form = kRemoteForm;
      options |= kSearchAll;
    } else if (*p == 'u') {
      options |= kSearchLocal;
    } else if (*p == 'r') {
      options |= kSearchRemote;
    } else if (*p == 'x') {
      form = kExtended;
    }
  }
  bool any = false;
  // A line of blanks counts as no options and lists the local entries.
  for (const char* p = rest; *p != 0; ++p) any = any || (*p != ' ' && *p != '\t');
  if (!any) options = kSearchLocal;
  // The total serves the progress display alone; the loop ends by the search's own count, so
  // outdated counters cannot cut the list short.
  const uint32_t total = ServerSysProfile().U32(SysProfile::kRegularUsers) + ServerSysProfile().U32(SysProfile::kRemoteUsers);
  uint32_t written = 0;
  BatchSubProgress(0, total);
  unsigned char site[32] = {};
  site[0] = 0;
  {
    // This server's site name, for the remote form of its own users.
    ServerSysProfile().GetPStr(SysProfile::kServerName, SysProfile::kServerNameField, site);
  }
  // The state is cleared, filled by the first find, moved on by ODFindEntry and released by
  // ODEndRetrieval after the loop. The loop therefore leaves by break or by its condition, not by
  // a return.
  RetrievalState state;
  ODClearCR(&state);
  CR entry;
  int32_t count = 0;
  static const unsigned char kEmpty[1] = {0};
  int32_t e = ODFindByName(kEmpty, &count, &entry, &state, kSearchBase | options);
  while (e == 0 && count > 0) {
    const uint8_t type = entry.nameType();
    std::string line;
    bool whole = true;
    // Persons and telecom users get their full line unless the remote form was asked for. Remote
    // names have no user id to write and take the branch below under every option.
    if ((type == kNTPerson || type == kNTTelecom) && form != kRemoteForm) {
      line = std::string("ADD ") + (type == kNTPerson ? "network" : "telecom");
      whole = AddWord(&line, entry.userId()) && AddWord(&line, entry.firstName()) && AddWord(&line, entry.initials()) &&
              AddWord(&line, entry.lastName());
      if (whole && form == kExtended) whole = AddProfileWords(entry, &line);
      ++written;
    } else if (type == kNTPerson || type == kNTTelecom || type == kNTRemoteName) {
      unsigned char where[32] = {};
      if (type == kNTRemoteName) {
        (void)ClassifyRemoteName(ReadRemoteNameInfo(entry).siteId, where);
      } else {
        // In the remote form a local user is written as a remote name of this server's site. Such
        // entries count towards the progress, while real remote names do not.
        std::memcpy(where, site, sizeof where);
        ++written;
      }
      line = "ADD remote";
      // The chain stops at the first word that cannot be quoted. The line is then incomplete, but
      // `whole` is false and it is not printed. The empty word after the names fills the place of
      // the word ADD discards.
      whole = AddWord(&line, entry.firstName()) && AddWord(&line, entry.initials()) && AddWord(&line, entry.lastName());
      line += " \"\"";
      whole = whole && AddWord(&line, where);
      line += ' ' + std::to_string(entry.cid());
    }
    // Other types never start a line, so they are passed over without a word in the reply.
    if (!line.empty()) {
      if (whole) {
        (void)MsgPrintf(&job->reply, "%s\r", line.c_str());
      } else {
        // A name no script word can hold is not listed (it would not read back as it is).
        (void)MsgPrintf(&job->reply, "// entry %u left out: its name holds both quotes or a line end\r", entry.cid());
      }
    }
    BatchSubProgress(written, total);
    KLTaskYield();
    // A count of 1 means the entry just handled was the last, so no further one is asked for.
    if (count == 1) break;
    e = ODFindEntry(&state, &count, &entry);
  }
  ODEndRetrieval(&state);
  // Lines already written stay in the reply; the error comes after them.
  if (e != 0) (void)MsgPrintf(&job->reply, "** Error listing directory: %d\r", static_cast<int>(e));
  BatchSubProgress(0, 0);
  return e;
}

// ---- CHGALIAS ----

KLErr ChangeAlias(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeOther, "CHGALIAS");
  unsigned char name[48] = {};
  ReadName(c, &rest, name, 41);
  unsigned char alias[kCRExtraTextMax + 2] = {};
  BatchReadPWord(c, &rest, alias, kCRExtraTextMax);
  const int32_t flag = BatchHasMoreWords(rest) ? BatchReadNumber(c, &rest, 0, 0, 1) : 0;
  ODNormalizeAliases(alias, false);
  RetrievalState state;
  ODClearCR(&state);
  CR entry;
  int32_t count = 0;
  int32_t e = ODFindByName(name, &count, &entry, &state, kAliasSearch);
  // More than one match leaves a search open, which is given up here. The entry already returned
  // is the one that gets changed.
  if (count > 1) ODEndRetrieval(&state);
  if (e == 0 && count == 0) e = kSrvErrNotFound;
  if (e == 0) {
    uint8_t fixed[16] = {};
    uint8_t text[kCRExtraTextMax + 1] = {};
    // The fixed bytes are read first so that those not touched below are stored again unchanged.
    // The old text is read too but is replaced by the new aliases.
    GetCRExtra(entry, fixed, text);
    const uint8_t type = entry.nameType();
    bool store = true;
    // Where the flag goes depends on the type: byte 0 for these, byte 12 for remote names. Routes
    // have bytes 10 and 11 cleared and do not use the flag.
    if (type == 1 || type == 2 || type == 4 || type == 5 || type == 12 || IsConfSubType(type)) {
      fixed[0] = flag == 1 ? 1 : 0;
    } else if (type == kNTRemoteName) {
      fixed[12] = flag == 1 ? 1 : 0;
      fixed[13] = 0;
    } else if (type == kNTRoute) {
      fixed[10] = 0;
      fixed[11] = 0;
    } else {
      // For the remaining types the extra data stays as it is, though the entry still goes through
      // the indexes.
      store = false;
    }
    if (store) SetCRExtra(entry, fixed, alias);
    // Out of the indexes and in again, so the aliases are found by their new text.
    e = ODDeleteCR(entry.cid(), entry.userId());
    if (e == 0) e = ODIndexCR(&entry, entry.cid());
  }
  if (e != 0) (void)MsgPrintf(&job->reply, "Chgalias '%#s' failed. Error = %d\r", name, static_cast<int>(e));
  return e;
}

// ---- PGADD and PGDEL ----

KLErr ChangeGroups(CLIContext* c, char* rest, bool add) {
  BatchJob* job = BatchJobOf(c);
  const char* label = add ? "Add" : "Del";
  BatchMark(kCodeOther, add ? "PGADD" : "PGDEL");
  unsigned char userId[32] = {};
  ReadName(c, &rest, userId, 23);
  CR entry;
  int32_t count = 0;
  int32_t e = ODFindByUserID(userId, &count, &entry);
  // A search that succeeds with no match is turned into an error, so the code below can rely on a
  // filled entry.
  if (e == 0 && count == 0) e = kSrvErrNoSuchUser;
  if (e != 0) {
    (void)MsgPrintf(&job->reply, "PG%s: Error %d updating %s '%#s'\r", label, static_cast<int>(e), "", userId);
    return e;
  }
  const uint8_t type = entry.nameType();
  uint8_t list[kCRPGListField] = {};
  // Changes are made to a copy. The entry keeps its old list until all the words have been
  // accepted, so a refused line has nothing to undo.
  std::memcpy(list, entry.pgList(), kCRPGListField);
  std::vector<int32_t> collected;
  // A group that does not exist refuses the whole line: nothing changes and the reply says so.
  bool unknown = false;
  while (BatchHasMoreWords(rest)) {
    unsigned char group[40] = {};
    ReadName(c, &rest, group, 23);
    const int32_t index = FindPGByName(group);
    if (index < 0) {
      (void)MsgPrintf(&job->reply, "PG%s: No such group: %#s\r", label, group);
      // The loop goes on after an unknown group, so that one run reports all the unknown names on
      // the line.
      unknown = true;
      continue;
    }
    PGEntry pg;
    if (GetPGEntry(index, &pg) != 0) continue;
    const uint32_t kind = pg.kind();
    // A group is taken only when its kind suits the entry's type. One that does not suit is
    // skipped without a message and does not refuse the line.
    const bool applies = (kind == 11 && IsMailboxNameType(type)) || (kind == 16 && type == kNTConference) ||
                         (kind == 19 && IsConfSubType(type));
    if (!applies) continue;
    bool has = false;
    size_t pos = 1;
    for (int32_t i; (i = PGNextIndex(list, kCRPGListField, &pos)) >= 0;) has = has || i == index;
    // Nothing is to be done when a group to add is already in the list or a group to remove is not
    // in it. With add true and has true the two are equal, and the group is skipped.
    if (add == has) continue;
    if (BatchTrace()) KLConsolePrintf("PG%s: include %s\n", label, LogSafePStr(group).c_str());
    collected.push_back(index);
  }
  const char* kindWord = IsMailboxNameType(type) ? "User" : IsConferenceType(type) ? "Conference" : "";
  // Setting the code here shuts off each of the changing steps below, which all require e == 0.
  if (unknown) e = kSrvErrNotFound;
  if (e == 0 && add) {
    // The first append that fails, for instance on a full list, stops the rest. The half-extended
    // copy is then not stored.
    for (const int32_t index : collected)
      if (e == 0) e = PGAppendIndex(list, kCRPGListField, index, kPGListCapacity);
  } else if (e == 0) {
    // The list again without the groups taken out.
    uint8_t kept[kCRPGListField] = {};
    // With 3, 5 and 9 in the list and 5 collected, `kept` receives 3 and 9 in their old order.
    size_t pos = 1;
    for (int32_t i; e == 0 && (i = PGNextIndex(list, kCRPGListField, &pos)) >= 0;)
      if (std::find(collected.begin(), collected.end(), i) == collected.end())
        e = PGAppendIndex(kept, kCRPGListField, i, kPGListCapacity);
    std::memcpy(list, kept, sizeof kept);
  }
  // With no group collected the directory is not touched, and the reply still says updated.
  if (e == 0 && !collected.empty()) {
    if (IsMailboxNameType(type)) {
      // The models of the groups joined (or left) reach the user's desktop.
      uint8_t changedGroups[kCRPGListField] = {};
      for (const int32_t index : collected) (void)PGAppendIndex(changedGroups, kCRPGListField, index, kPGListCapacity);
      // The models are given just the groups that change, and before the new list goes into the
      // entry, which still shows the old membership here.
      ApplyGroupModels(entry, changedGroups, kCRPGListField, add ? kModelApply : kModelRemove, 0);
    }
    // The entry leaves the indexes first, then takes the new list, and is indexed again only if it
    // was taken out. Indexing before the copy would store the old list.
    e = ODDeleteCR(entry.cid(), entry.userId());
    std::memcpy(entry.pgList(), list, kCRPGListField);
    if (e == 0) e = ODIndexCR(&entry, entry.cid());
  }
  if (e == 0) {
    (void)MsgPrintf(&job->reply, "PG%s: %s '%#s' updated.\r", label, kindWord, userId);
  } else {
    (void)MsgPrintf(&job->reply, "PG%s: Error %d updating %s '%#s'\r", label, static_cast<int>(e), kindWord, userId);
  }
  return e;
}

KLErr GroupsAdd(CLIContext* c, char* rest, std::string*) { return ChangeGroups(c, rest, true); }
KLErr GroupsDel(CLIContext* c, char* rest, std::string*) { return ChangeGroups(c, rest, false); }

// ---- SGW ----

KLErr SetGatewayMailbox(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeOther, "SGW");
  // The two numbers are kept in the job alone; neither the directory nor the reply is changed. The
  // volume is cut to 16 bits.
  job->syncMailboxVolume = static_cast<int16_t>(BatchReadNumber(c, &rest, 0, 0, 0));
  job->syncMailboxDir = static_cast<uint32_t>(BatchReadNumber(c, &rest, 0, 0, 0));
  return 0;
}

}  // namespace

void RegisterBatchDirectoryCommands(CLIContext* c) {
  struct Row {
    const char* name;
    CLIHandler handler;
  };
  static const Row kRows[] = {
      {"ADD", &Add},          {"DEL", &Del},          {"DEC", &DelByClientId},   {"LIST", &List},
      {"CHGALIAS", &ChangeAlias}, {"PGADD", &GroupsAdd}, {"PGDEL", &GroupsDel}, {"SGW", &SetGatewayMailbox},
  };
  // The syntax text is looked up by the same name, so a command renamed in the table needs its new
  // name known to BatchCommandSyntax too.
  for (const Row& r : kRows) (void)CLIAddCommand(c, r.name, r.handler, BatchCommandSyntax(r.name), kCLIKindBatch);
}
