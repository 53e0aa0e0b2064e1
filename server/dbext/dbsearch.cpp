/*
 * Searches a folder and, if asked, its subfolders for matching items, and reports them one part at
 * a time. SearchEntry dispatches the host's calls by selector to the Context of the transaction,
 * held in a server-wide table. Parts sent in fill the criteria and the end of input starts the
 * clock. After that state calls and fetches take turns: Advance does a small step of work,
 * GivePart hands over the result and moves the state on. Subfolders are entered depth first
 * through an explicit stack, and a path table remembers where hits were found.
 */
#include "server/dbext/dbsearch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"
#include "server/dbext/dbext.h"
#include "server/directory/odcollate.h"
#include "server/log/statslog.h"
#include "server/service/itemmatch.h"
#include "server/service/itemscan.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint16_t kSearchVersion = 2300;
constexpr int32_t kNoContext = 7005;
constexpr int32_t kNoMorePart = 7006;
constexpr int16_t kSearchEvent = 35;
constexpr uint32_t kSecondsADay = 86400;
constexpr uint16_t kFolderPathField = 8018;
constexpr uint16_t kFolderPathFieldOld = 1003;
constexpr int32_t kFolderPathClientVersion = 5501;
constexpr uint32_t kOptionSubject = 0x02;
constexpr uint16_t kItemHidden = 0x0001;
constexpr uint16_t kItemPurged = 0x0010;
constexpr uint32_t kTypeSearchable = 0x20;
constexpr uint32_t kListRights = 0x600;
constexpr uint32_t kOrderRights = 0x40;
constexpr uint16_t kDirFlagReverse = 0x0800;

// A search goes from kNew through kOpenNext and kOpened to kScanning, visits kHitSent for each hit
// handed out, and returns to kOpenNext for a subfolder. The order of the values matters: EndSearch
// takes kFinished and above as ended.
enum State : uint32_t { kNew = 0, kOpenNext, kOpened, kScanning, kHitSent, kFinished, kDone };

// A folder kept open while one of its subfolders is searched, with the place to resume at.
struct Level {
  OCB* folder = nullptr;
  int32_t count = 0;
  int32_t index = 0;
  bool reverse = false;
  uint16_t pathId = 0;
  unsigned char name[32] = {};  // the folder entered from this one
};

// An entry's id is its index plus 1, so a parent of 0 marks the outermost folder.
struct PathEntry {
  unsigned char name[32] = {};
  uint16_t parent = 0;
};

// One search, from the beginning to the end of its transaction. It owns its open folders: current
// and those in stack[0] to stack[depth - 1], with no folder in both places.
struct Context {
  uint32_t state = kNew;
  bool haveFolder = false;
  ObjectId toOpen{};
  uint16_t toOpenWord = 0;
  Level stack[kSearchDepthMax];
  int depth = 0;
  OCB* current = nullptr;
  int32_t count = 0;
  int32_t index = 0;
  bool reverse = false;
  uint16_t pathId = 0;
  unsigned char text[256] = {};  // as the part gave it, then folded
  uint32_t options = kOptionSubject;
  KLSeconds ageLimit = 0;
  unsigned char startName[32] = {};
  PathEntry paths[kSearchPathMax];
  int pathCount = 0;
  KLSeconds start = 0;
  uint32_t duration = 0;
  uint32_t hits = 0;
  unsigned char snippet[kMatchSnippetMax + 1] = {};
  // The last hit, kept between the state call that finds it and the fetch that hands it out.
  ItemRec item;
  uint32_t itemRights = 0;
  ItemRun run;  // the current folder's records, read a run at a time
};

// The extensions' running searches: one per server, reached through ServerSearchContexts()
// as the login throttle is.
struct SearchContextTable {
  std::unique_ptr<Context> slots[kMaxSearches];
};
SearchContextTable& ServerSearchContexts() {
  static SearchContextTable one;
  return one;
}

bool Debug() { return KLGetDebugLevel() > 0; }

KLSeconds Now() {
  KLSeconds now = 0;
  return KLGetDateTime(&now);
}

Session* CurrentUser() { return static_cast<Session*>(CurrentSession); }

void CopyName(unsigned char* to, const unsigned char* from) {
  const size_t n = std::min<size_t>(from[0], 31);
  to[0] = static_cast<unsigned char>(n);
  std::memcpy(to + 1, from + 1, n);
}

// A part's value as the host holds it: the u16 kind, then the value.
int32_t NumberOf(const uint8_t* data, int32_t length) {
  // Too short a part reads as 0. A long needs 6 bytes in all; anything else is read as an unsigned
  // 16-bit value.
  if (length < 4) return 0;
  uint16_t kind = 0;
  std::memcpy(&kind, data, 2);
  if (kind == kWireLong && length >= 6) {
    int32_t v = 0;
    std::memcpy(&v, data + 2, 4);
    return v;
  }
  uint16_t v = 0;
  std::memcpy(&v, data + 2, 2);
  return v;
}

void StorePart(Context* c, uint32_t transaction, const DBPartBlock& p) {
  const auto* data = static_cast<const uint8_t*>(p.data);
  const int32_t length = data != nullptr ? p.length : 0;
  if (Debug()) {
    if (length >= 3 && NumberOf(data, length) == 0 && p.partId >= 1000) {
      KLConsolePrintf("DB [%ld] Part %d (%#s)\n", static_cast<int32_t>(transaction), static_cast<int32_t>(p.partId),
                      data + 2);
    } else {
      KLConsolePrintf("DB [%ld] Part %d (%ld bytes)\n", static_cast<int32_t>(transaction),
                      static_cast<int32_t>(p.partId), length);
    }
  }
  // The lowest bit of the byte after the kind turns the option on or off; a part under 4 bytes
  // leaves it alone. Part 1208 with value 0 thus switches off the subject search, which is on by
  // default.
  auto option = [&](uint32_t bit) {
    if (length < 4) return;
    if ((data[2] & 1) != 0) c->options |= bit;
    else c->options &= ~bit;
  };
  switch (p.partId) {
    case 812:
      // The first usable folder counts; a later part 812 is ignored.
      if (!c->haveFolder && length >= 42) {
        std::memcpy(&c->toOpen, data, sizeof(ObjectId));
        std::memcpy(&c->toOpenWord, data + sizeof(ObjectId), 2);
        c->haveFolder = true;
      }
      break;
    case 813:
      if (length >= 1) {
        unsigned char name[32] = {};
        // The length byte is held to what the part really carries and to the 31 characters a name
        // can take.
        name[0] = static_cast<unsigned char>(std::min<int32_t>({data[0], length - 1, 31}));
        std::memcpy(name + 1, data + 1, name[0]);
        CopyName(c->startName, name);
      }
      break;
    case 1202:
      if (length >= 3) {
        const size_t n = std::min<size_t>({data[2], static_cast<size_t>(length - 3), 255});
        c->text[0] = static_cast<unsigned char>(n);
        std::memcpy(c->text + 1, data + 3, n);
      }
      break;
    case 1204: option(0x01); break;
    case 1205: option(0x04); break;
    case 1206: option(0x08); break;
    case 1207: option(0x20); break;
    case 1208: option(0x02); break;
    case 1209: option(0x40); break;
    case 1210: option(0x80); break;
    case 1211: {
      const uint32_t days = static_cast<uint32_t>(NumberOf(data, length));
      const KLSeconds now = Now();
      // Compared in 64 bits because 50000 days times 86400 is 4320000000, which would wrap in 32.
      // A count of 0, or one reaching back past the clock's zero, sets no limit; 7 days sets it
      // 604800 seconds before now.
      if (days != 0 && static_cast<uint64_t>(now) > static_cast<uint64_t>(days) * kSecondsADay) {
        c->ageLimit = now - days * kSecondsADay;
        c->options |= kSearchAgeLimit;
      }
      break;
    }
    default:
      break;
  }
}

void CloseFolder(OCB** folder) {
  if (*folder != nullptr) (void)ObjClose(*folder, kCloseFromNoList);
  *folder = nullptr;
}

void CloseAll(Context* c) {
  CloseFolder(&c->current);
  for (int i = 0; i < c->depth; ++i) CloseFolder(&c->stack[i].folder);
  c->depth = 0;
}

// The path table entry of the current folder, entering the stacked folders first.
uint16_t PathId(Context* c) {
  uint16_t parent = 0;
  // Going from the start folder down gives each parent its id before its child. For a first hit in
  // Mail under Desk, Desk becomes entry 1 with parent 0, Mail becomes entry 2 with parent 1, and 2
  // is returned. Folders with no hit in or below them take no entry.
  for (int level = 0; level <= c->depth; ++level) {
    uint16_t& id = level < c->depth ? c->stack[level].pathId : c->pathId;
    if (id == 0) {
      if (c->pathCount >= kSearchPathMax) {
        // A value other than 0 marks the folder as already tried, so a full table is not asked
        // again for it.
        id = 0xFFFF;
      } else {
        PathEntry& e = c->paths[c->pathCount++];
        // A folder's name is kept in the level it was entered from, hence level - 1.
        CopyName(e.name, level == 0 ? c->startName : c->stack[level - 1].name);
        e.parent = parent;
        id = static_cast<uint16_t>(c->pathCount);
      }
    }
    parent = id;
  }
  return c->pathId;
}

// The names from the outermost folder to `id`, at most kSearchDepthMax + 1 of them.
int PathChain(const Context& c, uint32_t id, const unsigned char* names[]) {
  int n = 0;
  const unsigned char* reversed[kSearchPathMax];
  // Entries point upwards, so the names come innermost first and are turned round below. An id of
  // 0 or beyond the table gives no names.
  for (int guard = 0; id >= 1 && id <= static_cast<uint32_t>(c.pathCount) && guard < kSearchPathMax; ++guard) {
    const PathEntry& e = c.paths[id - 1];
    reversed[n++] = e.name;
    // Parents are always entered before their children; anything else ends the walk.
    if (e.parent >= id) break;
    id = e.parent;
  }
  for (int i = 0; i < n; ++i) names[i] = reversed[n - 1 - i];
  return n;
}

// The folder is exhausted: back to the one it was entered from, or the search ends.
void FolderDone(Context* c) {
  CloseFolder(&c->current);
  if (c->depth == 0) {
    c->state = kFinished;
    // Fixed here, so that the time until the client ends the transaction is not counted.
    c->duration = Now() - c->start;
    return;
  }
  // The saved index already points past the subfolder just finished, and the saved pathId may have
  // been filled in while that subfolder was searched. Restoring both avoids a second visit and a
  // second path entry.
  Level& top = c->stack[--c->depth];
  c->current = top.folder;
  c->run = ItemRun();
  c->count = top.count;
  c->index = top.index;
  c->reverse = top.reverse;
  c->pathId = top.pathId;
  top = Level{};
  c->state = kOpened;
}

// State 1: the next folder opened, or the branch ended. The access check's error is answered.
KLErr OpenNext(Context* c, uint32_t* state) {
  Session* s = CurrentUser();
  OCB* parent = c->depth > 0 ? c->stack[c->depth - 1].folder : nullptr;
  OCB* b = nullptr;
  int32_t answer = 0;
  if (ObjOpen(c->toOpen, &b, kAccessReadWrite, false, 0) == 0) {
    b->session = s;
    b->dirWord = c->toOpenWord;
    answer = GetObjRights(parent, b, IsSessionUserDir(c->toOpen.volume, static_cast<uint32_t>(c->toOpen.dirId)));
    // Both bits of kListRights are required. A folder that fails here is closed and treated as
    // exhausted, so the search goes on with its parent. A failed ObjOpen is not reported, while an
    // error from the rights check is returned.
    if (answer != 0 || (b->rights & kListRights) != kListRights || b->ofr == nullptr) CloseFolder(&b);
  }
  c->current = b;
  c->run = ItemRun();
  c->index = 0;
  c->count = 0;
  c->pathId = 0;
  *state = kDBStatePartReady;
  if (b == nullptr) {
    FolderDone(c);
    return answer;
  }
  const DirHeader h = OFRDirHeader(*b->ofr);
  // The count is taken once, at opening; records added beyond it during the scan are not visited.
  c->count = static_cast<int32_t>(h.records());
  // The folder's saved view order where the user may keep one; else a conference in the
  // order the user prefers for conferences, anything else forward.
  if ((b->rights & kOrderRights) != 0)
    c->reverse = (h.U16(DirHeader::kDirFlags) & kDirFlagReverse) != 0;
  else
    c->reverse = b->type == kObjConference && s != nullptr && PrefersConferencesReversed(*s);
  c->state = kOpened;
  return answer;
}

// State 3: one item examined.
void ScanOne(Context* c, uint32_t* state) {
  *state = kDBStateNothing;
  // One item is examined per call, so the host gets control back between the items of a long
  // folder.
  if (DbCallbacks().giveUpCPU != nullptr) DbCallbacks().giveUpCPU();
  if (c->current == nullptr || c->index >= c->count) {
    // A part is ready either way: the parent's name is sent again, or after the outermost folder
    // the closing empty part.
    FolderDone(c);
    *state = kDBStatePartReady;
    return;
  }
  // In reverse, a folder of 5 records is read as 4, 3, 2, 1, 0.
  const int32_t n = c->reverse ? c->count - c->index - 1 : c->index;
  // Advanced before any of the returns below, so that a skipped item, a hit or an entered
  // subfolder is not met again.
  ++c->index;
  ItemRec item;
  if (c->run.Get(c->current, n, !c->reverse, &item) != 0 || UserItemCheck(c->current, item) ||
      (item.flags() & (kItemPurged | kItemHidden)) != 0) {
    if (c->index >= c->count) {
      FolderDone(c);
      *state = kDBStatePartReady;
    }
    return;
  }
  const uint32_t tf = TypeFlags(item.type());
  // A searchable type is matched and never entered, even if it is a container as well.
  if ((tf & kTypeSearchable) != 0) {
    const bool tooOld = (c->options & kSearchAgeLimit) != 0 && item.U32(ItemRec::kModified) < c->ageLimit;
    c->snippet[0] = 0;
    const std::string_view text(reinterpret_cast<const char*>(c->text + 1), c->text[0]);
    if (!tooOld && MatchItemText(CurrentUser(), item, text, c->options, c->snippet) == kMatchHit) {
      c->item = item;
      // Adjusted on a copy, since the folder's own rights are the starting point for each later
      // item.
      uint32_t rights = c->current->rights;
      uint16_t ocbFlags = 0;
      AdjustRights(CurrentUser() != nullptr && CurrentUser()->privilegedUser != 0 ? 1 : 0, item.type(), item.flags(),
                   &rights, &ocbFlags);
      c->itemRights = rights;
      *state = kDBStatePartReady;
      // Returns without testing for the end of the folder, because GivePart still needs current
      // and its path for this hit. The next state call notices the end.
      return;
    }
  } else if ((tf & tfContainer) != 0 && (c->options & kSearchHierarchical) != 0 && c->depth < kSearchDepthMax) {
    // Sets the folder aside with its index already past this item. At kSearchDepthMax levels
    // further containers are passed over.
    Level& top = c->stack[c->depth++];
    top.folder = c->current;
    top.count = c->count;
    top.index = c->index;
    top.reverse = c->reverse;
    top.pathId = c->pathId;
    unsigned char name[ItemRec::kNameField] = {};
    item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
    CopyName(top.name, name);
    // The stack owns the folder from here; left in current as well, it would be closed twice by
    // CloseAll.
    c->current = nullptr;
    ObjSpecToObjectId(item.location(), item.type(), &c->toOpen);
    c->toOpenWord = ItemDirWord(item);
    // The answer stays "nothing", and the next state call opens the subfolder.
    c->state = kOpenNext;
    return;
  }
  if (c->index >= c->count) {
    FolderDone(c);
    *state = kDBStatePartReady;
  }
}

KLErr Advance(Context* c, DBStateBlock* b) {
  switch (c->state) {
    case kNew:
    case kHitSent:
      b->state = kDBStatePartReady;
      return 0;
    case kOpenNext:
      return OpenNext(c, &b->state);
    case kScanning:
      // The host must fetch a hit before it asks for the state again, as this call goes on to the
      // next item.
      ScanOne(c, &b->state);
      return 0;
    case kOpened:
      b->state = kDBStatePartReady;
      return 0;
    default:
      // The closing part of kFinished needs no mention here: the step that exhausted the last
      // folder already reported it as ready.
      b->state = kDBStateFinished;
      return 0;
  }
}

// A text part: u16 0 and the length-prefixed text, length + 3 bytes.
void TextPart(DBPartBlock* p, uint16_t id, const unsigned char* text, uint32_t cut) {
  const uint32_t n = std::min<uint32_t>(text[0], cut);
  const uint32_t need = n + 3;
  p->partId = id;
  // A missing or too small buffer gets the part's id with length 0, not a shortened text. A text
  // of 5 characters needs 8 bytes.
  if (p->data == nullptr || p->length < static_cast<int32_t>(need)) {
    p->length = 0;
    p->last = 1;
    return;
  }
  auto* out = static_cast<uint8_t*>(p->data);
  out[0] = out[1] = 0;
  out[2] = static_cast<uint8_t>(n);
  std::memcpy(out + 3, text + 1, n);
  p->length = static_cast<int32_t>(need);
  p->last = 1;
}

KLErr GivePart(Context* c, DBPartBlock* p) {
  p->index = 0;
  p->last = 1;
  switch (c->state) {
    case kNew: {
      // The text goes back as the client sent it, so this must precede the fold, which changes it
      // in place for matching.
      TextPart(p, 8000, c->text, kSearchTextMax);
      ODFoldName(gItemCodePage, c->text);
      // Zero-terminated after its characters.
      if (c->text[0] < 255) c->text[1 + c->text[0]] = 0;
      c->state = kOpenNext;
      if (!c->haveFolder) c->state = kFinished;
      return 0;
    }
    case kOpened: {
      const unsigned char* name = c->depth == 0 ? c->startName : c->stack[c->depth - 1].name;
      if (Debug()) KLConsolePrintf("Searching: %#s\n", name);
      TextPart(p, 1900, name, kSearchTextMax);
      c->state = kScanning;
      return 0;
    }
    case kScanning: {
      p->partId = kDBPartItemRecord;
      // The state stays kScanning, so a fetch with a larger buffer before the next state call
      // still gets this hit.
      if (p->data == nullptr || p->length < static_cast<int32_t>(kSearchHitSize)) {
        p->length = 0;
        return 0;
      }
      auto* out = static_cast<uint8_t*>(p->data);
      ItemRec item = c->item;
      // The snippet replaces the subject only in the copy that is sent.
      if (c->snippet[0] != 0) item.SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, c->snippet);
      std::memcpy(out, item.bytes(), ItemRec::kSize);
      const uint32_t pathId = PathId(c);
      const uint16_t type = c->current != nullptr ? static_cast<uint16_t>(c->current->type) : 0;
      // Rights go at offset 512, the path id at 516 and the type of the containing folder at 520.
      // The path id is the key by which PathText and PathFields later find the hit's folder names.
      std::memcpy(out + 512, &c->itemRights, 4);
      std::memcpy(out + 516, &pathId, 4);
      std::memcpy(out + 520, &type, 2);
      p->length = static_cast<int32_t>(kSearchHitSize);
      ++c->hits;
      c->state = kHitSent;
      return 0;
    }
    case kHitSent:
      // Each hit is followed by an empty part 24 before the scan resumes.
      p->partId = 24;
      p->length = 0;
      c->state = kScanning;
      return 0;
    case kFinished: {
      const unsigned char empty[1] = {0};
      TextPart(p, 1900, empty, 0);
      c->state = kDone;
      return 0;
    }
    case kDone:
      return kNoMorePart;
    default:
      p->partId = kDBPartNone;
      return 0;
  }
}

void EndSearch(Context* c, uint32_t transaction) {
  if (StatsEventOn(kSearchEvent)) {
    // A search ended early has no duration yet, so the time up to now is logged.
    const uint32_t seconds = c->state >= kFinished ? c->duration : Now() - c->start;
    const uint32_t o = c->options;
    unsigned char text[256] = {};
    std::memcpy(text, c->text, sizeof text);
    SetActivityStatus(kSearchEvent, "");
    StatsLog(kSearchEvent, "%#s,%s,%s%s%s%s%s%s%s,%ld,%ld", c->startName,
             std::string(reinterpret_cast<const char*>(text + 1), text[0]).c_str(),
             (o & 0x01) != 0 ? "Hierarchical " : "", (o & 0x02) != 0 ? "Subject " : "",
             (o & 0x04) != 0 ? "Content " : "", (o & 0x08) != 0 ? "AttachNames " : "",
             (o & 0x10) != 0 ? "Attachments " : "", (o & 0x20) != 0 ? "FromName " : "",
             (o & 0x40) != 0 ? "ToCopyNames " : "", static_cast<int32_t>(c->hits), static_cast<int32_t>(seconds));
  }
  CloseAll(c);
  if (Debug()) KLConsolePrintf("End trans %ld\n", static_cast<int32_t>(transaction));
}

Context* ContextOf(uint32_t transaction) {
  // A transaction number is the slot's index plus 1, so 0 is not valid.
  if (transaction < 1 || transaction > kMaxSearches) return nullptr;
  return ServerSearchContexts().slots[transaction - 1].get();
}

// Selector 16: the folder names joined by colons, outermost first, at most 200 characters.
void PathText(const Context& c, DBPathBlock* b) {
  const unsigned char* names[kSearchPathMax];
  const int n = PathChain(c, b->itemKey, names);
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ':';
    text.append(reinterpret_cast<const char*>(names[i] + 1), names[i][0]);
  }
  text.resize(std::min<size_t>(text.size(), kSearchPathTextMax));
  b->text[0] = static_cast<unsigned char>(text.size());
  std::memcpy(b->text + 1, text.data(), text.size());
}

// Selector 1000: the folder names as tagged text fields into the caller's buffer.
void PathFields(const Context& c, DBExtraBlock* b) {
  const unsigned char* names[kSearchPathMax];
  // A hit at the greatest depth has one name more than the record has places for, and the
  // innermost is left out.
  const int n = std::min(PathChain(c, b->itemKey, names), kSearchDepthMax);
  Session* s = CurrentUser();
  const int16_t field = static_cast<int16_t>(s != nullptr && s->clientVersion < kFolderPathClientVersion
                                                 ? kFolderPathFieldOld
                                                 : kFolderPathField);
  uint8_t record[kSearchDepthMax * 32] = {};
  FieldMapEntry map[kSearchDepthMax + 1] = {};
  for (int i = 0; i < n; ++i) {
    CopyName(record + 32 * i, names[i]);
    // Name i starts at 32 * i, the third at 64, with up to 31 characters after its length byte.
    map[i] = FieldMapEntry{field, 1, static_cast<int16_t>(kWireText), static_cast<int16_t>(32 * i), 31};
  }
  size_t used = 0;
  if (b->buffer != nullptr && b->room != 0)
    (void)PackFormFields(static_cast<uint8_t*>(b->buffer), b->room, record, sizeof record, map, &used);
  b->written = static_cast<uint32_t>(used);
}

}  // namespace

void ResetSearchContexts() {
  for (auto& c : ServerSearchContexts().slots) c.reset();
}

// The selector tells which larger block the caller really passed, so each cast below is valid only
// under its own selector.
void SearchEntry(DBParamBlock* block) {
  SearchContextTable& table = ServerSearchContexts();
  block->rc = 0;
  const uint32_t t = block->transaction;
  switch (block->selector) {
    case kDBInit: {
      ResetSearchContexts();
      block->context = 0;
      reinterpret_cast<DBInitBlock*>(block)->version = kSearchVersion;
      if (Debug()) KLConsolePrintf("DB Init\n");
      return;
    }
    case kDBTerminate:
    case kDBDeclareObject:
      return;
    case kDBBeginTrans: {
      for (int i = 0; i < kMaxSearches; ++i) {
        if (table.slots[i] == nullptr) {
          table.slots[i] = std::make_unique<Context>();
          block->transaction = static_cast<uint32_t>(i + 1);
          if (Debug()) KLConsolePrintf("Start trans %ld\n", static_cast<int32_t>(i + 1));
          return;
        }
      }
      block->rc = kSrvErrResourceLimit;
      return;
    }
    default:
      break;
  }
  Context* c = ContextOf(t);
  const uint16_t sel = block->selector;
  // kDBTransStatus is not listed because its answer uses no context; the selectors listed would
  // otherwise work on a null one.
  const bool needsContext = sel == kDBEndTrans || sel == kDBSendPart || sel == kDBTransState || sel == kDBFetchPart ||
                            sel == kDBEndInput || sel == kDBItemPath || sel == kDBItemExtra;
  if (needsContext && c == nullptr) {
    block->rc = kNoContext;
    return;
  }
  switch (block->selector) {
    case kDBEndTrans:
      // Must come before the slot is freed: it logs from the context and closes the folders it
      // holds.
      EndSearch(c, t);
      table.slots[t - 1].reset();
      return;
    case kDBSendPart:
      StorePart(c, t, *reinterpret_cast<DBPartBlock*>(block));
      return;
    case kDBTransState:
      block->rc = static_cast<uint16_t>(Advance(c, reinterpret_cast<DBStateBlock*>(block)));
      return;
    case kDBFetchPart:
      block->rc = static_cast<uint16_t>(GivePart(c, reinterpret_cast<DBPartBlock*>(block)));
      return;
    case kDBEndInput:
      CloseAll(c);
      c->start = Now();
      // Without a folder there is nothing to search and the next state call answers finished.
      // Otherwise the state is still kNew, and the first part fetched is the search text.
      if (!c->haveFolder) c->state = kDone;
      return;
    case kDBItemPath:
      PathText(*c, reinterpret_cast<DBPathBlock*>(block));
      return;
    case kDBTransStatus: {
      auto* s = reinterpret_cast<DBStatusBlock*>(block);
      // Clears only what follows the common block at the front, which still carries the
      // transaction and the result code.
      std::memset(reinterpret_cast<uint8_t*>(s) + sizeof(DBParamBlock), 0, sizeof *s - sizeof(DBParamBlock));
      s->availability = 1;
      s->kind = 8001;
      return;
    }
    case kDBItemExtra:
      PathFields(*c, reinterpret_cast<DBExtraBlock*>(block));
      return;
    default:
      KLConsolePrintf("Unknown DB selector: %d\n", static_cast<int32_t>(block->selector));
      return;
  }
}
