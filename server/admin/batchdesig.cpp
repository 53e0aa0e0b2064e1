// Object designators of the batch commands and the path walk.
#include "server/admin/batchdesig.h"

#include <algorithm>
#include <cstring>

#include "runtime/klstring.h"
#include "server/admin/batch.h"
#include "server/admin/permform.h"
#include "server/admin/pgload.h"
#include "server/admin/sysprofform.h"
#include "server/admin/usermaint.h"
#include "server/fid/folderfile.h"
#include "server/directory/crrecord.h"
#include "server/service/iteminfo.h"
#include "server/service/itemscan.h"
#include "server/session/session.h"
#include "server/service/memforms.h"
#include "server/service/objopen.h"
#include "server/service/wellknown.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/store/volumes/srvfile.h"

namespace {

// Turns the words of a batch command into one open object, or into an item within an open
// container. OpenDesignator reads a keyword, opens the object it starts from and gives the rest of
// the words to BatchWalkPath, which goes down through the containers by BatchFindItem. The outcome
// rests in a Designated, which owns a single open block at a time. The steps that go on from
// there, to permissions, an Info form or the item's own object, put another block in its place and
// close the first. BatchReadField then takes a field from whichever kind of block came out.
constexpr uint16_t kItemGone = 0x0001 | 0x0010;  // purged or deleted
constexpr size_t kNameWordMax = 31, kPathWordMax = 255;
// The switch in OpenDesignator reads a word's place in this list as a Keyword, so the two must
// keep the same order: Preferences is the sixth word and kPreferences is 5.
const char kKeywords[] = "User Path SysProfile Desktop Conference Preferences Resume Search Properties Model Permissions";
enum Keyword { kUser, kPath, kSysProfile, kDesktop, kConference, kPreferences, kResume, kSearch, kProperties, kModel,
               kPermissions };

// An object of the user's home folder by name and type ("UserPref", "Resume", "Search").
KLErr OpenUserObject(const unsigned char* userId, const char* name, uint16_t type, OCB** out, uint32_t* cid) {
  ObjectId desk{};
  CR entry;
  const int32_t e = UserDesktopEntry(userId, &desk, &entry);
  if (e != 0) return e;
  *cid = entry.cid();
  // The desktop's id is copied and only its name and type are replaced, so the other parts of the
  // id stay those of the user's desktop.
  ObjectId id = desk;
  BatchPut(id.name, name, 31);
  id.type = type;
  return BatchOpenObject(id, out);
}

// The user's configuration form as a memory form: what the form editor shows, saved back
// into the user when it is closed.
KLErr OpenUserForm(const unsigned char* userId, OCB** out) {
  std::vector<uint8_t> fields;
  int16_t formId = 0;
  bool editable = false;
  int32_t e = BuildUserCfgForm(nullptr, 0, userId, &fields, &formId, &editable);
  if (e != 0) return e;
  e = OpenMemFormWithBytes(formId, fields.data(), static_cast<uint32_t>(fields.size()), out);
  // Memory forms do not come through BatchOpenObject, so the batch rights are set by hand here.
  if (e == 0) (*out)->rights = kBatchRights;
  return e;
}

// Permission settings of a container: the container reopened as its permissions object,
// held as the single writer.
KLErr OpenPermissions(Designated* where) {
  OCB* walked = where->object;
  if (walked == nullptr || (TypeFlags(walked->ofr->type) & tfContainer) == 0) return kSrvErrUnknownObjType;
  // The container opened once more, that block becoming its permission list: it shares the
  // container's record and so its header.
  const ObjectId id = walked->ofr->id;
  OCB* acl = nullptr;
  // The second block is opened while the first still holds the container, and the first is closed
  // whatever the result. A failed open therefore leaves `where` empty.
  int32_t e = BatchOpenObject(id, &acl);
  where->Close();
  if (e != 0) return e;
  acl->type = kObjACL;
  int32_t status = 0;
  ClaimWriter(acl, &status);
  // The claim is judged by who the record names as writer, not by the status. When the claim is
  // lost without a code, the caller still gets kSrvErrAlreadyInUse.
  if (acl->ofr->writer != acl) {
    (void)ObjClose(acl, kCloseFromNoList);
    return status != 0 ? status : kSrvErrAlreadyInUse;
  }
  where->object = acl;
  where->item = -1;
  // `where` owns the block by now, so when building the form fails the block is still closed with
  // the Designated.
  return BuildPermissionsForm(acl);
}

// The Info form of the designated item, in place of its container: the form holds the
// container as its parent, so that closing it after a change applies it to the item.
KLErr OpenPropertiesForm(Designated* where) {
  OCB* container = where->object;
  InfoRecord info;
  int16_t formId = 0;
  unsigned char title[32] = {};
  int32_t e = BuildItemInfo(static_cast<Session*>(CurrentSession), container, where->item, &info, &formId, title).code();
  // Until the form is open, `where` goes on holding the container, and an early return leaves it
  // there for the Designated to close.
  if (e != 0) return e;
  const std::vector<uint8_t> data = InfoFormData(info);
  OCB* form = nullptr;
  e = OpenMemFormWithBytes(formId, data.data(), static_cast<uint32_t>(data.size()), &form).code();
  if (e != 0) return e;
  form->rights = kBatchRights;
  // The parent link has to be made before the container's block is closed below, since from then
  // on the form's reference is what holds it.
  SetParentOCB(form, container);
  // The index moves into the form because `where` is set back to -1: from here on it names the
  // form itself, not an item.
  form->itemIndex = where->item;
  (void)ObjClose(container, kCloseFromNoList);  // the form's reference keeps it open
  where->object = form;
  where->item = -1;
  return 0;
}

}  // namespace

// A second call finds a null object and closes nothing. The cid is left alone on purpose of
// OpenDesignator's order: it sets the cid first, and BatchWalkPath then calls Close before it
// stores the start.
void Designated::Close() {
  if (object != nullptr) (void)ObjClose(object, kCloseFromNoList);
  object = nullptr;
  item = -1;
}

std::string BatchP(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// `out` needs room for `maximum` + 1 bytes. A text of 40 characters with a maximum of 31 gives a
// length byte of 31 and the first 31 characters; bytes after them are not cleared.
void BatchPut(unsigned char* out, const std::string& text, size_t maximum) {
  const size_t n = std::min({text.size(), maximum, size_t{255}});
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text.data(), n);
}

KLErr BatchOpenObject(const ObjectId& id, OCB** out) {
  const int32_t e = ObjOpen(id, out, kAccessReadWrite, false, 0);
  if (e == 0) (*out)->rights = kBatchRights;
  return e;
}

int32_t BatchFindItem(OCB* container, const std::string& name, const std::string& second, ItemRec* out) {
  const auto count = static_cast<int32_t>(OFRDirHeader(*container->ofr).records());
  unsigned char wanted[64] = {};
  // The wanted name is cut to 31 characters before comparing, so a word of 35 is looked up by its
  // first 31. The second part is cut to 41 in the same way.
  BatchPut(wanted, name, 31);
  unsigned char wantedSecond[64] = {};
  BatchPut(wantedSecond, second, 41);
  for (int32_t i = 0; i < count; ++i) {
    ItemRec item;
    // An item that cannot be read is passed over like a deleted one, and the search goes on.
    if (ReadItemAt(container, i, &item) != 0) continue;
    if ((item.flags() & kItemGone) != 0) continue;
    unsigned char text[64] = {};
    item.GetPStr(ItemRec::kName, ItemRec::kNameField, text);
    if (KLCompareStrings(text, wanted) != 0) continue;
    // The subject counts only when a second part was given. Without one, the first item of that
    // name wins, whatever its subject.
    if (!second.empty()) {
      item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, text);
      if (KLCompareStrings(text, wantedSecond) != 0) continue;
    }
    *out = item;
    return i;
  }
  return -1;
}

KLErr BatchWalkPath(BatchJob* job, OCB* start, const std::string& path, int32_t flags, Designated* out) {
  // Anything `out` still held is closed before `start` is stored, and from then on `start` belongs
  // to `out`. An empty path skips the loop and leaves the start itself as the result.
  out->Close();
  out->object = start;
  out->item = -1;
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find(job->pathSeparator, at);
    const bool last = end == std::string::npos;
    if (last) end = path.size();
    std::string name = path.substr(at, end - at);
    // No item has an empty name: "A::B" is A then B, as DIR's lines write it.
    if (name.empty() && !last) {
      at = end + 1;
      continue;
    }
    std::string second;
    if (job->secondSeparator != 0) {
      // The split is at the first separator. With '/' as the second separator, "Memo/May/June"
      // looks for the name "Memo" and the subject "May/June".
      const size_t split = name.find(job->secondSeparator);
      if (split != std::string::npos) {
        second = name.substr(split + 1);
        name.resize(split);
      }
    }
    at = end + 1;
    ItemRec item;
    const int32_t index = BatchFindItem(out->object, name, second, &item);
    if (index < 0) {
      if (BatchTrace()) (void)MsgPrintf(&job->reply, "Could not find '%s'\r", name.c_str());
      out->Close();
      return kSrvErrNotFound;
    }
    // With ':' as the path separator and item mode on, "A:B" opens A and leaves B as an item of
    // it. "A:B:" finds a separator after B, so B is not the last component: it is opened and the
    // item stays -1.
    if (last && (flags & kDesigItemMode) != 0) {
      out->item = index;
      out->record = item;
      return 0;
    }
    ObjectId id{};
    ObjSpecToObjectId(item.location(), item.type(), &id);
    OCB* next = nullptr;
    // The child is opened while its container is still open, and the container is closed before
    // the code is looked at. A failure thus leaves nothing open.
    const int32_t e = BatchOpenObject(id, &next);
    out->Close();
    if (e != 0) return e;
    out->object = next;
  }
  return 0;
}

KLErr OpenDesignator(CLIContext* c, char** rest, int32_t flags, Designated* out, std::string* firstWord) {
  BatchJob* job = BatchJobOf(c);
  out->Close();
  std::string word;
  const int32_t keyword = BatchReadKeyword(c, rest, kKeywords, &word);
  // Stored before anything is opened, so the caller has the word even when the open fails. The
  // nested calls below pass null and leave the outer word in place.
  if (firstWord != nullptr) *firstWord = word;
  std::string path;
  OCB* start = nullptr;
  int32_t e = 0;
  unsigned char name[40] = {};
  // Cases that break leave a start object and a path for the walk at the end. Cases that return
  // have filled `out` themselves or failed.
  switch (keyword) {
    case -1:
    case kPath: {
      // A word that is no keyword is itself the path. Path is needed when the first item is named
      // like a keyword: "Path Search" walks to an item called Search, while "Search" alone would
      // take the next word as a user.
      path = keyword == kPath ? BatchReadWord(c, rest, kPathWordMax) : word;
      uint32_t dirId = 0;
      e = OpenUserENInfo(&start, &dirId).code();
      if (e == 0) start->rights = kBatchRights;
      break;
    }
    case kDesktop:
    case kConference: {
      BatchReadPWord(c, rest, name, kNameWordMax);
      path = BatchReadWord(c, rest, kPathWordMax);
      ObjectId id{};
      CR entry;
      e = UserDesktopEntry(name, &id, &entry).code();
      if (e == 0) e = BatchOpenObject(id, &start);
      if (e == 0) out->cid = entry.cid();
      break;
    }
    case kPreferences:
    case kResume:
    case kSearch: {
      BatchReadPWord(c, rest, name, kNameWordMax);
      static const char* const kNames[] = {"UserPref", "Resume", "Search"};
      static const uint16_t kTypes[] = {kObjFormDoc, kObjDocument, kObjFormDoc};
      // Preferences, Resume and Search must stay neighbours in the enum, because their distance
      // from kPreferences picks the name and type: Search gives 7 - 5 = 2.
      const int k = keyword - kPreferences;
      e = OpenUserObject(name, kNames[k], kTypes[k], &start, &out->cid);
      if (e == 0) {
        out->object = start;
        return 0;
      }
      return e;
    }
    case kModel: {
      BatchReadPWord(c, rest, name, kNameWordMax);
      path = BatchReadWord(c, rest, kPathWordMax);
      ObjectId id{};
      e = GetPGModelId(name, -1, &id).code();
      if (e == 0) e = BatchOpenObject(id, &start);
      break;
    }
    case kUser: {
      if ((flags & kDesigNoForms) != 0) return kSrvErrNotImplemented;
      BatchReadPWord(c, rest, name, kNameWordMax);
      CR entry;
      ObjectId id{};
      // A failed lookup here merely leaves the cid unset; whether the command fails is decided by
      // building the form.
      if (UserDesktopEntry(name, &id, &entry) == 0) out->cid = entry.cid();
      e = OpenUserForm(name, &start).code();
      if (e == 0) out->object = start;
      return e;
    }
    case kPermissions: {
      // Item mode is taken out of the flags so that the last component is opened, since
      // OpenPermissions needs the container itself and not an item of its parent.
      e = OpenDesignator(c, rest, flags & ~kDesigItemMode, out, nullptr).code();
      if (e == 0) e = OpenPermissions(out).code();
      return e;
    }
    case kSysProfile: {
      if ((flags & kDesigNoForms) != 0) return kSrvErrNotImplemented;
      std::vector<uint8_t> fields;
      e = BuildSysProfileForm(nullptr, &fields).code();
      if (e == 0) e = OpenMemFormWithBytes(kSysProfileFormId, fields.data(), static_cast<uint32_t>(fields.size()), &start).code();
      if (e != 0) return e;
      start->rights = kBatchRights;
      out->object = start;
      return 0;
    }
    case kProperties: {
      if ((flags & kDesigProperties) == 0) return kSrvErrNotImplemented;
      // The caller's flags are replaced, not added to. As kDesigProperties is missing from the new
      // set, a Properties directly inside Properties is refused.
      e = OpenDesignator(c, rest, kDesigItemMode | kDesigNoForms, out, nullptr).code();
      // The item is still -1 when the designator ended on an object, for instance after a trailing
      // separator or an empty path, and then there is no item to show.
      if (e == 0 && out->item < 0) e = kSrvErrNotFound;
      if (e == 0) e = OpenPropertiesForm(out).code();
      return e;
    }
    default:
      return kSrvErrNotImplemented;
  }
  if (e != 0) return e;
  return BatchWalkPath(job, start, path, flags, out);
}

KLErr BatchFieldObject(Designated* where) {
  if (where->item < 0) return 0;
  ObjectId id{};
  ObjSpecToObjectId(where->record.location(), where->record.type(), &id);
  OCB* item = nullptr;
  // The container stays open until its item has been tried. If that fails, both are closed and
  // `where` is empty.
  const int32_t e = BatchOpenObject(id, &item);
  const uint32_t cid = where->cid;
  where->Close();
  if (e != 0) return e;
  where->object = item;
  where->cid = cid;
  return 0;
}

KLErr BatchReadField(OCB* block, uint16_t field, std::vector<uint8_t>* value) {
  // The block's type is tested, not the record's: OpenPermissions changes the block alone, and the
  // record keeps the container's type.
  if (block->type == kObjACL) {
    // A permission list's settings form is kept beside it while it is open.
    const SM* form = &block->ofr->acl;
    if (!SMValid(form)) return kSrvErrNotImplemented;
    // The buffer starts at 402 bytes and is cut to what was copied, before the code is returned.
    // After a failure the value holds no more than the bytes reported as copied.
    value->assign(402, 0);
    uint32_t copied = 0;
    const int32_t e = smGetField(form, 0, static_cast<uint32_t>(form->length), field, 0, 402, 0, value->data(),
                                 static_cast<uint32_t>(value->size()), false, &copied);
    value->resize(copied);
    return e;
  }
  const uint16_t type = block->ofr->type;
  const bool container = (TypeFlags(type) & tfContainer) != 0;
  if (!container && !HasDocHeader(type) && type != kObjMF) return kSrvErrNotImplemented;
  // A memory form's data is in memory already; other objects load theirs.
  int32_t e = type == kObjMF ? KLErr(0) : smLoad(block);
  if (e != 0) return e;
  // A container or memory form type that counts as a container is read from offset 0 over the
  // whole data. Otherwise the header gives where the form begins and how long it is.
  uint32_t base = 0, length = block->ofr->data.length;
  if (!container) {
    const DocHeader h = OFRDocHeader(*block->ofr);
    const int64_t at = DataTypeOffset(h, 20, false);
    if (at < 0) return kSrvErrNotFound;
    base = static_cast<uint32_t>(at);
    length = h.U32(DocHeader::kFormLength);
  }
  value->assign(402, 0);
  uint32_t copied = 0;
  e = smGetField(&block->ofr->data, base, length, field, 0, 402, 0, value->data(),
                 static_cast<uint32_t>(value->size()), false, &copied);
  value->resize(copied);
  return e;
}

KLErr BatchFolderId(int32_t* dirId, bool create) {
  constexpr int16_t kSystemVolume = 1;
  int32_t dir = 0;
  int32_t e = GetVolRootDirID(kSystemVolume, &dir);
  static const unsigned char kServer[] = "\x06" "Server";
  // The literal is in two pieces because a hex escape takes in all hex digits that follow: in one
  // piece, the "Ba" of Batch would become part of the length byte.
  static const unsigned char kBatch[] = "\x05" "Batch";
  if (e == 0) e = GetDirID(kSystemVolume, &dir, kServer);
  // GetDirID takes the parent in `dir` and gives the folder found in the same variable, so the
  // Server folder is kept aside for creating Batch in it and for looking it up again.
  const int32_t server = dir;
  if (e == 0) e = GetDirID(kSystemVolume, &dir, kBatch);
  if (e == kKLErrFileNotFound) e = kSrvErrNotFound;
  if (e == kSrvErrNotFound && create) {
    ServerFilePtr folder;
    e = PointServerFile(kSystemVolume, server, kBatch, &folder);
    if (e == 0) e = folder->CreateFolder().code();
    dir = server;
    if (e == 0) e = GetDirID(kSystemVolume, &dir, kBatch);
  }
  if (e == 0) *dirId = dir;
  return e;
}

bool BatchPlainFileName(const std::string& name) {
  // ".." is refused anywhere in the name, so "a..b" fails while "a.b" passes.
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  return name.find_first_of("/\\:") == std::string::npos;
}
