// The batch commands on post-office objects: PATHCHAR, NEW, LINK, REMOVE, RENAME, and FILL,
// POKE and PEEK, which move a document's content through files of the batch folder.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/kltaskhooks.h"
#include "server/admin/batch.h"
#include "server/admin/batchhelp.h"
#include "server/admin/usermaint.h"
#include "server/admin/batchdesig.h"
#include "server/admin/pgload.h"
#include "server/admin/usermaint.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/log/srvlog.h"
#include "server/service/derived.h"
#include "server/service/itemattr.h"
#include "server/service/itemdelete.h"
#include "server/service/itemscan.h"
#include "server/service/namelinks.h"
#include "server/service/objupdate.h"
#include "server/service/wellknown.h"
#include "server/session/formfields.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/volumes/voltable.h"

namespace {

// Codes passed to BatchMark with each command. FILL, POKE and PEEK share one, as do PATHCHAR,
// REMOVE and RENAME.
constexpr uint16_t kCodeNew = 4, kCodeLink = 6, kCodeFill = 7, kCodeOther = 14;
// The position of a word is its object type: NEW uses the choice directly as a kObj value. Words
// must therefore not be reordered, dropped or inserted in the middle. The list holds more types
// than NEW can make; its switch refuses the others.
const char kTypeWords[] =
    "DeskTop Conference Folder ConfItem Message Text File DL Pr UL MacFolder ACL Form Hist Chat CI SysInfo FormDoc BL "
    "Hit MF User Document WF MailBox PGF GWF MLF DTF Archive ModF PermS TempS DirSync SiteSync QVF RA";

// An option word of REMOVE and RENAME: "+" on, "-" off, "q" (lower case only) quiet.
bool ReadQuiet(CLIContext* c, char** rest) {
  // A sign holds for the letters after it until the next sign, and the state starts as on. So "+q"
  // and "q" give true, "-q" gives false and "+q-q" ends false. With no word left the answer is
  // false.
  bool quiet = false;
  if (!BatchHasMoreWords(*rest)) return false;
  bool on = true;
  for (const char ch : BatchReadWord(c, rest, 10)) {
    if (ch == '+') on = true;
    if (ch == '-') on = false;
    if (ch == 'q') quiet = on;
  }
  return quiet;
}

// ---- PATHCHAR ----

KLErr PathChar(CLIContext* c, char* rest, std::string*) {
  // The separators live in the job, so a change holds for the lines that follow it. An empty first
  // word leaves the main separator alone. The second separator is kept when its word is missing
  // and cleared to 0 when the word is empty.
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeOther, "PATHCHAR");
  const std::string first = BatchReadWord(c, &rest, 1);
  if (!first.empty()) job->pathSeparator = first[0];
  if (BatchHasMoreWords(rest)) {
    const std::string second = BatchReadWord(c, &rest, 1);
    job->secondSeparator = second.empty() ? 0 : second[0];
  }
  return 0;
}

// ---- NEW ----

constexpr int16_t kMailListForm = 118;

// Form ids whose items need a name that is free in the directory. The kObjDocument case of NEW
// spells out the same ids, so the two lists must change together.
bool IsDirectoryFormId(int16_t formId) {
  return formId == 65 || formId == 88 || formId == 118 || formId == 124 || formId == 126;
}

// Reads its words in a fixed order, checks everything that can be checked beforehand, and only
// then creates the item. The first error is carried in e rather than returned, so every outcome
// reaches the failure line and the yield at the end. After an error no later step runs that uses
// the container.
KLErr New(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeNew, rest);
  // The options are scanned before any word is taken, because reading words moves rest forward.
  const uint32_t options = BatchScanOptions(rest);
  const bool quiet = BatchHasOptions(options, "Q");
  std::string first;
  Designated where;
  int32_t e = OpenDesignator(c, &rest, 6, &where, &first);
  unsigned char name[40] = {};
  unsigned char second[48] = {};
  // Names are length-prefixed: 31 characters take 32 bytes of the 40, and the second name at most
  // 42 of its 48.
  BatchReadPWord(c, &rest, name, 31);
  BatchReadPWord(c, &rest, second, 41);
  const int32_t type = BatchReadChoice(c, &rest, kObjFolder, kTypeWords);
  int32_t numbers[3] = {};
  // Missing numbers count as 0. The first is passed to ObjCreate, and the other two become the
  // icon position.
  for (int32_t& n : numbers) n = BatchReadNumber(c, &rest, 0, -32767, 32767);
  int16_t formId = 0;
  int32_t value = -1;  // the new item's 32-bit value (its container word)
  // where.object may be used only after e was found to be 0, which is why each test here begins
  // with it.
  if (e == 0 && where.object->ofr->type == kObjMacFolder) e = kSrvErrNotWritable;
  if (e == 0) {
    switch (type) {
      case kObjConference: {
        CR entry;
        int32_t count = 0;
        // A new conference is entered in the directory under its name further down, so a name that
        // already serves as a user id is refused before anything is made.
        if (ODFindByUserID(name, &count, &entry) == 0 && count > 0) e = kSrvErrConferenceNameTaken;
        if (BatchHasMoreWords(rest)) {
          const int32_t form = BatchReadNumber(c, &rest, 0, 0, 32767);
          // Sets both the form id and the item value: 22 makes both 22. A number outside 21 to 23
          // is ignored without an error, leaving form id 0 and value -1.
          if (form >= 21 && form <= 23) formId = static_cast<int16_t>(value = form);
        }
        break;
      }
      case kObjFolder:
      case kObjMacFolder:
        if (BatchHasMoreWords(rest)) {
          const int32_t n = BatchReadNumber(c, &rest, 0, 0, 32767);
          if (n != 32000 && n != 32001) value = n;  // the pseudo-volumes take no value here
        }
        break;
      case kObjText:
      case kObjChat:
      case kObjMailBox:
      case kObjQVF:
      case kObjSysInfo:  // generated objects: the item only, no file
      case kObjDirSync:
      case kObjSiteSync:
        break;
      case kObjConfItem:
      case kObjMessage:
      case kObjForm:
      case kObjFormDoc:
      case kObjPermS:
      case kObjTempS:
        // Without a further word the form id stays 0, which is not a directory form, so no
        // uniqueness check follows.
        if (BatchHasMoreWords(rest)) formId = static_cast<int16_t>(BatchReadNumber(c, &rest, 0, -32767, 32767));
        // An administration form is named in the directory: its name must be unique there.
        if (IsDirectoryFormId(formId)) e = CheckNameUnique(0, name).code();
        break;
      case kObjDocument:
        if (BatchHasMoreWords(rest)) formId = static_cast<int16_t>(BatchReadNumber(c, &rest, 0, -32767, 32767));
        // Administration forms stand for directory entries of their name: it must be free.
        if (formId == 65 || formId == 88 || formId == 118 || formId == 124 || formId == 126)
          e = CheckNameUnique(0, name).code();
        break;
      default:
        // Reached by types the word list knows but NEW does not make, such as File or ACL.
        e = kSrvErrNotImplemented;
    }
  }
  OCB* container = where.object;
  ItemRec existing;
  // BatchFindItem gives the item's index, so 0 is a hit too and the test must be >= 0.
  if (e == 0 && BatchFindItem(container, BatchP(name), "", &existing) >= 0) e = kSrvErrNameInUse;
  // A designator can also lead to an object that holds no items; this stops such a line before
  // creation.
  if (e == 0 && (TypeFlags(container->ofr->type) & tfContainer) == 0) e = kSrvErrUnknownObjType;
  // A group form takes a place in the group table.
  if (e == 0 && (TypeFlags(static_cast<uint16_t>(type)) & tfForm) != 0 && (formId == 65 || formId == 88 || formId == 124) &&
      !CanAddPG())
    e = kSrvErrResourceLimit;
  if (e == 0) {
    // The item as the line gives it: name, second name, icon numbers, the +P flag.
    ItemRec source;
    e = MakeItemRec(NewItemParams{static_cast<uint16_t>(type), name, second, formId, 0, 0}, &source).code();
    if (e == 0) {
      // The numbers are stored in reverse: n2 = 10 and n3 = 20 put 20 at kIconPos and 10 two bytes
      // further on. If both are negative, the position MakeItemRec set is kept.
      if (numbers[1] >= 0 || numbers[2] >= 0) {
        source.SetU16(ItemRec::kIconPos, static_cast<uint16_t>(numbers[2]));
        source.SetU16(ItemRec::kIconPos + 2, static_cast<uint16_t>(numbers[1]));
      }
      // Skipped for -1, the mark for no value; 0 is a real value and is stored.
      if (value >= 0) source.SetU32(ItemRec::kThreadUid, static_cast<uint32_t>(value));
      // Sets the same flag bit that LINK clears in the record of a link.
      if (BatchHasOptions(options, "+P")) source.SetU16(ItemRec::kFlags, static_cast<uint16_t>(source.flags() | 0x0004));
      // Filled in by ObjCreate with the new item's place in the container, which RegisterNewItem
      // then needs.
      int32_t index = -1;
      OCB* made = nullptr;
      e = ObjCreate(static_cast<uint16_t>(type), name, container, &index, &made, formId,
                    kCreateClose | kCreateCopyItem | kCreateCopyIconPos | kCreateInParent,
                    static_cast<int16_t>(numbers[0]), &source)
              .code();
      // A new conference, and a new mail list form, enter the directory under their names.
      if (e == 0 && (type == kObjConference || (type == kObjFormDoc && formId == kMailListForm)))
        e = RegisterNewItem(container, index, name, kBatchRights).code();
    }
  }
  // Quiet drops the line in the reply and nothing else; the code is still returned. Unlike RENAME,
  // this does not look at the FEEDBACK setting.
  if (e != 0 && !quiet) {
    unsigned char text[256] = {};
    ErrorCodeText(e, text);
    (void)MsgPrintf(&job->reply, "New '%s' failed. Error = %d (%#s)\r", first.c_str(), static_cast<int>(e), text);
  }
  // Gives other tasks a turn after each item, so a long run of NEW lines does not hold them up.
  KLTaskYield();
  return e;
}

// ---- REMOVE ----

KLErr Remove(CLIContext* c, char* rest, std::string*) {
  // The option word comes after the designator, so it is read even when the designator failed;
  // otherwise a quiet line could still report that failure.
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeOther, "REMOVE");
  std::string first;
  Designated where;
  int32_t e = OpenDesignator(c, &rest, 5, &where, &first);
  const bool quiet = ReadQuiet(c, &rest);
  // A designator may open an object without naming an item in a container. Deletion works on a
  // container and an index, so there is nothing to delete in that case.
  if (e == 0 && where.item < 0) e = kSrvErrNotFound;
  if (e == 0) e = ItemDeleteOp(where.item, where.object, 0, nullptr, kDeleteSkipRights, 0, nullptr).code();
  if (e != 0 && !quiet) (void)MsgPrintf(&job->reply, "Remove '%s' failed. Error = %d\r", first.c_str(), static_cast<int>(e));
  return e;
}

// ---- LINK ----

KLErr Link(CLIContext* c, char* rest, std::string*) {
  // Finds two things in turn: the object that receives the link, chosen by the keyword, and the
  // item to be linked. Both must succeed before PlaceItemLink runs. A failure in the first part
  // still lets the remaining words be read and ends in the one failure line.
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeLink, rest);
  Designated target;
  int32_t e = 0;
  // Set by the User form alone; for Path and Model it reaches PlaceItemLink as 0.
  uint32_t userId = 0;
  unsigned char name[40] = {};
  // Without a keyword the choice is 0, so "LINK dave Projects" reads dave as a user id.
  switch (BatchReadChoice(c, &rest, 0, "User Path Model")) {
    case 0: {
      BatchReadPWord(c, &rest, name, 31);
      OCB* desk = nullptr;
      e = OpenUserDesktop(name, &desk, &userId).code();
      // The desktop is valid only when the open succeeded, so the rights are set behind that test.
      if (e == 0) desk->rights = kBatchRights;
      target.object = desk;
      break;
    }
    case 1: {
      const std::string path = BatchReadWord(c, &rest, 255);
      OCB* start = nullptr;
      uint32_t dirId = 0;
      e = OpenUserENInfo(&start, &dirId).code();
      // Mode 0 asks for the object at the end of the path. The item walk further down uses
      // kDesigItemMode, which gives the item's index and record.
      if (e == 0) e = BatchWalkPath(job, start, path, 0, &target).code();
      break;
    }
    default: {
      BatchReadPWord(c, &rest, name, 31);
      const std::string path = BatchReadWord(c, &rest, 255);
      ObjectId model{};
      OCB* start = nullptr;
      // The group is looked up by name. Its model then takes the place of the administrator's
      // desktop as the start of the walk.
      e = GetPGModelId(name, -1, &model).code();
      if (e == 0) e = BatchOpenObject(model, &start).code();
      if (e == 0) e = BatchWalkPath(job, start, path, 0, &target).code();
      break;
    }
  }
  // The item path is the last word in all three forms, so it is read once, after the switch.
  const std::string itemPath = BatchReadWord(c, &rest, 255);
  Designated item;
  if (e == 0) {
    OCB* start = nullptr;
    uint32_t dirId = 0;
    e = OpenUserENInfo(&start, &dirId).code();
    if (e == 0) start->rights = kBatchRights;
    if (e == 0) e = BatchWalkPath(job, start, itemPath, kDesigItemMode, &item).code();
    if (e == 0 && item.item < 0) e = kSrvErrNotFound;
  }
  if (e == 0) {
    // Works on a copy: the flag bit is cleared for the new link, and the record found by the walk
    // keeps it.
    ItemRec link = item.record;
    link.SetU16(ItemRec::kFlags, static_cast<uint16_t>(link.flags() & ~0x0004u));
    int32_t index = -1;
    e = PlaceItemLink(link, target.object, userId, true, true, false, &index).code();
  }
  if (e != 0) (void)MsgPrintf(&job->reply, "Link failed. Error = %d\r", static_cast<int>(e));
  return e;
}

// ---- RENAME ----

KLErr Rename(CLIContext* c, char* rest, std::string*) {
  // Builds the change record a client's rename would send and applies it to the item at its index
  // in the container. The words are read in full before e is looked at, so the option word still
  // takes effect on a failed designator.
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeOther, "RENAME");
  std::string first;
  Designated where;
  int32_t e = OpenDesignator(c, &rest, 5, &where, &first);
  unsigned char name[40] = {};
  BatchReadPWord(c, &rest, name, 31);
  const bool quiet = ReadQuiet(c, &rest);
  if (e == 0 && where.item < 0) e = kSrvErrNotFound;
  if (e == 0) {
    // The item-field change of a client's rename: the new name at +12.
    uint8_t record[kRenameNameAt + 32] = {};
    // Copies the length byte and the characters: "Notes" takes 6 bytes. The longest name, 31
    // characters, takes 32 and exactly fills the space kept after kRenameNameAt.
    std::memcpy(record + kRenameNameAt, name, size_t{name[0]} + 1);
    e = SetItemLocation(where.item, record, static_cast<int32_t>(sizeof record), where.object, kItemAttrByField,
                        kFieldRename, false)
            .code();
  }
  // Three conditions must hold for a line in the reply: an error, no +q, and FEEDBACK not switched
  // off. The code is returned in any case.
  if (e != 0 && !quiet && BatchFeedback() != 0)
    (void)MsgPrintf(&job->reply, "Rename '%s' failed. Error = %d\r", first.c_str(), static_cast<int>(e));
  return e;
}

// ---- FILL, POKE and PEEK ----

// A whole object file: its bytes.
KLErr ReadObjectFile(const ObjSpec& where, std::vector<char>* out) {
  // Reads through the file layer and not as an open document, so the result is the file's bytes as
  // stored. On an error out still has the size of the read buffer; use it only after success.
  ObjectId id{};
  ObjSpecToObjectId(where, 0, &id);
  char name[40] = {};
  // The length byte is capped at 31 and the array starts zeroed, so the C string always has its
  // end.
  std::memcpy(name, where.name + 1, std::min<size_t>(where.name[0], 31));
  const int16_t volRef = GetVolRef(where.volume);
  // Documents carried this way are small; a file past 16 MiB is refused rather than cut.
  constexpr uint32_t kMax = 16u << 20;
  // One byte more than the limit is requested, so an oversized file shows itself: exactly 16777216
  // bytes pass, while a longer file yields 16777217 and is refused.
  out->assign(kMax + 1, 0);
  uint32_t got = 0;
  const KLErr e = ReadServerFile(volRef, where.dirId, name, out->data(), kMax + 1, &got);
  if (!e.ok()) return e;
  if (got > kMax) return kSrvErrOutsideFile;
  out->resize(got);
  return 0;
}

// The batch endings a file in the batch folder runs under at the next start.
bool IsBatchScriptName(const std::string& name) {
  // Looks at the part after the last dot, in upper case. "x.ba" and "x.Ba3" count as scripts;
  // "x.ba0", "x.bat", "x.ba1.txt" and a name without a dot do not.
  std::string upper = name;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const size_t dot = upper.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string tail = upper.substr(dot + 1);
  return tail == "BA" || (tail.size() == 3 && tail.compare(0, 2, "BA") == 0 && tail[2] >= '1' && tail[2] <= '9');
}

// Empties one part of an open document as a client's delete of the whole part would.
KLErr EmptyDocPart(OCB* block, uint16_t dataType) {
  // Builds the 16-byte delete request: the part's number at offset 2, a length of all ones at
  // offset 10 to cover the whole part, and zero elsewhere.
  uint8_t record[16] = {};
  std::memcpy(record + 2, &dataType, 2);
  const uint32_t all = 0xFFFFFFFFu;
  std::memcpy(record + 10, &all, 4);
  return DeleteObjData(record, static_cast<int32_t>(sizeof record), block);
}

// Fills the item (`where`, item mode) from the source document: QVF objects take the whole
// file, documents their body, style, forms and extra parts; with `merge` only the form fields.
KLErr FillItem(const Designated& where, const ObjectId& sourceId, bool merge) {
  // Takes one of three ways: a file copy for a QVF item, a field-by-field merge, or a full
  // replacement of the parts. It uses only the record in where, so the caller can close the object
  // behind it first.
  const ItemRec& item = where.record;
  ObjectId itemId{};
  ObjSpecToObjectId(item.location(), item.type(), &itemId);
  // Comes before any open, since this kind is copied as a file and needs no open document.
  if (!merge && item.type() == kObjQVF) {
    std::vector<char> bytes;
    ObjSpec from{};
    ObjectIdToObjSpec(sourceId, &from);
    int32_t e = ReadObjectFile(from, &bytes).code();
    if (e != 0) return e;
    char name[40] = {};
    std::memcpy(name, itemId.name + 1, std::min<size_t>(itemId.name[0], 31));
    return WriteServerFile(GetVolRef(itemId.volume), itemId.dirId, name, bytes.data(),
                           static_cast<uint32_t>(bytes.size()), true);
  }
  // A merge needs a type flagged as a fork file. Testing here, before the opens, means there is
  // nothing to close on refusal.
  if (merge && (TypeFlags(item.type()) & tfForkFile) == 0) return kSrvErrUnknownObjType;
  OCB* source = nullptr;
  int32_t e = ObjOpen(sourceId, &source, kAccessRead, false, 0);
  // Until this point nothing is open, so a plain return is enough. From here on every path must
  // reach the closes at the end.
  if (e != 0) return e;
  OCB* target = nullptr;
  e = BatchOpenObject(itemId, &target).code();
  if (e == 0 && merge) {
    std::vector<uint8_t> form;
    // The source is loaded before its header is read, as the header gives the place and length of
    // the form data.
    e = smLoad(source);
    const DocHeader h = OFRDocHeader(*source->ofr);
    const int64_t at = DataTypeOffset(h, 20, false);
    const uint32_t length = h.U32(DocHeader::kFormLength);
    // A source without form data leaves the buffer empty; the loop below then does nothing and the
    // merge succeeds without a change.
    if (e == 0 && at >= 0 && length > 0) {
      form.resize(length);
      e = ReadObjPart(source->ofr, source->ofr->type, 20, 0, static_cast<int32_t>(length), form.data());
    }
    // Each field of the source that the item has takes the source's value.
    for (size_t pos = 0; e == 0 && pos + 4 <= form.size();) {
      uint16_t field = 0;
      uint32_t extra = 0;
      const uint8_t* value = nullptr;
      uint32_t valueLength = 0;
      size_t next = 0;
      // Ends the walk without setting an error, so the fields already merged stay and count as a
      // success.
      if (NextFormField(form.data(), form.size(), pos, &field, &extra, &value, &valueLength, &next) != 0) break;
      // Moved on before the continue below, or a field the item lacks would be read again forever.
      pos = next;
      std::vector<uint8_t> existing;
      // A field the item does not have is skipped rather than added.
      if (BatchReadField(target, field, &existing) != 0) continue;
      e = PutDocField(target, field, 0, static_cast<uint32_t>(valueLength), 0, kFieldReplace, value).code();
    }
  } else if (e == 0) {
    // The old parts are emptied first so that the source's content replaces them instead of
    // joining them. Part 20 is the form data that the merge reads above. The first failure stops
    // the rest.
    for (const uint16_t part : {uint16_t{32}, uint16_t{20}, uint16_t{6}, uint16_t{42}})
      if (e == 0) e = EmptyDocPart(target, part).code();
    if (e == 0) {
      DerivedDoc out;
      // Hands over the already open item as the destination.
      out.block = target;
      e = CreateReplyDoc(source, nullptr, &out, kDeriveBody | kDeriveSubjectAsIs, 0, nullptr).code();
    }
  }
  // Null when opening the item failed. The data is marked as changed only after full success, and
  // an error from closing is reported only when no earlier one exists.
  if (target != nullptr) {
    if (e == 0) target->ofr->dataDirty = 1;
    const int32_t closed = ObjClose(target, kCloseFromNoList);
    if (e == 0) e = closed;
  }
  (void)ObjClose(source, kCloseFromNoList);
  return e;
}

// The item at `path` from the administrator's desktop (item mode) and its name. 0; 1081 when
// the path names no item; the walk's codes.
KLErr WalkToItem(BatchJob* job, const std::string& path, Designated* where, unsigned char* itemName) {
  // Opens the administrator's desktop and walks from there. itemName is written only on success
  // and needs room for a full item name; callers zero it first, so a failed walk prints as an
  // empty name.
  OCB* start = nullptr;
  uint32_t dirId = 0;
  int32_t e = OpenUserENInfo(&start, &dirId).code();
  // Set on the start object before the walk, so the walk begins with the batch rights.
  if (e == 0) start->rights = kBatchRights;
  if (e == 0) e = BatchWalkPath(job, start, path, kDesigItemMode, where).code();
  if (e == 0 && where->item < 0) e = kSrvErrNotFound;
  if (e == 0) where->record.GetPStr(ItemRec::kName, ItemRec::kNameField, itemName);
  return e;
}

// Both commands find the item, settle where the source file lies and call FillItem. They differ in
// the source folder and in the word used in the failure line: FILL reads from the script's own
// folder, POKE from the batch folder.
KLErr FillOrPoke(CLIContext* c, char* rest, bool poke) {
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeFill, rest);
  const uint32_t options = BatchScanOptions(rest);
  const std::string path = BatchReadWord(c, &rest, 255);
  Designated where;
  unsigned char itemName[40] = {};
  int32_t e = WalkToItem(job, path, &where, itemName);
  if (e == 0 && where.object->ofr->type == kObjMacFolder) e = kSrvErrNotWritable;
  // Read whether or not the walk succeeded; its check waits for e to be 0, so the walk's error is
  // the one reported.
  const std::string sourceName = BatchReadWord(c, &rest, 31);
  // Script names are plain file names of one folder.
  if (e == 0 && !BatchPlainFileName(sourceName)) e = kSrvErrAccessDenied;
  ObjectId sourceId{};
  if (e == 0) {
    if (poke) {
      int32_t batchDir = 0;
      e = BatchFolderId(&batchDir).code();
      sourceId.volume = 1;
      sourceId.dirId = batchDir;
    } else if (job->sourceDir == 0) {
      e = kSrvErrNotFound;  // a line from the terminal or an extension has no script folder
    } else {
      sourceId.volume = job->sourceVolume;
      sourceId.dirId = job->sourceDir;
    }
    // Both branches set only volume and folder; the name and type that complete the id are the
    // same for FILL and POKE.
    BatchPut(sourceId.name, sourceName, 31);
    sourceId.type = kObjFormDoc;
  }
  if (e == 0) {
    // The item is filled with nothing else open on it.
    where.Close();
    // After the close only the record in where may be used, which is all FillItem reads.
    e = FillItem(where, sourceId, BatchHasOptions(options, "M")).code();
  }
  if (e != 0) {
    unsigned char text[256] = {};
    ErrorCodeText(e, text);
    (void)MsgPrintf(&job->reply, "%s '%s:%#s' failed. Error = %d (%#s)\r", poke ? "Poke" : "Fill", path.c_str(),
                    itemName, static_cast<int>(e), text);
  }
  return e;
}

KLErr Fill(CLIContext* c, char* rest, std::string*) { return FillOrPoke(c, rest, false); }
KLErr Poke(CLIContext* c, char* rest, std::string*) { return FillOrPoke(c, rest, true); }

// The reverse of POKE: item to file. The item is found, the file name checked, the bytes read and
// the folder looked up, each step only if the one before it succeeded; the write comes last.
KLErr Peek(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeFill, rest);
  const std::string path = BatchReadWord(c, &rest, 255);
  Designated where;
  unsigned char itemName[40] = {};
  int32_t e = WalkToItem(job, path, &where, itemName);
  const std::string fileName = BatchReadWord(c, &rest, 31);
  // What lands in the batch folder must never run there: no script endings, no other folder.
  if (e == 0 && (!BatchPlainFileName(fileName) || IsBatchScriptName(fileName))) e = kSrvErrAccessDenied;
  std::vector<char> bytes;
  // The whole file is in memory before anything is written, so an item that cannot be read or is
  // too large leaves no partial copy.
  if (e == 0) e = ReadObjectFile(where.record.location(), &bytes).code();
  int32_t batchDir = 0;
  if (e == 0) e = BatchFolderId(&batchDir, true).code();
  if (e == 0)
    e = WriteServerFile(GetVolRef(1), batchDir, fileName.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()),
                        false)
            .code();
  if (e != 0) {
    unsigned char text[256] = {};
    ErrorCodeText(e, text);
    (void)MsgPrintf(&job->reply, "Peek '%s:%#s' failed. Error = %d (%#s)\r", path.c_str(), itemName,
                    static_cast<int>(e), text);
  }
  return e;
}

}  // namespace

// The listed syntax comes from the help table by the same name, so a new command needs a row here
// and one in kHelp; without the latter it is listed with an empty text. The field commands are
// registered from here too, so one call covers both groups.
void RegisterBatchObjectCommands(CLIContext* c) {
  struct Row {
    const char* name;
    CLIHandler handler;
  };
  static const Row kRows[] = {
      {"PATHCHAR", &PathChar}, {"NEW", &New},   {"LINK", &Link}, {"REMOVE", &Remove},
      {"RENAME", &Rename},     {"FILL", &Fill}, {"POKE", &Poke}, {"PEEK", &Peek},
  };
  for (const Row& r : kRows) (void)CLIAddCommand(c, r.name, r.handler, BatchCommandSyntax(r.name), kCLIKindBatch);
  RegisterBatchFieldCommands(c);
}
