// Part records between deskserver and its database extensions. The input is a run of part
// records {u16 part id, i32 length, u16 last-piece flag, u32 index, u16 data size, data}:
//   - each is what an extension answers to a fetch (selector 13) into a buffer of 232, 512 or
//     522 bytes: a part the server takes lies inside the buffer (a head piece only gives its
//     wire type);
//   - each goes to the built-in search (selector 4) and to the monitor's gateway data, its
//     view and its server monitor as a part sent to them; the search's path texts and fields
//     and the view's pieces are then fetched;
//   - each value turns to the extensions' order and back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/dbext/dbdoc.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbmonitor.h"
#include "server/dbext/dbsearch.h"
#include "server/dbext/dbtrans.h"
#include "server/store/sessions/sessionrec.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Record {
  uint16_t id = 0;
  int32_t length = 0;
  uint16_t last = 0;
  uint32_t index = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

std::vector<Record> Records(const uint8_t* p, size_t n) {
  std::vector<Record> out;
  size_t at = 0;
  while (n - at >= 14 && out.size() < 64) {
    Record r;
    std::memcpy(&r.id, p + at, 2);
    std::memcpy(&r.length, p + at + 2, 4);
    std::memcpy(&r.last, p + at + 6, 2);
    std::memcpy(&r.index, p + at + 8, 4);
    uint16_t size = 0;
    std::memcpy(&size, p + at + 12, 2);
    at += 14;
    r.size = size < n - at ? size : n - at;
    r.data = p + at;
    at += r.size;
    out.push_back(r);
  }
  return out;
}

// The extension whose fetch answers the current record.
const Record* gAnswer = nullptr;
void FakeEntry(DBParamBlock* b) {
  b->rc = 0;
  if (b->selector != kDBFetchPart || gAnswer == nullptr) return;
  auto* p = reinterpret_cast<DBPartBlock*>(b);
  const size_t room = p->length > 0 ? static_cast<size_t>(p->length) : 0;
  if (p->data != nullptr) std::memcpy(p->data, gAnswer->data, gAnswer->size < room ? gAnswer->size : room);
  p->partId = gAnswer->id;
  p->length = gAnswer->length;
  p->last = gAnswer->last;
  p->index = gAnswer->index;
}

bool AnyPacked(uint16_t) { return true; }

DBExtensionRecord* Setup() {
  static DBExtensionRecord* table = [] {
    SetBuiltinSearchEntry(&SearchEntry);
    SetBuiltinMonitorEntry(&MonitorEntry);
    ResetMonitors(0);
    (void)LoadDbExtensions("/nonexistent/DBEXT");
    return DbExtensionAt(0);
  }();
  return table;
}

void Send(DBExtensionRecord* ext, uint32_t t, const Record& r) {
  (void)DbSendPart(ext, t, r.id, r.data, static_cast<int32_t>(r.size), r.last != 0, r.index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (Setup() == nullptr) return 0;
  const std::vector<Record> records = Records(data, size);

  DBExtensionRecord fake;
  fake.entry = &FakeEntry;
  static const uint32_t kSizes[] = {232, 512, 522};
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    gAnswer = &r;
    const uint32_t room = kSizes[i % 3];
    DBFetchedPart part;
    const int32_t e = DbFetchPart(&fake, 1, room, &part, (r.index & 1) != 0 ? &AnyPacked : nullptr);
    if (e == 0 && part.partId != kDBPartNone) {
      Check(part.bytes.size() <= room);
      if ((r.index & 1) == 0 || r.last != 0) Check(part.bytes.size() == static_cast<size_t>(r.length));
    }
    gAnswer = nullptr;
    const std::vector<uint8_t> host = ValueToHost(r.data, r.size);
    Check(ValueToWire(host.data(), host.size()) == std::vector<uint8_t>(r.data, r.data + r.size));
  }

  // The search takes them as form fields, then answers its first parts and path texts.
  DBExtensionRecord* search = DbExtensionAt(0);
  uint32_t t = 0;
  if (DbBeginTransaction(search, 8000, 0, &t) == 0) {
    for (const Record& r : records)
      if (r.id != 812) Send(search, t, r);
    uint32_t state = 0, moved = 0;
    (void)DbTransactionState(search, t, &state, &moved);
    DBFetchedPart part;
    (void)DbFetchPart(search, t, kSearchHitSize, &part);
    for (const Record& r : records) {
      DBPathBlock path{};
      path.head.transaction = t;
      path.head.selector = kDBItemPath;
      path.itemKey = r.index;
      CallDbExtension(search, &path.head);
      Check(path.text[0] <= kSearchPathTextMax);
      std::vector<uint8_t> buffer(r.size);
      DBExtraBlock extra{};
      extra.head.transaction = t;
      extra.head.selector = kDBItemExtra;
      extra.itemKey = static_cast<uint16_t>(r.index);
      extra.buffer = buffer.data();
      extra.room = static_cast<uint32_t>(buffer.size());
      CallDbExtension(search, &extra.head);
      Check(extra.written <= buffer.size());
    }
    (void)DbEndTransaction(search, t);
  }

  // The monitor: gateway data posted by a gateway session, a view fetching it in pieces of
  // the records' sizes, and a server monitor taking the parts as commands.
  DBExtensionRecord* monitor = DbExtensionAt(1);
  SessionRec gateway;
  gateway.clientKind = 10;
  CurrentSession = &gateway;
  uint32_t gw = 0, view = 0, server = 0;
  (void)DbBeginTransaction(monitor, kDBKindGateway, 0, &gw);
  CurrentSession = nullptr;
  (void)DbBeginTransaction(monitor, 8900, 0, &view);
  (void)DbBeginTransaction(monitor, 7900, 0, &server);
  for (const Record& r : records) {
    Send(monitor, r.id == 8900 ? view : gw, r);
    Send(monitor, server, r);
    uint32_t state = 0, moved = 0;
    (void)DbTransactionState(monitor, view, &state, &moved);
    if (state == kDBStatePartReady) {
      DBFetchedPart part;
      (void)DbFetchPart(monitor, view, static_cast<uint32_t>(r.size % 600), &part);
    }
  }
  for (uint32_t handle : {gw, view, server}) (void)DbEndTransaction(monitor, handle);
  return 0;
}
