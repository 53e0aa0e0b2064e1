#include "server/mail/nameresolve.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "server/directory/odfind.h"
#include "server/directory/odformat.h"
#include "server/log/statslog.h"
#include "server/mail/addressbook.h"
#include "server/mail/routes.h"
#include "server/service/listings.h"
#include "server/service/namecheck.h"
#include "server/session/session.h"
#include "server/store/format/privileges.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/sessions/sessionrec.h"

namespace {

constexpr uint32_t kNoSessionFlags = 0x1240;
constexpr uint32_t kFindFlags = 0x801;
constexpr uint32_t kAddressBookFlag = 0x80;
constexpr int16_t kActivityNameCheck = 26;
constexpr int16_t kActivityOnlineCheck = 25;

// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
NameHooks gHooks{};

int16_t FormIdOf(const OCB* b) {
  if (b == nullptr || b->ofr == nullptr || !HasDocHeader(b->ofr->type)) return 0;
  return static_cast<int16_t>(OFRDocHeader(*b->ofr).U16(DocHeader::kFormId));
}

bool IsProcessText(const uint8_t* text) {
  static const unsigned char* const kProcesses[] = {reinterpret_cast<const unsigned char*>("\x0CRemote Admin"),
                                                    reinterpret_cast<const unsigned char*>("\x0B" "Batch Admin")};
  for (const unsigned char* name : kProcesses)
    if (KLPStrCompare(name, text) == 0) return true;
  return false;
}

// Trims blanks at both ends of [begin, end) into a length-prefixed text.
void Trimmed(const unsigned char* begin, const unsigned char* end, unsigned char* out, int32_t maximum) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  const size_t n = std::min<size_t>(static_cast<size_t>(end - begin), static_cast<size_t>(maximum));
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, begin, n);
}

bool GatewaySession(const Session* s) {
  return s != nullptr && (s->clientKind == 10 || (s->clientKind >= 12 && s->clientKind <= 19));
}

// A directory search run on its own retrieval: its first match is held and given first.
class DirectorySource : public ListSearchSource {
 public:
  ~DirectorySource() override {
    if (open_) ODEndRetrieval(&od_);
  }
  // Starts the search; *count as ODFindByName gives it. 0 or the directory's code.
  KLErr Start(const unsigned char* text, uint32_t flags, int32_t* count) {
    ODClearCR(&od_);
    const int32_t e = ODFindByName(text, count, &held_, &od_, flags);
    if (e != 0) return e;
    open_ = *count == 2;
    haveHeld_ = *count != 0;
    return 0;
  }
  KLErr Next(int32_t* count, CR* out) override {
    *count = 0;
    if (haveHeld_) {
      haveHeld_ = false;
      *out = held_;
      *count = open_ ? 2 : 1;
      return 0;
    }
    if (!open_) return 0;
    const int32_t e = ODFindEntry(&od_, count, out);
    open_ = e == 0 && *count == 2;
    return e;
  }

 private:
  RetrievalState od_;
  CR held_;
  bool haveHeld_ = false;
  bool open_ = false;
};

// The address book, then (once it is used up) the directory with the same text and flags.
class AddressBookSource : public ListSearchSource {
 public:
  AddressBookSource(const AddressBookState& state, const unsigned char* text, uint32_t flags)
      : state_(state), flags_(flags) {
    KLPStrNCopy(text_, text, 255);
  }
  KLErr Next(int32_t* count, CR* out) override {
    *count = 0;
    if (!inDirectory_) {
      bool exact = false;
      int32_t c = 0;
      const int32_t e = AddressBookScan(&state_, false, &c, out, &exact);
      if (e != 0 && e != kSrvErrNotFound) return e;
      if (c != 0) {
        *count = 2;
        return 0;
      }
      inDirectory_ = true;
      const int32_t d = directory_.Start(text_, flags_, &c);
      if (d != 0) return d;
    }
    return directory_.Next(count, out);
  }

 private:
  AddressBookState state_;
  unsigned char text_[256] = {};
  uint32_t flags_ = 0;
  bool inDirectory_ = false;
  DirectorySource directory_;
};

// Keeps `first` pending so that a list streams it before the rest of the search.
void KeepPending(ListSearch* search, const CR& first, int32_t count) {
  search->seen.clear();
  search->havePending = true;
  search->pending = first;
  search->pendingCount = count;
  search->open = count == 2;
}

// A name no entry's names matched may be the user id its owner logs in with ("dave"): the
// entry of that user id (the whole id, case ignored), when the search takes its type and, for
// an unlisted entry, unlisted entries. *count 1 with the entry, else 0.
KLErr FindByUserId(const unsigned char* text, uint32_t flags, int32_t* count, CR* out) {
  *count = 0;
  if (text[0] == 0 || text[0] >= CR::kUserIdField) return 0;
  int32_t n = 0;
  CR found;
  const int32_t e = ODFindByUserID(text, &n, &found);
  if (e != 0 || n == 0) return e;
  RetrievalState filter;
  filter.mask = ODSetTypeMask(flags);
  if (!ODTypeAllowed(filter, found)) return 0;
  *out = found;
  *count = 1;
  return 0;
}

// Directory-style finding: the extension's search, the address book, the directory.
KLErr MTANameFind(const unsigned char* text, uint32_t flags, ListSearch* search, int32_t* count, CR* first,
                  int32_t* kind) {
  *count = 0;
  if (SplitDBPrefix(text) && gHooks.extensionSearch != nullptr) {
    *kind = kNameSearchExtension;
    std::unique_ptr<ListSearchSource> source;
    const int32_t e = gHooks.extensionSearch(text, count, first, &source);
    if (e != 0) return e;
    search->source = std::move(source);
    search->open = *count == 2;
    return 0;
  }
  if ((flags & kAddressBookFlag) != 0 && AddressBookAvailable()) {
    AddressBookState state;
    bool exact = false;
    const int32_t e = AddressBookFind(text, &state, count, first, &exact);
    if (e != 0 && e != kSrvErrNotFound) return e;
    if (*count == 2) {
      *kind = kNameSearchAddressBook;
      search->source = std::make_unique<AddressBookSource>(state, text, flags);
      search->open = true;
      return 0;
    }
    if (*count == 1 && exact) {
      *kind = kNameSearchAddressBook;
      return 0;
    }
    if (*count == 1) {
      // One partial match: the directory may hold more, which follow it.
      *kind = kNameSearchAddressBook;
      auto directory = std::make_unique<DirectorySource>();
      int32_t c = 0;
      const int32_t d = directory->Start(text, flags, &c);
      if (d != 0) return d;
      if (c != 0) {
        *count = 2;
        search->source = std::move(directory);
        search->open = true;
      }
      return 0;
    }
  }
  *kind = kNameSearchDirectory;
  ODClearCR(&search->od);
  const int32_t e = ODFindByName(text, count, first, &search->od, flags);
  if (e == 0) search->open = *count == 2;
  return e;
}

// The reply's display text: the address, a comma and the name, or only the address for
// clients that show Internet addresses and a match that is the Internet gateway.
void MakeDisplay(const Session* s, NameMatch* m) {
  unsigned char name[NameID::kNameField] = {};
  m->name.GetPStr(NameID::kName, NameID::kNameField, name);
  if (!m->hasAddress) {
    KLPStrNCopy(m->display, name, 200);
    return;
  }
  const bool internet = gHooks.isInternetGateway != nullptr && gHooks.isInternetGateway(m->record);
  const uint32_t k = s != nullptr ? s->clientKind : 0;
  const bool showsAddresses = k == 1 || k == 3 || k == 4 || k == 5 || k == 7 || k == 20;
  if (internet && showsAddresses) {
    KLPStrNCopy(m->display, m->address, 200);
    return;
  }
  const size_t a = m->address[0];
  const size_t n = std::min<size_t>(200, a + 1 + name[0]);
  m->display[0] = static_cast<unsigned char>(n);
  std::memcpy(m->display + 1, m->address + 1, std::min(a, n));
  if (n > a) m->display[1 + a] = ',';
  if (n > a + 1) std::memcpy(m->display + 2 + a, name + 1, n - a - 1);
}

// The name record and reply flags of the first match.
void Describe(const Session* s, const OCB* target, const CR& first, int32_t count, NameMatch* m) {
  m->count = count;
  m->record = first;
  if (first.nameType() == kNTRemoteName) {
    // A name of another site becomes the gateway's (or the route's) name, and the person's
    // own name (or the address the entry holds) goes with it as the address: that is what
    // the other site looks up.
    unsigned char text[201];
    NameRecFromCR(1, first, text, &m->name, &m->siteId, &m->remoteId, nullptr);
    const uint8_t via = m->name.U8(NameID::kKind);
    if ((via == kNTGateway || via == kNTRoute) && text[0] != 0 && !m->hasAddress) {
      KLPStrNCopy(m->address, text, 200);
      m->hasAddress = true;
    }
  } else {
    NameIDFromCR(first, &m->name);
    if (target != nullptr && target->type == kObjACL && IsListNameType(first.nameType())) {
      // A group in a permission list is named by its group index.
      m->name.SetU8(NameID::kExtIndex, first.pgList()[0]);
    }
  }
  m->flags = static_cast<uint8_t>((count & 0x0F) | OnlineFlags(first.cid()));
  if (((first.flags() & kODFlagKindMask) >> kODFlagKindShift) == kAliasIndexKind) {
    m->flags |= kNameReplyAlias;
    unsigned char address[201] = {};
    unsigned char name[201] = {};
    if (GatewaySession(s) && SplitCRAliases(first, address, name) && address[0] != 0 && !m->hasAddress) {
      KLPStrNCopy(m->address, address, 200);
      m->hasAddress = true;
    }
  }
  MakeDisplay(s, m);
}

}  // namespace

void SetNameHooks(const NameHooks& hooks) { gHooks = hooks; }
const NameHooks& GetNameHooks() { return gHooks; }

uint32_t NameSearchFlags(const Session* s, const OCB* target, uint16_t field, uint8_t options, bool address) {
  uint32_t flags = kNoSessionFlags;
  if (target == nullptr) {
    flags |= 0x30088;
  } else {
    const int16_t formId = FormIdOf(target);
    switch (target->type) {
      case kObjACL:
        if (field == 19) {
          flags = 0x2000;
        } else if (field == 29) {
          flags = (flags & ~0x200u) | 0x431;
        } else {
          flags = (flags & ~0x200u) | 0x20;
        }
        address = false;
        break;
      case kObjFormDoc:
        if (formId == 124 || formId == 126) {
          flags = 0x42011;
          address = false;
        } else if ((formId == 161 || formId == 163) && field == 5) {
          flags = 0x20000;
        } else {
          flags |= formId == 161 || formId == 163 ? 0x80 : 0x88;
        }
        break;
      case kObjHit: break;
      case kObjMF:
        flags = field == 5 ? 0x42011 : 0x11;
        if (formId == 94) flags |= 0x2000;
        address = false;
        break;
      default: flags |= 0x88; break;
    }
  }
  if (address) flags |= 0x420;
  if (s == nullptr) {
    flags |= 4;
  } else {
    if ((s->privileges[0] & kPrivSeeHidden) != 0) flags |= 4;
    if ((s->privileges[0] & kPrivConferenceNames) == 0) flags &= ~0x8u;
    if ((s->privileges[0] & kPrivAddress) == 0) flags &= ~0x16E0u;
    if ((s->privileges[1] & kPriv2Calendar) == 0) flags &= ~0x30000u;
  }
  if ((options & kNameOptConfs) == 0) flags &= ~0x30008u;
  if ((options & kNameOptLists) == 0) flags &= ~0x10E0u;
  if ((options & kNameOptGroups) == 0) flags &= ~0x600u;
  if ((options & kNameOptAliases) != 0) flags |= 0x4000;
  return flags;
}

int32_t SplitAddress(const unsigned char* text, unsigned char* address, unsigned char* name, int32_t maximum) {
  const unsigned char* begin = text + 1;
  const unsigned char* end = begin + text[0];
  const unsigned char* comma = nullptr;
  for (const unsigned char* p = begin; p < end; ++p)
    if (*p == ',') comma = p;
  if (comma == nullptr) {
    address[0] = 0;
    Trimmed(begin, end, name, maximum);
    return 0;
  }
  Trimmed(begin, comma, address, maximum);
  Trimmed(comma + 1, end, name, maximum);
  return static_cast<int32_t>(comma - begin) + 1;
}

bool SplitDBPrefix(const unsigned char* text) {
  if (gHooks.isExtensionName == nullptr) return false;
  const int32_t n = text[0];
  for (int32_t i = 1; i <= std::min(n, 33); ++i) {
    if (text[i] != ':') continue;
    if (i == 1 || i > 33) return false;
    unsigned char prefix[34];
    prefix[0] = static_cast<unsigned char>(i - 1);
    std::memcpy(prefix + 1, text + 1, static_cast<size_t>(i - 1));
    return gHooks.isExtensionName(prefix);
  }
  return false;
}

bool SplitCRAliases(const CR& record, unsigned char* address, unsigned char* name) {
  address[0] = 0;
  name[0] = 0;
  if (((record.flags() & kODFlagKindMask) >> kODFlagKindShift) != kAliasIndexKind) return false;
  const uint32_t n = record.flags() >> 12;
  const unsigned char* aliases = GetCRExtraText(record);
  const unsigned char* p = aliases + 1;
  const unsigned char* end = p + aliases[0];
  uint32_t word = 1;
  while (p < end && word < n) {
    if (*p == ',') ++word;
    ++p;
  }
  if (word != n || n == 0) return false;
  const unsigned char* stop = p;
  while (stop < end && *stop != ',') ++stop;
  if (record.nameType() == kNTRemoteName) {
    Trimmed(p, stop, address, 39);
  } else {
    Trimmed(p, stop, name, 200);
  }
  return true;
}

void MTAOpenNameSearch(ListSearch* search, int32_t kind) {
  EndListSearch(search);
  ODClearCR(&search->od);
  search->names.clear();
  search->addresses.clear();
  (void)kind;  // the kind is chosen by the find; a directory record is readied by the clear
}

void MTACloseNameSearch(ListSearch* search) { EndListSearch(search); }

KLErr MTANameFindNext(ListSearch* search, int32_t* count, CR* out) { return ListSearchNext(search, count, out); }

namespace {

// What a name search found: the first match, how many (0, 1, or 2 for several) and of
// which kind of search.
struct NameFound {
  CR first;
  int32_t count = 0;
  int32_t kind = kNameSearchNone;
};

// The names found at once, outside the directory: the server's own processes, and the
// databases a database extension's form names. True when `text` is one (*out describes it).
bool ResolvedOutsideDirectory(Session* s, const uint8_t* text, const OCB* target, ListSearch* search,
                              NameMatch* out) {
  CR first;
  if (IsProcessText(text)) {
    first.setNameType(kNTServerProcess);
  } else if (target != nullptr && (TypeFlags(target->type) & tfForm) != 0 && FormIdOf(target) >= 7900 &&
             FormIdOf(target) <= 9999) {
    first.setNameType(kNTDbExtension);
  } else {
    return false;
  }
  first.setLastName(text);
  Describe(s, target, first, 1, out);
  KeepPending(search, first, 1);
  return true;
}

// Takes an address apart: "name, site" searches for the name (this server's own site: the
// name is local; another: the site is kept as the address); a bare Internet-style address
// goes to the gateway that carries it, or stays a remote name of an address-book entry.
// True when that resolved it (*out describes it); else *searched is the text to search for.
bool ResolvedAsAddress(Session* s, const uint8_t* text, const OCB* target, ListSearch* search, NameMatch* out,
                       unsigned char* searched) {
  unsigned char address[256];
  unsigned char name[256];
  const int32_t comma = SplitAddress(text, address, name, 200);
  if (comma != 0) {
    const unsigned char* site = gHooks.ownSiteName != nullptr ? gHooks.ownSiteName() : nullptr;
    if (site != nullptr && site[0] != 0 && KLCompareStrings(site, name) == 0) {
      // This server's own site: the name is local.
      KLPStrNCopy(searched, address, 255);
    } else {
      KLPStrNCopy(searched, name, 255);
      KLPStrNCopy(out->address, address, 200);
      out->hasAddress = address[0] != 0;
    }
    return false;
  }
  CR gateway;
  if (gHooks.internetAddress != nullptr && gHooks.internetAddress(text, &gateway)) {
    KLPStrNCopy(out->address, name, 200);
    out->hasAddress = true;
    Describe(s, target, gateway, 1, out);
    KeepPending(search, gateway, 1);
    return true;
  }
  if (IsAddressEntry(target) && std::memchr(name + 1, '@', name[0]) != nullptr) {
    // No gateway carries the address: an address-book entry keeps it as it was given,
    // a remote name with the whole address as its extended name.
    CR first;
    first.setNameType(kNTRemoteName);
    first.setLastName(name);
    out->count = 1;
    out->record = first;
    out->name.SetPStr(NameID::kName, NameID::kNameField, name);
    out->name.SetU8(NameID::kKind, kNTRemoteName);
    out->flags = 1;
    KLPStrNCopy(out->address, name, 200);
    out->hasAddress = true;
    KLPStrNCopy(out->display, name, 200);
    KeepPending(search, first, 1);
    return true;
  }
  KLPStrNCopy(searched, name, 255);
  return false;
}

// Among several matches, the first whose formatted name (or user id) is the text itself
// becomes the only one; with none, the search is made again for the list. 0 or the code.
KLErr NarrowToExactMatch(const unsigned char* searched, uint32_t flags, ListSearch* search, NameFound* found) {
  CR r = found->first;
  int32_t c = found->count;
  bool exact = false;
  int32_t e = 0;
  for (;;) {
    uint8_t formatted[QVPNameMatchData::kNameMax + 1] = {};
    ODFormatName(r, formatted, QVPNameMatchData::kNameMax);
    // A match whose user id is the text is as exact as one whose name is.
    if (KLPStrCompare(formatted, searched) == 0 || KLPStrCompare(r.userId(), searched) == 0) {
      exact = true;
      break;
    }
    if (c != 2) break;
    e = ListSearchNext(search, &c, &r);
    if (e != 0 || c == 0) break;
  }
  MTACloseNameSearch(search);
  if (e != 0) return e;
  if (exact) {
    found->first = r;
    found->count = 1;
    return 0;
  }
  // No exact match: the walk used the search up; search again for the list.
  return MTANameFind(searched, flags, search, &found->count, &found->first, &found->kind);
}

// Several matches that are all one person, met through more than one of the person's names
// ("dav" begins David Davis's first name and his last name), are one match; otherwise the
// search is made again for the list. Reads on only to the first other person. 0 or the code.
KLErr FoldOnePerson(const unsigned char* searched, uint32_t flags, ListSearch* search, NameFound* found) {
  search->seen.clear();
  search->seen.insert(found->first.cid());
  int32_t c = 0;
  CR next;
  // The listing passes over every match of a client id already met: any match it gives is
  // someone else.
  const int32_t e = ListSearchNext(search, &c, &next).code();
  MTACloseNameSearch(search);
  if (e != 0) return e;
  if (c == 0) {
    found->count = 1;
    return 0;
  }
  return MTANameFind(searched, flags, search, &found->count, &found->first, &found->kind);
}

// A text no name matches: taken as a user id, then asked of the other sites and of the home
// gateway. 0 or the code.
KLErr FindUnmatched(const unsigned char* searched, uint32_t flags, NameMatch* out, NameFound* found) {
  int32_t e = 0;
  if (!out->hasAddress && !SplitDBPrefix(searched)) {
    e = FindByUserId(searched, flags, &found->count, &found->first);
    if (e == 0 && found->count != 0) found->kind = kNameSearchDirectory;
  }
  if (e == 0 && found->count == 0 && gHooks.multiSiteLookup != nullptr) {
    e = gHooks.multiSiteLookup(searched, flags, &found->count, &found->first);
    if (e == 0 && found->count != 0) found->kind = kNameSearchDirectory;
  }
  if (e == 0 && found->count == 0 && gHooks.resolveViaHomeGateway != nullptr) {
    unsigned char name[256];
    KLPStrNCopy(name, searched, 255);
    if (gHooks.resolveViaHomeGateway(out->hasAddress, out->address, name, &found->first)) {
      out->hasAddress = out->address[0] != 0;
      found->count = 1;
    }
  }
  return e;
}

// The address book and the directory. True in *resolved when an address resolved the text
// without a search (*out describes it). 0 or the code.
KLErr FindInDirectory(Session* s, const uint8_t* text, uint8_t options, const OCB* target, uint16_t field,
                      ListSearch* search, NameMatch* out, NameFound* found, bool* resolved) {
  unsigned char searched[256];
  KLPStrNCopy(searched, text, 255);
  if (!SplitDBPrefix(text) && ResolvedAsAddress(s, text, target, search, out, searched)) {
    *resolved = true;
    return 0;
  }
  const uint32_t flags = NameSearchFlags(s, target, field, options, out->hasAddress) | kFindFlags;
  if (target == nullptr) {
    if (s != nullptr) s->activity = kActivityNameCheck;
    CountSessionStat(CurrentSession, kStatDirectorySearches);
    if (StatsEventOn(kActivityNameCheck)) StatsLog(kActivityNameCheck, "%#s", text);
  }
  int32_t e = MTANameFind(searched, flags, search, &found->count, &found->first, &found->kind);
  if (e == 0 && found->count == 2 && (options & kNameOptExact) != 0)
    e = NarrowToExactMatch(searched, flags, search, found).code();
  if (e == 0 && found->count == 2 && search->source == nullptr && found->first.cid() != 0)
    e = FoldOnePerson(searched, flags, search, found).code();
  if (e == 0 && found->count == 0) e = FindUnmatched(searched, flags, out, found).code();
  if (e == 0 && out->hasAddress && found->count != 0 && found->first.nameType() != kNTGateway &&
      found->first.nameType() != kNTRoute) {
    // Only a gateway or a route keeps an address.
    out->hasAddress = false;
    out->address[0] = 0;
  }
  return e;
}

// The users online (the members of a chat for a chat's target). 0 or the code.
KLErr FindOnline(Session* s, const uint8_t* text, const OCB* target, ListSearch* search, NameFound* found) {
  found->kind = target != nullptr && target->type == kObjChat ? kNameSearchOnlineGroup : kNameSearchOnline;
  if (s != nullptr) s->activity = kActivityOnlineCheck;
  if (StatsEventOn(kActivityOnlineCheck)) StatsLog(kActivityOnlineCheck, "%#s", text);
  if (gHooks.onlineSearch == nullptr) return 0;
  std::unique_ptr<ListSearchSource> source;
  const int32_t e = gHooks.onlineSearch(s, found->kind, target, &found->count, &found->first, &source);
  if (e == 0) search->source = std::move(source);
  return e;
}

}  // namespace

KLErr MTAResolveName(Session* s, const uint8_t* text, uint8_t options, const OCB* target, uint16_t field,
                       bool online, ListSearch* search, NameMatch* out) {
  *out = NameMatch{};
  MTAOpenNameSearch(search, kNameSearchNone);
  if (ResolvedOutsideDirectory(s, text, target, search, out)) return 0;
  NameFound found;
  bool resolved = false;
  const int32_t e = online ? FindOnline(s, text, target, search, &found).code()
                           : FindInDirectory(s, text, options, target, field, search, out, &found, &resolved).code();
  if (resolved) return 0;
  if (e != 0) {
    MTACloseNameSearch(search);
    *out = NameMatch{};
    return e;
  }
  out->kind = found.kind;
  if (found.count == 0) {
    MTACloseNameSearch(search);
    out->hasAddress = false;
    out->address[0] = 0;
    return 0;
  }
  Describe(s, target, found.first, found.count, out);
  KeepPending(search, found.first, found.count);
  return 0;
}
