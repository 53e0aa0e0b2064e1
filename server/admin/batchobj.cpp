// The batch commands on post-office objects: object designators and the path walk, PATHCHAR,
// NEW and REMOVE; the field commands PUT and GET; DIR, which writes a container's items back
// as script lines.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/kldate.h"
#include "runtime/klstring.h"
#include "runtime/kltaskhooks.h"
#include "server/admin/batch.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/log/srvlog.h"
#include "server/service/itemdelete.h"
#include "server/service/itemscan.h"
#include "server/service/objupdate.h"
#include "server/service/wellknown.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/itemrec.h"
#include "server/store/objclose.h"
#include "server/store/objcreate.h"
#include "server/store/objdata.h"
#include "server/store/openobj.h"

namespace {

constexpr uint16_t kCodeNew = 4, kCodePut = 8, kCodeGet = 9, kCodeOther = 14;
constexpr uint32_t kBatchRights = 0x0025FFED;
constexpr uint16_t kItemDeleted = 0x0001 | 0x0010;
constexpr int32_t kFlagItemMode = 3, kFlagNoForms = 4, kFlagProperties = 8;
const char kKeywords[] = "User Path SysProfile Desktop Conference Preferences Resume Search Properties Model Permissions";
const char kTypeWords[] =
    "DeskTop Conference Folder ConfItem Message Text File DL Pr UL MacFolder ACL Form Hist Chat CI SysInfo FormDoc BL "
    "Hit MF User Document WF MailBox PGF GWF MLF DTF Archive ModF PermS TempS DirSync SiteSync QVF RA";
enum Keyword { kUser, kPath, kSysProfile, kDesktop, kConference, kPreferences, kResume, kSearch, kProperties, kModel,
               kPermissions };

std::string P(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
void Put(unsigned char* out, const std::string& text, size_t maximum) {
  const size_t n = std::min({text.size(), maximum, size_t{255}});
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text.data(), n);
}

// What a designator names: an open object, and in item mode one of its items (-1: the
// object itself).
struct Designated {
  OCB* object = nullptr;
  int32_t item = -1;
  ItemRec record;
  Designated() = default;
  Designated(const Designated&) = delete;
  Designated& operator=(const Designated&) = delete;
  ~Designated() { Close(); }
  void Close() {
    if (object != nullptr) (void)ObjClose(object, kCloseFromNoList);
    object = nullptr;
  }
};

KLErr Open(const ObjectId& id, OCB** out) {
  const int32_t e = ObjOpen(id, out, kAccessReadWrite, false, 0);
  if (e == 0) (*out)->rights = kBatchRights;
  return e;
}

// The items of a container that are not deleted, with their indexes.
int32_t ItemCount(OCB* container) { return static_cast<int32_t>(OFRDirHeader(*container->ofr).records()); }

int32_t FindItem(OCB* container, const std::string& name, const std::string& second, ItemRec* out) {
  const int32_t count = ItemCount(container);
  unsigned char wanted[64] = {};
  Put(wanted, name, 31);
  unsigned char wantedSecond[64] = {};
  Put(wantedSecond, second, 41);
  for (int32_t i = 0; i < count; ++i) {
    ItemRec item;
    if (ReadItemAt(container, i, &item) != 0) continue;
    if ((item.flags() & kItemDeleted) != 0) continue;
    unsigned char text[64] = {};
    item.GetPStr(ItemRec::kName, ItemRec::kNameField, text);
    if (KLCompareStrings(text, wanted) != 0) continue;
    if (!second.empty()) {
      item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, text);
      if (KLCompareStrings(text, wantedSecond) != 0) continue;
    }
    *out = item;
    return i;
  }
  return -1;
}

// Walks `path` from the open `start` (taken over): each component among the container's
// items; in item mode a last component without a separator after it stays an item of its
// container. 0; 1081 for a missing component ("Could not find" in the reply when tracing);
// the opens' codes. On failure nothing stays open.
KLErr WalkPath(BatchJob* job, OCB* start, const std::string& path, int32_t flags, Designated* out) {
  out->Close();
  out->object = start;
  out->item = -1;
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find(job->pathSeparator, at);
    const bool last = end == std::string::npos;
    if (last) end = path.size();
    std::string name = path.substr(at, end - at);
    std::string second;
    if (job->secondSeparator != 0) {
      const size_t split = name.find(job->secondSeparator);
      if (split != std::string::npos) {
        second = name.substr(split + 1);
        name.resize(split);
      }
    }
    at = end + 1;
    ItemRec item;
    const int32_t index = FindItem(out->object, name, second, &item);
    if (index < 0) {
      if (BatchTrace()) (void)MsgPrintf(&job->reply, "Could not find '%s'\r", name.c_str());
      out->Close();
      return kSrvErrNotFound;
    }
    if (last && (flags & kFlagItemMode) != 0) {
      out->item = index;
      out->record = item;
      return 0;
    }
    ObjectId id{};
    ObjSpecToObjectId(item.location(), item.type(), &id);
    OCB* next = nullptr;
    const int32_t e = Open(id, &next);
    out->Close();
    if (e != 0) return e;
    out->object = next;
  }
  return 0;
}

// Reads a designator from *rest and opens it (see the keyword list). 0 or the walk's codes;
// 1003 for a user or conference not in the directory; 1017 for a form not built here or not
// allowed by `flags`.
KLErr OpenDesignator(CLIContext* c, char** rest, int32_t flags, Designated* out, std::string* firstWord) {
  BatchJob* job = BatchJobOf(c);
  std::string word;
  const int32_t keyword = BatchReadKeyword(c, rest, kKeywords, &word);
  if (firstWord != nullptr) *firstWord = word;
  std::string path;
  OCB* start = nullptr;
  int32_t e = 0;
  switch (keyword) {
    case -1:
    case kPath: {
      path = keyword == kPath ? BatchReadWord(c, rest, 255) : word;
      uint32_t dirId = 0;
      e = OpenUserENInfo(&start, &dirId).code();
      if (e == 0) start->rights = kBatchRights;
      break;
    }
    case kDesktop:
    case kConference: {
      unsigned char name[40] = {};
      BatchReadPWord(c, rest, name, 31);
      path = BatchReadWord(c, rest, 255);
      ObjectId id{};
      e = UserDesktopByName(name, &id).code();
      if (e == 0) e = Open(id, &start);
      break;
    }
    default:
      (void)kFlagNoForms;
      (void)kFlagProperties;
      return kSrvErrNotImplemented;  // the forms and settings designators wait for their Parts
  }
  if (e != 0) return e;
  return WalkPath(job, start, path, flags, out);
}

// ---- PATHCHAR ----

int32_t PathChar(CLIContext* c, char* rest, std::string*) {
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

int32_t New(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeNew, rest);
  const uint32_t options = BatchScanOptions(rest);
  const bool quiet = BatchHasOptions(options, "Q");
  std::string first;
  Designated where;
  int32_t e = OpenDesignator(c, &rest, 6, &where, &first);
  unsigned char name[40] = {};
  unsigned char second[48] = {};
  BatchReadPWord(c, &rest, name, 31);
  BatchReadPWord(c, &rest, second, 41);
  const int32_t type = BatchReadChoice(c, &rest, kObjFolder, kTypeWords);
  int32_t numbers[3] = {};
  for (int32_t& n : numbers) n = BatchReadNumber(c, &rest, 0, -32767, 32767);
  int16_t formId = 0;
  if (e == 0 && where.object->ofr->type == kObjMacFolder) e = kSrvErrNotWritable;
  if (e == 0) {
    switch (type) {
      case kObjConference: {
        CR entry;
        int32_t count = 0;
        if (ODFindByUserID(name, &count, &entry) == 0 && count > 0) e = kSrvErrConferenceNameTaken;
        if (BatchHasMoreWords(rest)) {
          const int32_t form = BatchReadNumber(c, &rest, 0, 0, 32767);
          if (form >= 21 && form <= 23) formId = static_cast<int16_t>(form);
        }
        break;
      }
      case kObjFolder:
      case kObjText:
      case kObjChat:
      case kObjMailBox:
      case kObjQVF:
        break;
      case kObjConfItem:
      case kObjMessage:
      case kObjForm:
      case kObjFormDoc:
      case kObjPermS:
      case kObjTempS:
      case kObjDocument:
        if (BatchHasMoreWords(rest)) formId = static_cast<int16_t>(BatchReadNumber(c, &rest, 0, -32767, 32767));
        break;
      default:
        e = kSrvErrNotImplemented;
    }
  }
  OCB* container = where.object;
  ItemRec existing;
  if (e == 0 && FindItem(container, P(name), "", &existing) >= 0) e = kSrvErrNameInUse;
  if (e == 0 && (TypeFlags(container->ofr->type) & tfContainer) == 0) e = kSrvErrUnknownObjType;
  if (e == 0) {
    // The item as the line gives it: name, second name, icon numbers, the +P flag.
    ItemRec source;
    e = MakeItemRec(NewItemParams{static_cast<uint16_t>(type), name, second, formId, 0, 0}, &source).code();
    if (e == 0) {
      if (numbers[1] >= 0 || numbers[2] >= 0) {
        source.SetU16(ItemRec::kIconPos, static_cast<uint16_t>(numbers[2]));
        source.SetU16(ItemRec::kIconPos + 2, static_cast<uint16_t>(numbers[1]));
      }
      if (BatchHasOptions(options, "+P")) source.SetU16(ItemRec::kFlags, static_cast<uint16_t>(source.flags() | 0x0004));
      int32_t index = -1;
      OCB* made = nullptr;
      e = ObjCreate(static_cast<uint16_t>(type), name, container, &index, &made, formId,
                    kCreateClose | kCreateCopyItem | kCreateCopyIconPos | kCreateInParent,
                    static_cast<int16_t>(numbers[0]), &source)
              .code();
    }
  }
  if (e != 0 && !quiet) {
    unsigned char text[256] = {};
    ErrorCodeText(e, text);
    (void)MsgPrintf(&job->reply, "New '%s' failed. Error = %d (%#s)\r", first.c_str(), static_cast<int>(e), text);
  }
  KLTaskYield();
  return e;
}

// ---- REMOVE ----

int32_t Remove(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeOther, "REMOVE");
  std::string first;
  Designated where;
  int32_t e = OpenDesignator(c, &rest, 5, &where, &first);
  bool quiet = false;
  if (BatchHasMoreWords(rest)) {
    bool on = true;
    for (const char ch : BatchReadWord(c, &rest, 10)) {
      if (ch == '+') on = true;
      if (ch == '-') on = false;
      if (ch == 'q') quiet = on;
    }
  }
  if (e == 0 && where.item < 0) e = kSrvErrNotFound;
  if (e == 0) e = ItemDeleteOp(where.item, where.object, 0, nullptr, kDeleteSkipRights, 0, nullptr).code();
  if (e != 0 && !quiet) (void)MsgPrintf(&job->reply, "Remove '%s' failed. Error = %d\r", first.c_str(), static_cast<int>(e));
  return e;
}

// ---- PUT and GET ----

// The object whose fields a designator names: in item mode the item itself, opened.
KLErr FieldObject(Designated* where) {
  if (where->item < 0) return 0;
  ObjectId id{};
  ObjSpecToObjectId(where->record.location(), where->record.type(), &id);
  OCB* item = nullptr;
  const int32_t e = Open(id, &item);
  where->Close();
  if (e != 0) return e;
  where->object = item;
  where->item = -1;
  return 0;
}

// Form data lives in documents (loaded on first use) and in memory forms.
KLErr LoadForms(OCB* block) {
  if (block->ofr->type == kObjMF) return 0;
  return smLoad(block);
}

KLErr ReadField(OCB* block, uint16_t field, std::vector<uint8_t>* value) {
  int32_t e = LoadForms(block);
  if (e != 0) return e;
  const DocHeader h = OFRDocHeader(*block->ofr);
  const int64_t base = DataTypeOffset(h, 20, false);
  if (base < 0) return kSrvErrNotFound;
  value->assign(402, 0);
  uint32_t copied = 0;
  e = smGetField(&block->ofr->data, static_cast<uint32_t>(base), h.U32(DocHeader::kFormLength), field, 0, 402, 0,
                 value->data(), static_cast<uint32_t>(value->size()), false, &copied);
  value->resize(copied);
  return e;
}

int32_t PutCommand(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  const std::string line = c->currentLine;
  BatchMark(kCodePut, rest);
  const uint32_t options = BatchScanOptions(rest);
  Designated where;
  int32_t e = OpenDesignator(c, &rest, 10, &where, nullptr);
  if (e == 0) e = FieldObject(&where);
  while (e == 0 && BatchHasMoreWords(rest)) {
    const int32_t field = BatchReadNumber(c, &rest, 0, -32767, 32767);
    if (field == 9) {
      unsigned char subject[96] = {};
      BatchReadText(c, &rest, subject, 81);
      if ((e = LoadForms(where.object)) == 0) {
        DocHeader h = OFRDocHeader(*where.object->ofr);
        h.SetSubject(subject);
        SetOFRDocHeader(*where.object->ofr, h);
        where.object->ofr->dataDirty = 1;
      }
      continue;
    }
    const int32_t type = BatchReadNumber(c, &rest, 0, 0, 32767);
    std::vector<uint8_t> value;
    if (type == 0) {
      unsigned char text[256] = {};
      BatchReadText(c, &rest, text, 255);
      value.assign(text, text + 1 + text[0]);
    } else if (type == 6 || type == 7) {
      const auto n = static_cast<uint16_t>(BatchReadNumber(c, &rest, 0, -32767, 32767));
      value = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    } else if (type == 14) {
      uint32_t n = 0;
      if (BatchHasOptions(options, "D")) {
        const std::string date = BatchReadWord(c, &rest, 40);
        KLDateTimeRec d{};
        unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (std::sscanf(date.c_str(), "%u/%u/%u %u:%u:%u", &year, &month, &day, &hour, &minute, &second) == 6) {
          d.year = static_cast<int16_t>(year);
          d.month = static_cast<int16_t>(month);
          d.day = static_cast<int16_t>(day);
          d.hour = static_cast<int16_t>(hour);
          d.minute = static_cast<int16_t>(minute);
          d.second = static_cast<int16_t>(second);
          KLSeconds s = 0;
          KLDateToSeconds(&d, &s);
          n = static_cast<uint32_t>(s);
        }
      } else {
        n = static_cast<uint32_t>(BatchReadNumber(c, &rest, 0, 0, 0));
      }
      value = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n)};
    } else {
      (void)MsgPrintf(&job->reply, "Put: Field %d, Bad type\r", static_cast<int>(field));
      return 0;
    }
    // The stored value: its type, most significant byte first, then the value.
    std::vector<uint8_t> typed = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
    typed.insert(typed.end(), value.begin(), value.end());
    e = PutDocField(where.object, static_cast<uint16_t>(field), 0, static_cast<uint32_t>(typed.size()), 0,
                    kFieldReplace, typed.data())
            .code();
  }
  if (e != 0) BatchFailureEcho(job, line.c_str(), e);
  return e;
}

// A field's value as PUT reads it back: a text between double quotes with CR and LF as
// escapes, a number, or a date between double quotes.
std::string ValueText(const std::vector<uint8_t>& v, char dateForm, int32_t* type) {
  *type = v.size() >= 2 ? (v[0] << 8) | v[1] : -1;
  char buffer[64] = {};
  if (*type == 0 && v.size() >= 3) {
    std::string text;
    for (size_t i = 3; i < v.size() && i < 3u + v[2]; ++i) {
      const char ch = static_cast<char>(v[i]);
      if (ch == '\r') {
        text += "\\r";
      } else if (ch == '\n') {
        text += "\\n";
      } else if (ch == '\\') {
        text += "\\\\";
      } else {
        text += ch;
      }
    }
    return "\"" + text + "\"";
  }
  if ((*type == 6 || *type == 7) && v.size() >= 4) {
    std::snprintf(buffer, sizeof buffer, "%hd", static_cast<short>((v[2] << 8) | v[3]));
    return buffer;
  }
  if (*type == 14 && v.size() >= 6) {
    const uint32_t n = (uint32_t{v[2]} << 24) | (uint32_t{v[3]} << 16) | (uint32_t{v[4]} << 8) | v[5];
    if (dateForm == 'D' || dateForm == 'd') {
      KLDateTimeRec d{};
      KLSecondsToDate(n, &d);
      std::snprintf(buffer, sizeof buffer, "\"%04u/%02u/%02u  %02u:%02u:%02u\"", static_cast<unsigned>(d.year),
                    static_cast<unsigned>(d.month), static_cast<unsigned>(d.day), static_cast<unsigned>(d.hour),
                    static_cast<unsigned>(d.minute), static_cast<unsigned>(d.second));
      return buffer;
    }
    const auto s = static_cast<int32_t>(n);
    if (s >= -32 && s <= -1) {
      std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(s));
    } else {
      std::snprintf(buffer, sizeof buffer, "%lu", static_cast<unsigned long>(n));
    }
    return buffer;
  }
  return "?";
}

int32_t GetCommand(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  const std::string line = c->currentLine;
  BatchMark(kCodeGet, rest);
  // A last word "+D" or "+d" chooses the date form.
  char dateForm = 0;
  {
    std::string all(rest);
    const size_t end = all.find_last_not_of(" \t");
    const size_t start = end == std::string::npos ? std::string::npos : all.find_last_of(" \t", end);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    if (end != std::string::npos && end == from + 1 && all[from] == '+' && (all[end] == 'D' || all[end] == 'd')) {
      dateForm = all[end];
      rest[from] = rest[end] = ' ';
    }
  }
  Designated where;
  int32_t e = OpenDesignator(c, &rest, 10, &where, nullptr);
  if (e == 0) e = FieldObject(&where);
  while (e == 0 && BatchHasMoreWords(rest)) {
    const int32_t field = BatchReadNumber(c, &rest, 0, -32767, 32767);
    if (field == 9) {
      if ((e = LoadForms(where.object)) != 0) break;
      unsigned char subject[64] = {};
      OFRDocHeader(*where.object->ofr).GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
      (void)MsgPrintf(&job->reply, "%d %#s ", static_cast<int>(field), subject);
      continue;
    }
    std::vector<uint8_t> value;
    const int32_t r = ReadField(where.object, static_cast<uint16_t>(field), &value);
    if (r == kSrvErrNotFound) continue;
    if (r != 0) {
      e = r;
      break;
    }
    int32_t type = 0;
    const std::string text = ValueText(value, dateForm, &type);
    (void)MsgPrintf(&job->reply, "%d %d %s ", static_cast<int>(field), static_cast<int>(type), text.c_str());
  }
  (void)MsgPrintf(&job->reply, "%s", "\r");
  if (e != 0) BatchFailureEcho(job, line.c_str(), e);
  return e;
}

// ---- DIR ----

const char* DirTypeWord(uint16_t type) {
  switch (type) {
    case kObjFolder: return "FOLDER ";
    case kObjText:
    case kObjQVF: return "QVF ";
    case kObjFormDoc: return "FORMDOC ";
    case kObjDocument: return "DOCUMENT ";
    case kObjPermS: return "PERMS ";
    case kObjTempS: return "TEMPS ";
    default: return "UNKNOWN ";
  }
}

int32_t Dir(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  const std::string line = c->currentLine;
  std::string pathText;
  {
    // The path text of the lines: the designator's first word, read again.
    std::vector<char> copy(rest, rest + std::strlen(rest) + 1);
    char* cursor = copy.data();
    pathText = std::string(CLINextWord(&cursor)).substr(0, 255);
  }
  Designated where;
  int32_t e = OpenDesignator(c, &rest, 10, &where, nullptr);
  const int32_t mode = BatchReadChoice(c, &rest, 0, "NEW FILL PEEK POKE PUT PROPERTIES GET GETINFO RENAME");
  const std::string argument = mode == 0 || mode == 4 || mode == 5 || mode == 8 ? BatchReadWord(c, &rest, 50) : "";
  if (e != 0) {
    BatchFailureEcho(job, line.c_str(), e);
    return e;
  }
  unsigned char pathWord[256] = {};
  Put(pathWord, pathText, 255);
  (void)MsgPrintf(&job->reply, "%s", "\r");
  (void)MsgPrintf(&job->reply, "//\tDirectory listing for '%s'", pathText.c_str());
  (void)MsgPrintf(&job->reply, "%s", "\r");
  OCB* container = where.object;
  const int32_t count = ItemCount(container);
  for (int32_t i = 0; i < count; ++i) {
    ItemRec item;
    if ((e = ReadItemAt(container, i, &item).code()) != 0) break;
    if ((item.flags() & kItemDeleted) != 0) continue;
    unsigned char name[64] = {};
    unsigned char second[64] = {};
    item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
    item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, second);
    // Every word of a line is quoted so that it reads back as it is; a name no word can hold
    // is left out with a note.
    unsigned char joined[300] = {};
    Put(joined, pathText + ":" + P(name), 255);
    std::string pathQuoted, nameQuoted, secondQuoted, target;
    if (!BatchQuoteWord(pathWord, &pathQuoted) || !BatchQuoteWord(name, &nameQuoted) ||
        !BatchQuoteWord(second, &secondQuoted) || !BatchQuoteWord(joined, &target)) {
      (void)MsgPrintf(&job->reply, "\r//\titem %d left out: its name holds both quotes or a line end", static_cast<int>(i));
      continue;
    }
    if (mode == 0) {
      std::string text = "\rNEW " + pathQuoted + " " + nameQuoted + " " + secondQuoted + " " + DirTypeWord(item.type());
      char numbers[64] = {};
      std::snprintf(numbers, sizeof numbers, "%d %d %d", static_cast<int>(item.I16(ItemRec::kIconId)),
                    static_cast<int>(item.I16(ItemRec::kIconPos + 2)), static_cast<int>(item.I16(ItemRec::kIconPos)));
      text += numbers;
      if (!argument.empty()) text += " " + argument;
      (void)MsgPrintf(&job->reply, "%s", text.c_str());
    } else if (mode == 4) {
      (void)MsgPrintf(&job->reply, "\rPUT PATH %s %s ", target.c_str(), argument.c_str());
    }
  }
  (void)MsgPrintf(&job->reply, "%s", "\r");
  if (e != 0) BatchFailureEcho(job, line.c_str(), e);
  return e;
}

}  // namespace

void RegisterBatchObjectCommands(CLIContext* c) {
  struct Row {
    const char* name;
    CLIHandler handler;
  };
  static const Row kRows[] = {
      {"PATHCHAR", &PathChar}, {"NEW", &New}, {"REMOVE", &Remove}, {"PUT", &PutCommand}, {"GET", &GetCommand},
      {"DIR", &Dir},
  };
  for (const Row& r : kRows) (void)CLIAddCommand(c, r.name, r.handler, "", kCLIKindBatch);
}
