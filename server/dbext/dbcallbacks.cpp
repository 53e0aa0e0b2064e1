#include "server/dbext/dbcallbacks.h"

#include "server/dbext/dbext.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/exceptions.h"
#include "runtime/kldate.h"
#include "runtime/klconsole.h"
#include "runtime/klprintf.h"
#include "runtime/kltaskhooks.h"
#include "server/admin/batch.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/fid/folderfile.h"
#include "runtime/klfile/klpath.h"
#include "server/log/srvlog.h"
#include "server/mail/nameresolve.h"
#include "server/mail/routes.h"
#include "server/service/listings.h"
#include "server/session/session.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/volumes/voltable.h"

namespace {

constexpr int32_t kNoRoom = 7004;          // the answer does not fit the caller's area
constexpr int32_t kNameAnswerSize = 263;
constexpr size_t kReportMax = 300;

DbGetDataHooks& Hooks() {
  static DbGetDataHooks h;
  return h;
}

// Copies a length-prefixed text, at most `length` bytes with its length byte.
KLErr Text(const unsigned char* text, size_t maximum, void* out, int32_t length) {
  if (length <= 0) return 0;
  size_t n = std::min<size_t>(text[0], maximum);
  n = std::min<size_t>(n, static_cast<size_t>(length) - 1);
  auto* o = static_cast<unsigned char*>(out);
  o[0] = static_cast<unsigned char>(n);
  std::memcpy(o + 1, text + 1, n);
  return 0;
}

KLErr Bytes(const void* value, size_t size, void* out, int32_t length) {
  if (length > 0) std::memcpy(out, value, std::min<size_t>(size, static_cast<size_t>(length)));
  return 0;
}

// The NameAnswer of a directory entry: a name of this post office carries its site id; a
// remote name (kind 8) its site's id and, when a gateway or route serves that site, the
// site's name and a comma before the person's name.
void AnswerFromCR(const CR& r, DBNameAnswer* a) {
  std::memset(a, 0, sizeof *a);
  unsigned char name[256] = {};
  if (r.nameType() == kNTRemoteName) {
    NameID via;
    uint32_t remoteId = 0;
    NameRecFromCR(1, r, name, &via, &a->siteId, &remoteId, nullptr);
    const uint8_t kind = via.U8(NameID::kKind);
    if (kind == kNTGateway || kind == kNTRoute) {
      unsigned char site[NameID::kNameField] = {};
      via.GetPStr(NameID::kName, NameID::kNameField, site);
      PrefixName(site, name, false);
    }
    a->remote = 1;
  } else {
    ODFormatName(r, name, 200);
    a->siteId = PostOfficeSiteId(ServerSysProfile());
  }
  a->name[0] = std::min<unsigned char>(name[0], 200);
  std::memcpy(a->name + 1, name + 1, a->name[0]);
  a->nameKind = static_cast<int8_t>(r.nameType());
  a->cid = r.cid();
  a->object.volumeRef = GetVolRef(r.volume());
  a->object.folderId = r.dirId();
}

Session* Current() { return static_cast<Session*>(CurrentSession); }

// A name resolved as mail delivery resolves a recipient: 0 and its answer, or 1081.
KLErr ResolveAsMail(const unsigned char* name, DBNameAnswer* a) {
  ListSearch search;
  NameMatch match;
  const int32_t e = MTAResolveName(nullptr, name, kNameOptRecipients, nullptr, 0, false, &search, &match);
  MTACloseNameSearch(&search);
  if (e != 0 || match.count == 0) return kSrvErrNotFound;
  AnswerFromCR(match.record, a);
  // A local match is named as the reply shows it (an address kept with a gateway's name).
  if (match.display[0] != 0 && a->remote == 0) {
    a->name[0] = static_cast<unsigned char>(std::min<int>(match.display[0], 200));
    std::memcpy(a->name + 1, match.display + 1, a->name[0]);
  }
  return 0;
}

uint32_t Selector(char a, char b, char c, char d) { return DB_FOURCC(a, b, c, d); }

// Stays global: a hook deskserver installs at start, wiring rather than a server's state.
SessionLinkText gLinkText = nullptr;

DBObjectRef FolderRef(uint16_t volume, uint32_t fid, uint16_t kind) {
  DBObjectRef ref;
  std::memset(&ref, 0, sizeof ref);
  ref.volumeRef = static_cast<int16_t>(volume);
  ref.folderId = fid;
  ref.kind = kind;
  ref.magic = 0x5200;
  return ref;
}

// The folder at `path` (a Windows path) as a reference of `kind`: its FID record, made when
// the folder is new to the tree. 0 or the folder file's code.
KLErr PathRef(const char* path, uint16_t kind, DBObjectRef* out) {
  CFolderFile* folder = NewFolderFile();
  if (folder == nullptr) return kSrvErrNoMemory;
  KLFileSpec spec{};
  spec.folder = path;
  spec.name = "";
  KLErr e = folder->SetSpec(&spec);
  uint16_t volume = 0;
  uint32_t fid = 0;
  if (e.ok()) e = folder->GetFID(&volume, &fid, nullptr);
  folder->Delete();
  if (e.ok()) *out = FolderRef(volume, fid, kind);
  return e;
}


}  // namespace

void SetSessionLinkText(SessionLinkText describe) { gLinkText = describe; }

void SetDbGetDataHooks(const DbGetDataHooks& hooks) { Hooks() = hooks; }

extern "C" void DBPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  (void)KLConsoleVPrintf(0, format, args);
  va_end(args);
}

extern "C" void DBReport(const char* format, ...) {
  char text[kReportMax + 1];
  va_list args;
  va_start(args, format);
  KLvsnprintf(text, sizeof text, format, args);
  va_end(args);
  LogError(text, 0);
}

namespace {

// Other tasks may run during a callback (a yield, a wait inside the store): the extension's
// guarded region is taken off the thread meanwhile, so that their own guarded calls stack
// and unstack on a chain of their own.
class GuardChainOff {
 public:
  GuardChainOff() : chain_(vell::platform::DetachGuardChain()) {}
  ~GuardChainOff() { vell::platform::RestoreGuardChain(chain_); }
  GuardChainOff(const GuardChainOff&) = delete;
  GuardChainOff& operator=(const GuardChainOff&) = delete;

 private:
  vell::platform::GuardChain chain_;
};

KLErr GetData(uint32_t selector, const void* in, void* out, int32_t length);

}  // namespace

extern "C" void DBGiveUpCPU(void) {
  GuardChainOff off;
  KLTaskYield();
}

extern "C" int32_t DBGetData(uint32_t selector, const void* in, void* out, int32_t length) {
  GuardChainOff off;
  return GetData(selector, in, out, length).code();
}

namespace {

KLErr GetData(uint32_t selector, const void* in, void* out, int32_t length) {
  // Answers that need no session.
  if (selector == Selector('d', 'b', 'B', 'A')) {
    if (in == nullptr || out == nullptr || length <= 0) return kSrvErrOutsideFile;
    std::string reply;
    const char* line = static_cast<const char*>(in);
    const int32_t e = Hooks().runBatchCommand != nullptr ? Hooks().runBatchCommand(line, &reply, static_cast<size_t>(length))
                                                       : RunBatchCommand(line, &reply, static_cast<size_t>(length));
    const size_t n = std::min(reply.size(), static_cast<size_t>(length) - 1);
    std::memcpy(out, reply.data(), n);
    static_cast<char*>(out)[n] = 0;
    return e;
  }
  if (selector == Selector('d', 'b', 'C', 'N')) {
    if (length < kNameAnswerSize) return kNoRoom;
    uint32_t cid = 0;
    std::memcpy(&cid, in, 4);
    CR r;
    int32_t count = 1;
    const int32_t e = ODFindByCID(cid, &count, &r);
    if (e != 0) return e;
    if (count < 1 || r.cid() != cid) return kSrvErrNoSuchUser;
    DBNameAnswer a;
    AnswerFromCR(r, &a);
    std::memcpy(out, &a, sizeof a);
    return 0;
  }
  if (selector == Selector('d', 'b', 'N', 'V')) {
    if (length <= kNameAnswerSize - 1) return kNoRoom;
    unsigned char name[202] = {};
    const auto* text = static_cast<const unsigned char*>(in);
    name[0] = static_cast<unsigned char>(std::min<int>(text[0], 200));
    std::memcpy(name + 1, text + 1, name[0]);
    DBNameAnswer a;
    std::memset(&a, 0, sizeof a);
    const int32_t e = Hooks().resolveName != nullptr ? Hooks().resolveName(name, &a) : ResolveAsMail(name, &a);
    if (e != 0) return e;
    std::memcpy(out, &a, sizeof a);
    return 0;
  }
  if (selector == Selector('d', 'b', 'P', 'G')) {
    uint16_t group = 0;
    std::memcpy(&group, in, 2);
    PGEntry entry;
    if (GetPGEntry(group, &entry) != 0) return kSrvErrOutsideFile;
    return Text(entry.bytes() + PGEntry::kName, PGEntry::kNameField - 1, out, length);
  }
  if (selector == Selector('d', 'b', 'S', 'i')) {
    const SysProfile& p = ServerSysProfile();
    return Text(p.bytes() + SysProfile::kServerName, 23, out, length);
  }
  if (selector == Selector('d', 'b', 'F', 'P')) {
    // The path of the referenced folder, with the object's name when the reference has one.
    if (in == nullptr || out == nullptr) return kSrvErrOutsideFile;
    DBObjectRef ref;
    std::memcpy(&ref, in, sizeof ref);
    if (ref.name[0] > 31) return kSrvErrOutsideFile;
    char path[kKLPathMax + 1];
    const KLErr e = FIDToPathP(path, sizeof path, static_cast<uint16_t>(ref.volumeRef), ref.folderId,
                               ref.name[0] != 0 ? ref.name : nullptr);
    if (!e.ok()) return e;
    // A length-prefixed text, as every text answer: a path too long for one is refused, not cut.
    const size_t n = std::strlen(path);
    if (n > 255) return kNoRoom;
    unsigned char text[256];
    text[0] = static_cast<unsigned char>(n);
    std::memcpy(text + 1, path, n);
    return Text(text, 255, out, std::min<int32_t>(length, 0xFFFF));
  }
  if (selector == Selector('d', 'b', 'P', 'F')) {
    // The folder at a path (a zero-terminated Windows path of at most kKLPathMax characters).
    if (in == nullptr || out == nullptr) return kSrvErrOutsideFile;
    const char* text = static_cast<const char*>(in);
    const size_t n = strnlen(text, kKLPathMax + 1);
    if (n == 0 || n > kKLPathMax) return kKLErrBadPath;
    DBObjectRef ref;
    const KLErr e = PathRef(std::string(text, n).c_str(), 5, &ref);
    if (!e.ok()) return e;
    return Bytes(&ref, sizeof ref, out, length);
  }
  if (selector == Selector('d', 'b', 'S', 'F')) {
    // The folder the extensions are loaded from.
    if (out == nullptr) return kSrvErrOutsideFile;
    DBObjectRef ref;
    const std::string folder = DbExtensionFolder();
    if (folder.empty()) return kSrvErrNotFound;
    const KLErr e = PathRef(folder.c_str(), 2, &ref);
    if (!e.ok()) return e;
    return Bytes(&ref, sizeof ref, out, length);
  }

  // Answers about the current session and its user.
  Session* s = Current();
  if (s == nullptr) return kSrvErrNotImplemented;
  CR user;
  (void)user.FromBytes(s->user, sizeof s->user);
  switch (selector) {
    case DB_FOURCC('d', 'b', 'C', 'P'): {
      const uint16_t kind = static_cast<uint16_t>(s->clientKind);
      return Bytes(&kind, 2, out, length);
    }
    case DB_FOURCC('d', 'b', 'C', 'V'): {
      const uint32_t version = static_cast<uint32_t>(s->clientVersion);
      return Bytes(&version, 4, out, length);
    }
    case DB_FOURCC('d', 'b', 'C', 'i'): {
      const uint32_t cid = user.cid();
      return Bytes(&cid, 4, out, length);
    }
    case DB_FOURCC('d', 'b', 'F', 'N'): return Text(user.firstName(), CR::kNameField - 1, out, length);
    case DB_FOURCC('d', 'b', 'L', 'N'): return Text(user.lastName(), CR::kNameField - 1, out, length);
    case DB_FOURCC('d', 'b', 'I', 'n'): return Text(user.initials(), CR::kInitialsField - 1, out, length);
    case DB_FOURCC('d', 'b', 'U', 'I'): return Text(user.userId(), CR::kUserIdField - 1, out, length);
    case DB_FOURCC('d', 'b', 'U', 'C'): {
      const uint16_t userClass = user.nameType();
      return Bytes(&userClass, 2, out, length);
    }
    case DB_FOURCC('d', 'b', 'T', 'L'): {
      // Past the end: nothing left. The end time minus now would wrap to a count of decades,
      // and an extension that trusts it would never end the session's work.
      const uint32_t now = KLGetDateTime(nullptr);
      const uint32_t left = s->timeLimitEnd == 0xFFFFFFFFu ? 0xFFFFFFFFu
                            : s->timeLimitEnd > now       ? s->timeLimitEnd - now
                                                          : 0;
      return Bytes(&left, 4, out, length);
    }
    case DB_FOURCC('d', 'b', 'U', 'F'): {
      if (s->mailbox == nullptr || s->mailbox->ofr == nullptr) return kSrvErrNoCurrentObject;
      DBObjectRef ref;
      std::memset(&ref, 0, sizeof ref);
      ref.volumeRef = GetVolRef(s->mailbox->ofr->id.volume);
      ref.folderId = static_cast<uint32_t>(s->mailbox->ofr->id.dirId);
      ref.kind = 2;
      ref.magic = 0x5200;
      return Bytes(&ref, sizeof ref, out, length);
    }
    case DB_FOURCC('d', 'b', 'C', 'A'): {
      // How the session is connected and from where.
      const std::string text = gLinkText != nullptr ? gLinkText(*s) : std::string();
      unsigned char p[256];
      p[0] = static_cast<unsigned char>(std::min<size_t>(text.size(), 255));
      std::memcpy(p + 1, text.data(), p[0]);
      return Text(p, 255, out, length);
    }
    case DB_FOURCC('d', 'b', 'P', 'M'): {
      // Whether the user belongs to the privilege group named `in` (length-prefixed).
      if (in == nullptr) return kSrvErrOutsideFile;
      unsigned char name[32] = {};
      const auto* given = static_cast<const unsigned char*>(in);
      name[0] = std::min<unsigned char>(given[0], 31);
      std::memcpy(name + 1, given + 1, name[0]);
      const int32_t group = FindPGByName(name);
      const uint16_t member = group >= 0 && IsMemberOfPG(group, static_cast<int32_t>(s->clientKind), user) ? 1 : 0;
      return Bytes(&member, 2, out, length);
    }
    case DB_FOURCC('d', 'n', 'N', 'm'): {
      uint8_t name[256] = {};
      ODFormatName(user, name, std::clamp<int32_t>(length - 1, 0, 254));
      return Text(name, 254, out, length);
    }
    default:
      return kSrvErrNotImplemented;
  }
}

}  // namespace

void FillDbCallbacks(DBCallbacks* out) {
  std::memset(out, 0, sizeof *out);
  out->giveUpCPU = &DBGiveUpCPU;
  out->report = &DBReport;
  out->printf = &DBPrintf;
  out->getData = &DBGetData;
}
