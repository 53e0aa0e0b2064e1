/*
 * Implements the built-in monitor extension: MonitorEntry takes a request block, finds the object
 * whose handle is the transaction id and passes the request on. A gateway's data object stores the
 * status chunks its gateway sends; a view reads them through a shared slot and leaves commands
 * there for the gateway to fetch. The server monitor gathers the server's figures into four pages
 * and hands them out one per fetch, then waits on its timer. A caller begins a transaction, polls
 * the state, fetches while a part is ready, and ends it. The objects share one State for slots,
 * reset times, load and the refresh flag.
 */
#include "server/dbext/dbmonitor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "runtime/klfile/klfileio.h"
#include "runtime/klsys.h"
#include "runtime/kltimer.h"
#include "server/admin/batch.h"
#include "server/fid/mirror.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/mail/delivery.h"
#include "server/mail/mtaqueue.h"
#include "server/service/login.h"
#include "server/session/formfields.h"
#include "server/session/serverstate.h"
#include "server/session/timers.h"
#include "server/store/format/sysformat.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/postoffice/volchoice.h"
#include "server/store/volumes/voltable.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint16_t kCommandValue = 110;
constexpr uint16_t kPartStatus = 20;
constexpr uint16_t kPartNoData = 8003;
constexpr uint16_t kPartEnd = 8001;
constexpr uint16_t kWireByte = 106;
constexpr uint16_t kWireIgnored = 117;
// Counters are pinned here before they go into a Long field, so a reader taking the field as
// signed never sees a negative number.
constexpr uint32_t kClamp = 0x7FFFFFFF;
constexpr size_t kVolumeListMax = 400;
constexpr uint16_t kShownVolume = kVolFullUse | kVolLimitedUse;
constexpr int16_t kNoVolRef = -32768;

// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
MonitorHooks gHooks;

class CGatewayMonitorData;

// The monitors' state: how many are open, their reset times, the server's load figures, the
// gateway monitors' slots and the next handle: one per server, reached through ServerMonitors()
// as the login throttle is.
struct State {
  // Counts server monitors only; the gateway objects do not touch it.
  int monitorsOpen = 0;
  // Makes the sticky indicators start over at the next snapshot. A new server monitor or command
  // 1301 sets it, and fetching a part from a server monitor clears it.
  bool fullRefresh = false;
  // The first is set by command 1302 and sent as field 1753, the second by command 1304 and sent
  // as field 2250.
  uint32_t resetTime[2] = {};
  ServerLoadFigures load;
  // These pointers do not own: the object table does, and the data object's destructor takes
  // itself out of its slot.
  CGatewayMonitorData* slot[2] = {nullptr, nullptr};  // A: gateway client kinds, B: kind 11
  uint32_t nextHandle = 1;
};
State& ServerMonitors() {
  static State one;
  return one;
}

uint32_t Clamp(uint64_t v) { return v > kClamp ? kClamp : static_cast<uint32_t>(v); }

uint32_t Now() {
  KLSeconds now = 0;
  return KLTaskGetDateTime(&now);
}

// Without a current session the kind is 0, which SlotOfKind maps to no slot.
uint32_t ClientKind() { return CurrentSession != nullptr ? CurrentSession->clientKind : 0; }

// ---- Pages: a record of values and the map PackFormFields packs it by ----

class Page {
 public:
  // Each adder appends the value to rec_ and a row to map_ holding the offset it landed at, so
  // fields are packed in the order of the calls.
  void Short(int16_t id, uint32_t v) {
    const size_t at = Grow(2);
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(rec_.data() + at, &w, 2);
    map_.push_back({id, 2, static_cast<int16_t>(kWireShort), static_cast<int16_t>(at), 0});
  }
  void Long(int16_t id, uint32_t v) {
    const size_t at = Grow(4);
    std::memcpy(rec_.data() + at, &v, 4);
    map_.push_back({id, 3, static_cast<int16_t>(kWireLong), static_cast<int16_t>(at), 0});
  }
  void Text(int16_t id, const std::string& text, size_t maximum) {
    // The length is stored in one byte, so maximum must not exceed 255; longer text is cut without
    // notice.
    const size_t n = std::min(text.size(), maximum);
    const size_t at = Grow(1 + n);
    rec_[at] = static_cast<uint8_t>(n);
    std::memcpy(rec_.data() + at + 1, text.data(), n);
    map_.push_back({id, 1, static_cast<int16_t>(kWireText), static_cast<int16_t>(at), static_cast<int16_t>(maximum)});
  }
  // A counted run of bytes (a u16 count, then the bytes).
  void Counted(int16_t id, const uint8_t* bytes, size_t n) {
    const size_t at = Grow(2 + n);
    const uint16_t count = static_cast<uint16_t>(n);
    std::memcpy(rec_.data() + at, &count, 2);
    if (n != 0) std::memcpy(rec_.data() + at + 2, bytes, n);
    map_.push_back({id, 7, static_cast<int16_t>(kWireCounted), static_cast<int16_t>(at), 0});
  }
  // A (value, unit) pair of ScaleSize.
  void Scaled(int16_t valueId, int16_t unitId, uint32_t v, bool wide, uint16_t unitOffset = 0) {
    uint32_t value = 0;
    uint16_t unit = 0;
    // With wide false, 2048000 bytes goes out as value 2000 and unit 1. unitOffset serves a caller
    // whose v is already in a larger unit than bytes.
    ScaleSize(v, wide, &value, &unit);
    if (wide) Long(valueId, value);
    else Short(valueId, value);
    Short(unitId, static_cast<uint16_t>(unit + unitOffset));
  }
  size_t Pack(uint8_t* out, size_t room) const {
    // The closing row of zeros goes on a copy, so packing leaves the page unchanged and it can be
    // packed again.
    std::vector<FieldMapEntry> map = map_;
    map.push_back({0, 0, 0, 0, 0});
    size_t used = 0;
    return PackFormFields(out, room, rec_.data(), rec_.size(), map.data(), &used);
  }
  bool empty() const { return map_.empty(); }
  void Clear() {
    rec_.clear();
    map_.clear();
  }

 private:
  // Returns an offset rather than a pointer because a later resize may move the bytes.
  size_t Grow(size_t n) {
    const size_t at = rec_.size();
    rec_.resize(at + n);
    return at;
  }
  std::vector<uint8_t> rec_;
  std::vector<FieldMapEntry> map_;
};

// A part of no data.
void EmptyPart(DBPartBlock* p, uint16_t id) {
  p->partId = id;
  p->length = 0;
  p->last = 1;
}

// ---- The objects ----

class CMonitorObject {
 public:
  // The object table deletes through this base, so the destructor must be virtual. A request that
  // a derived class does not override is refused.
  virtual ~CMonitorObject() = default;
  virtual KLErr GetState(DBStateBlock*) { return kSrvErrNotImplemented; }
  virtual KLErr NextPart(DBPartBlock*) { return kSrvErrNotImplemented; }
  virtual KLErr PutPart(DBPartBlock*) { return kSrvErrNotImplemented; }
  virtual KLErr GetStatus(DBStatusBlock*) { return kSrvErrNotImplemented; }
};

void Answer(DBStatusBlock* b, int16_t kind, uint16_t flags) {
  // Offsets 32 to 57 are cleared first.
  std::memset(reinterpret_cast<uint8_t*>(b) + 32, 0, sizeof *b - 32);
  b->availability = 1;
  b->kind = kind;
  b->flags = flags;
}

// A gateway's log request while no gateway code routes them: its text (a length-prefixed
// string, type 0, or a zero-terminated one of the length given, types 100 and 107, cut at 401
// bytes) to the server log (3001) or the statistics log (3002, event 1024), cut at 300
// characters. The configured destination (3000) and the administrators' message (3003) are
// the gateway code's.
void MonitorLogToServer(uint16_t code, const uint8_t* data, uint32_t length) {
  // Fewer than two bytes cannot hold the type.
  if (length < 2) return;
  uint16_t type = 0;
  std::memcpy(&type, data, 2);
  std::string text;
  if (type == 0 && length >= 3) {
    // The count is held to the bytes that arrived: a count of 50 in a 10-byte part takes 7.
    text.assign(reinterpret_cast<const char*>(data + 3), std::min<uint32_t>(data[2], length - 3));
  } else if (type == 100 || type == 107) {
    const auto* t = reinterpret_cast<const char*>(data + 2);
    // The search for the terminator stops at the part's end, so a text without one is still
    // bounded.
    text.assign(t, strnlen(t, std::min<uint32_t>(length - 2, 401)));
  } else {
    return;
  }
  text.resize(std::min<size_t>(text.size(), 300));
  // The text goes in as an argument, so percent signs in it are printed and not read as formats.
  if (code == 3001) LogPrintf("%s", text.c_str());
  if (code == 3002) StatsLog(1024, "%s", text.c_str());
}

class CGatewayMonitorData;

// Slot 0 is shared by kinds 10 and 12 to 19, slot 1 belongs to kind 11, and -1 means the object
// gets no slot.
int SlotOfKind(uint32_t kind) {
  if (kind == 10 || (kind >= 12 && kind <= 19)) return 0;
  if (kind == 11) return 1;
  return -1;
}

class CGatewayMonitorData : public CMonitorObject {
 public:
  CGatewayMonitorData() {
    const int slot = SlotOfKind(ClientKind());
    // The newest object takes the slot. An earlier one stays in the table until its own
    // transaction ends, but views no longer read it.
    if (slot >= 0) ServerMonitors().slot[slot] = this;
  }
  ~CGatewayMonitorData() override {
    // Whichever slot still names this object lets it go: a later object of the slot keeps
    // its place, and no slot is left naming a freed object.
    for (CGatewayMonitorData*& s : ServerMonitors().slot)
      if (s == this) s = nullptr;
    ++update_;
  }
  KLErr PutPart(DBPartBlock* p) override {
    const auto* data = static_cast<const uint8_t*>(p->data);
    // Log requests are handled here and never reach the chunks.
    if (p->partId >= 3000 && p->partId <= 3003) {
      if (data != nullptr && p->length > 0) {
        if (gHooks.monitorLog) gHooks.monitorLog(p->partId, data, static_cast<uint32_t>(p->length));
        else MonitorLogToServer(p->partId, data, static_cast<uint32_t>(p->length));
      }
      return 0;
    }
    if (p->partId != kPartStatus) return 0;
    const uint32_t index = p->index;
    if (index >= count_) {
      // count_ grows only through index 0 or 1, so it never passes 2. An index of 2 or more is
      // logged and dropped, yet the gateway still gets 0.
      if (index > 1 || count_ >= static_cast<uint32_t>(kMonitorChunks)) {
        LogPrintf("Too much monitor data");
        return 0;
      }
      count_ = index + 1;
    }
    // A part without data stores an empty chunk in place of the old one, and a part above the
    // chunk size is cut.
    const size_t n = data != nullptr && p->length > 0 ? std::min<size_t>(static_cast<size_t>(p->length), kMonitorChunkSize) : 0;
    Chunk& c = chunks_[index];
    if (n != 0) std::memcpy(c.bytes, data, n);
    c.length = static_cast<uint16_t>(n & 0x7FFF);
    // Views are told of news only when the last chunk arrives. With two chunks known, chunk 0
    // alone changes nothing for them and chunk 1 announces the pair.
    if (index == count_ - 1) ++update_;
    return 0;
  }
  KLErr GetState(DBStateBlock* b) override {
    b->state = pending_ != 0 ? kDBStatePartReady : kDBStateNothing;
    return 0;
  }
  KLErr NextPart(DBPartBlock* p) override {
    p->partId = pending_;
    p->last = 1;
    p->index = 0;
    // p->length is the buffer's room on entry and the bytes written on return. The part id itself
    // is the command; the data is only the marker value 110.
    if (p->data != nullptr && p->length >= 2) {
      std::memcpy(p->data, &kCommandValue, 2);
      p->length = 2;
    } else {
      p->length = 0;
    }
    // Fetching uses the command up, so GetState goes back to nothing.
    pending_ = 0;
    return 0;
  }
  KLErr GetStatus(DBStatusBlock* b) override {
    Answer(b, kDBKindGateway, kDBAnswerFaceless);
    return 0;
  }

  struct Chunk {
    uint16_t length = 0;
    uint8_t bytes[kMonitorChunkSize] = {};
  };
  const Chunk& chunk(uint32_t n) const { return chunks_[n]; }
  uint32_t count() const { return count_; }
  uint32_t update() const { return update_; }
  // One command is held at a time: a later one replaces one the gateway has not fetched, and 0
  // means none is waiting.
  void Command(uint16_t partId) { pending_ = partId; }

 private:
  Chunk chunks_[kMonitorChunks];
  uint32_t count_ = 0;
  uint32_t update_ = 0;
  uint16_t pending_ = 0;
};

class CGatewayMonitorView : public CMonitorObject {
 public:
  explicit CGatewayMonitorView(int16_t formId) : formId_(formId) {
    // CreateMonitorObject sends each kind it does not know here. Any form but 8900 and 8901 starts
    // in state 2 and reports itself finished at the first poll.
    slot_ = formId == 8900 ? 0 : formId == 8901 ? 1 : -1;
    if (slot_ < 0) state_ = 2;
  }
  KLErr GetState(DBStateBlock* b) override {
    CGatewayMonitorData* d = Data();
    if (state_ == 1) b->state = kDBStatePartReady;
    else if (state_ >= 2) b->state = kDBStateFinished;
    else if (d != nullptr) b->state = seen_ >= d->update() ? kDBStateNothing : kDBStatePartReady;
    else if (seen_ != 0) {
      // The data object has gone since the last set was sent. Clearing seen_ announces this once:
      // the view fetches 8003 and then 8001, and after that reports nothing.
      seen_ = 0;
      b->state = kDBStatePartReady;
    } else {
      b->state = kDBStateNothing;
    }
    return 0;
  }
  KLErr NextPart(DBPartBlock* p) override {
    p->last = 0;
    p->index = 0;
    const size_t room = p->data != nullptr && p->length > 0 ? static_cast<size_t>(p->length) : 0;
    CGatewayMonitorData* d = Data();
    if (state_ == 0 && d != nullptr) {
      // A chunk longer than the buffer goes in two pieces: the buffer's worth, then the rest.
      const auto& c = d->chunk(cursor_);
      const size_t length = c.length & 0x7FFF;
      // A chunk of 500 bytes with room for 300 goes out as 300 with last 0, then 200 with last 1;
      // piece_ carries the position between the calls.
      const size_t n = std::min(room, length - piece_);
      p->partId = kPartStatus;
      if (n != 0) std::memcpy(p->data, c.bytes + piece_, n);
      p->length = static_cast<int32_t>(n);
      piece_ += n;
      // With no room at all n is 0, and the chunk is passed over; returning here would offer the
      // same piece forever.
      if (piece_ < length && n != 0) return 0;
      p->last = 1;
      piece_ = 0;
      if (++cursor_ >= d->count()) {
        // The update count is noted only once all chunks have gone, and the end part follows in
        // state 1.
        seen_ = d->update();
        state_ = 1;
      }
    } else if (state_ == 0) {
      EmptyPart(p, kPartNoData);
      state_ = 1;
    } else if (state_ == 1) {
      EmptyPart(p, kPartEnd);
      // The end part closes the round: the next set starts again at chunk 0.
      state_ = 0;
      cursor_ = 0;
    } else {
      p->partId = kDBPartNone;
      p->length = 0;
    }
    return 0;
  }
  KLErr PutPart(DBPartBlock* p) override {
    CGatewayMonitorData* d = Data();
    uint16_t first = 0;
    if (d == nullptr || p->data == nullptr || p->length < 2) return 0;
    std::memcpy(&first, p->data, 2);
    // A part is a command only when its first word is 110. The part id says which command, and
    // further data is not read. Without a data object in the slot the command is dropped and still
    // answered with 0.
    if (first == kCommandValue) d->Command(p->partId);
    return 0;
  }
  KLErr GetStatus(DBStatusBlock* b) override {
    Answer(b, formId_, 0);
    return 0;
  }

 private:
  // Looked up on each call and never kept, because the data object can be freed or replaced
  // between two requests.
  CGatewayMonitorData* Data() const { return slot_ >= 0 ? ServerMonitors().slot[slot_] : nullptr; }
  int slot_ = -1;
  uint32_t seen_ = 0;
  uint32_t cursor_ = 0;
  size_t piece_ = 0;
  // 0 sends data or the no-data part, 1 owes the end part, and 2 is finished for good.
  uint32_t state_ = 0;
  int16_t formId_ = 0;
};

// ---- The server monitor ----

// The hit share of a statistics word pair over its request count.
uint16_t HitShare(uint32_t a, uint32_t b, uint32_t n) {
  // 65535 stands for no usable share: no requests, or a figure of 2^31 or more. Otherwise 30 and
  // 20 hits in 200 requests give 25; the 64-bit sum keeps the product from overflowing.
  if (a >= 0x80000000u || b >= 0x80000000u || n >= 0x80000000u || n == 0) return 65535;
  return static_cast<uint16_t>((uint64_t{a} + b) * 100 / n);
}

// Four fields of one direction of file traffic: requests, hit share, bytes scaled.
void FileTraffic(Page* page, int16_t first, int16_t share, int16_t value, int16_t unit, uint32_t requests,
                 uint32_t hitA, uint32_t hitB, uint32_t bytes) {
  page->Long(first, Clamp(requests));
  page->Short(share, HitShare(hitA, hitB, requests));
  page->Scaled(value, unit, bytes, false);
}

// Unlike StickyIndicator this keeps no memory: the indicator falls back as soon as the volume
// does.
uint16_t VolumeIndicator(uint32_t percent) {
  return percent >= 95 ? kIndicatorAlarm : percent >= 80 ? kIndicatorWarning : kIndicatorNormal;
}

struct MirrorShown {
  uint16_t percent = 0, indicator = kIndicatorOff, status = 0;
};

MirrorShown Mirror(uint16_t volume) {
  MirrorStatus m{};
  GetMirrorStatus(volume, &m);
  MirrorShown out;
  // A volume without a mirror keeps the defaults: 0 percent, indicator off, status 0.
  if (m.mirrorVolume == 0) return out;
  const uint32_t s = m.state, t = m.subState;
  out.percent = m.percentDone;
  out.indicator = s == 1 ? kIndicatorAlarm : (s >= 2 && s <= 4) ? kIndicatorWarning : s == 5 ? kIndicatorNormal : kIndicatorOff;
  // State 2 is split by its sub-state: 4 gives status 14, and one outside 2 to 6 gives 11.
  out.status = static_cast<uint16_t>(s == 1 ? 1 : s == 2 ? (t >= 2 && t <= 6 ? 10 + t : 11) : s == 3 ? 2 : s == 4 ? 3 : s == 5 ? 4 : 0);
  return out;
}

struct VolumeShown {
  int16_t number = 0;
  uint32_t usedK = 0, sizeK = 0, percent = 0;
  bool fullUse = false;
};

class CServerMonitor : public CMonitorObject {
 public:
  CServerMonitor() {
    // One tick makes the first snapshot due almost at once rather than after a whole interval.
    timer_.Start(1);
    ServerMonitors().fullRefresh = true;
    // The session line is switched on by the first monitor and off by the last, so monitors in
    // between leave it alone.
    if (ServerMonitors().monitorsOpen++ == 0) SetMonitorSessionLine(true);
  }
  ~CServerMonitor() override {
    if (--ServerMonitors().monitorsOpen <= 0) {
      ServerMonitors().monitorsOpen = 0;
      SetMonitorSessionLine(false);
    }
  }
  KLErr GetState(DBStateBlock* b) override {
    // page_ names the part that the next fetch returns: 0 to 3 are the pages and 4 is the end
    // part. Only page 0 waits for the timer.
    switch (page_) {
      case 0: b->state = timer_.Expired() ? kDBStatePartReady : kDBStateNothing; break;
      case 1: case 2: case 4: b->state = kDBStatePartReady; break;
      case 3:
        b->state = kDBStatePartReady;
        // The wait for the next round starts when the last page is announced, so the end part does
        // not delay it.
        timer_.Start(interval_);
        break;
      default: b->state = kDBStateFinished; break;
    }
    return 0;
  }
  KLErr NextPart(DBPartBlock* p) override {
    p->last = 1;
    p->index = 0;
    const size_t room = p->data != nullptr && p->length > 0 ? static_cast<size_t>(p->length) : 0;
    auto pack = [&](const Page& page) {
      p->partId = kPartStatus;
      p->length = static_cast<int32_t>(room != 0 ? page.Pack(static_cast<uint8_t*>(p->data), room) : 0);
    };
    switch (page_) {
      case 0:
        // All four pages are filled at once and pages 1 to 3 are then sent from store, so one
        // round shows one moment.
        Snapshot();
        pack(pages_[0]);
        page_ = 1;
        break;
      case 1: case 2: case 3:
        pack(pages_[page_]);
        ++page_;
        break;
      default:
        EmptyPart(p, kPartEnd);
        page_ = 0;
        break;
    }
    ServerMonitors().fullRefresh = false;
    return 0;
  }
  KLErr PutPart(DBPartBlock* p) override {
    if (p->data == nullptr || p->length < 2) return 0;
    const auto* d = static_cast<const uint8_t*>(p->data);
    uint16_t type = 0;
    std::memcpy(&type, d, 2);
    if (type == kWireIgnored) return 0;
    int32_t value = 0;
    // A value shorter than its type calls for is not read and stays 0. A Short keeps its sign.
    if ((type == kWireShort || type == kWireShort7) && p->length >= 4) {
      int16_t v = 0;
      std::memcpy(&v, d + 2, 2);
      value = v;
    } else if (type == kWireLong && p->length >= 6) {
      std::memcpy(&value, d + 2, 4);
    } else if (type == kWireByte && p->length >= 3) {
      value = d[2];
    }
    switch (p->partId) {
      case 1300:
        // A zero or negative interval leaves the old one and returns without touching the timer. A
        // value of 5 gives 300 ticks.
        if (value < 1) return 0;
        interval_ = static_cast<uint32_t>(value) * 60;
        break;
      case 1301: ServerMonitors().fullRefresh = true; break;
      case 1302:
        KLGetWorkerStatistics(nullptr, 1);
        ServerMonitors().resetTime[0] = Now();
        break;
      case 1303: break;
      case 1304:
        KLTaskGetLoopStats(nullptr, 1);
        (void)SampleServerLoad(&ServerMonitors().load);
        ServerMonitors().resetTime[1] = Now();
        break;
      // Stored unchecked: Volumes drops it at the next snapshot if no such volume is shown.
      case 1523: volume_ = static_cast<int16_t>(value); break;
      default: return 0;
    }
    // Each command accepted above ends here. A round being sent is finished first, since the timer
    // matters only at page 0.
    timer_.Start(1);  // refresh at once
    return 0;
  }
  KLErr GetStatus(DBStatusBlock* b) override {
    Answer(b, 7900, 0);
    return 0;
  }

 private:
  uint16_t Sticky(int16_t field, uint32_t percent) {
    // Each monitor remembers its own indicators by field id. A field asked for the first time
    // starts at 0, which StickyIndicator reads as no earlier state.
    uint16_t& previous = indicators_[field];
    previous = StickyIndicator(percent, previous, ServerMonitors().fullRefresh);
    return previous;
  }
  void Snapshot();
  void Summary(Page* page);
  void Host(Page* page);
  void Transfer(Page* page);
  void Volumes(Page* page);

  CKLTimer timer_;
  uint32_t interval_ = kMonitorIntervalTicks;
  uint32_t page_ = 0;
  int16_t volume_ = 0;  // the second volume chosen (command 1523)
  uint32_t deliveries_ = 0;
  Page pages_[4];
  std::map<int16_t, uint16_t> indicators_;
};

void CServerMonitor::Snapshot() {
  (void)SampleServerLoad(&ServerMonitors().load);
  for (int i = 0; i < 3; ++i) pages_[i].Clear();
  Summary(&pages_[0]);
  Host(&pages_[1]);
  Transfer(&pages_[2]);
  // With an empty volume table page 3 is not cleared, so the monitor sends the volumes of the last
  // snapshot that had any.
  if (ServerVoltab().count() > 0) {
    pages_[3].Clear();
    Volumes(&pages_[3]);
  }
}

void CServerMonitor::Summary(Page* p) {
  State& monitors = ServerMonitors();
  p->Short(1902, kIndicatorNormal);
  p->Short(1904, monitors.slot[0] != nullptr ? kIndicatorNormal : kIndicatorOff);
  p->Short(1908, monitors.slot[1] != nullptr ? kIndicatorNormal : kIndicatorOff);
  std::string errorLine;
  p->Short(1961, gHooks.lastError ? static_cast<uint32_t>(gHooks.lastError(&errorLine)) : 0);
  uint32_t port = 0, pooled = 0;
  (void)CountSessions(&port, &pooled);
  p->Short(1911, pooled);
  const uint16_t pooledShare = ShareOfCapacity(pooled, SessionTable.count);
  p->Short(1912, pooledShare);
  p->Short(1913, Sticky(1913, pooledShare));
  p->Short(1914, port);
  // A negative load counts as 0. Field 1917 may go above 100, while 1918 is cut there.
  const uint32_t load = static_cast<uint32_t>(std::max<int32_t>(monitors.load.percent, 0));
  p->Short(1917, load);
  p->Short(1918, std::min<uint32_t>(load, 100));
  p->Short(1919, Sticky(1919, load));
  const uint32_t us = monitors.load.responseUs;
  // Whole units only, with the unit in field 1921: 2500 microseconds goes out as 2 and unit 1.
  p->Long(1920, us < 1000 ? us : us < 1000000 ? us / 1000 : us / 1000000);
  p->Short(1921, us < 1000 ? 0 : us < 1000000 ? 1 : 2);
  const MTAQueueCounts q = GetMTAQueueCounts();
  p->Short(1923, q.active);
  const uint16_t activeShare = ShareOfCapacity(q.active, q.capacity);
  p->Short(1924, activeShare);
  p->Short(1925, Sticky(1925, activeShare));
  p->Short(1926, q.held + q.delayed);
  uint16_t auditPercent = 0;
  const uint16_t audit = gHooks.audit ? gHooks.audit(&auditPercent) : 0;
  p->Short(1955, audit);
  // The percentage is sent only while the hook reports a nonzero audit value.
  p->Short(1956, audit != 0 ? auditPercent : 0);
  std::string deliveryText;
  p->Short(1952, gHooks.delivery ? gHooks.delivery(&deliveryText) : 0);
  const uint16_t batch = BatchCommandCode();
  p->Short(1958, batch);
  p->Short(1959, batch != 0 ? static_cast<uint32_t>(BatchProgress()) : 0);
  const MonitorSnapshot& m = Monitor();
  p->Long(1815, Clamp(m.logins));
  p->Short(1806, static_cast<uint16_t>(m.status));
  p->Short(1809, static_cast<uint16_t>(m.lastEvent));
  // Bytes become K and are pinned at 65535, since Short would otherwise keep only the low 16 bits.
  p->Short(1817, static_cast<uint32_t>(std::min<uint64_t>(ServerState().sessionMemory / 1024, 0xFFFF)));
  // Two sets of file figures follow: the recent ones fill fields 1715 to 1729 and the worker's
  // totals fill 1733 to 1747.
  KLFileStatistics recent{};
  KLGetFileStatistics(&recent, 0);
  KLWorkerFileStatistics total{};
  KLGetWorkerStatistics(&total, 0);
  p->Long(1706, Clamp(recent.opens));
  p->Long(1704, Clamp(total.openFiles));
  uint32_t buffersK = 0, buffersLimitK = 0;
  if (gHooks.fileBuffers) gHooks.fileBuffers(&buffersK, &buffersLimitK);
  p->Short(1748, buffersK);
  p->Short(1750, buffersLimitK);
  FileTraffic(p, 1715, 1716, 1717, 1720, recent.reads, recent.readsWithoutTransfer, recent.readsAtOnce, recent.bytesRead);
  FileTraffic(p, 1724, 1725, 1726, 1729, recent.writes, recent.zeroWrites, recent.writesAtOnce, recent.bytesWritten);
  const KLFileStatistics& c = total.counters;
  FileTraffic(p, 1733, 1734, 1735, 1738, c.reads, c.readsWithoutTransfer, c.readsAtOnce, c.bytesRead);
  FileTraffic(p, 1742, 1743, 1744, 1747, c.writes, c.zeroWrites, c.writesAtOnce, c.bytesWritten);
  p->Long(1753, monitors.resetTime[0]);
  p->Short(1501, 9403);
  char version[32];
  // The version number is in thousandths: 4123 would print as 4.123.
  std::snprintf(version, sizeof version, "%s%.*f%s%s%s", "", 3, DB_SERVER_VERSION / 1000.0, "", "", "");
  p->Text(1907, version, 31);
}

void CServerMonitor::Host(Page* p) {
  const CKLSysInfo& info = KLSysInfo();
  char system[80] = {}, processor[80] = {};
  info.Describe(system, sizeof system, processor, sizeof processor);
  p->Text(1532, system, 79);
  p->Text(1533, processor, 79);
  p->Short(1541, 0);
  p->Short(1542, 0);
  KLMemoryStatus mem{};
  (void)info.GetMemoryStatus(&mem);
  constexpr uint32_t kMB = 1024 * 1024;
  // Rounded up to whole MB: 1048577 bytes shows as 2. The fixed unit 2 in the next field is the MB
  // unit of ScaleSize.
  p->Short(1503, (mem.total_page_file + kMB - 1) / kMB);
  p->Short(1539, 2);
  p->Scaled(1505, 1508, mem.available_page_file, false);
  p->Short(1504, (mem.total_physical + kMB - 1) / kMB);
  p->Short(1540, 2);
  p->Scaled(1534, 1535, mem.available_physical, false);
  std::string errorLine;
  const int32_t code = gHooks.lastError ? gHooks.lastError(&errorLine) : KLErr(0);
  unsigned char codeText[256] = {};
  if (code != 0) ErrorCodeText(code, codeText);
  // codeText is length-prefixed and starts zeroed, so without an error the field is an empty text.
  p->Text(1962, std::string(reinterpret_cast<const char*>(codeText + 1), codeText[0]), 79);
  p->Text(1963, errorLine, 79);
  const MonitorSnapshot& m = Monitor();
  p->Text(1813, m.lastSession, 79);
  std::string deliveryText;
  // The text is kept only while the hook returns a nonzero value; what it wrote alongside a 0 is
  // thrown away.
  if (gHooks.delivery && gHooks.delivery(&deliveryText) == 0) deliveryText.clear();
  p->Text(1953, deliveryText, 41);
  p->Text(1807, m.user, 23);
}

void CServerMonitor::Transfer(Page* p) {
  const MTAQueueCounts q = GetMTAQueueCounts();
  p->Short(1035, q.active);
  const uint32_t delivered = GetDeliveryStats().recipientDeliveries;
  // Deliveries since this monitor's previous snapshot: totals of 120 and then 150 send 120 and
  // then 30. The first snapshot sends the whole total.
  p->Long(1048, delivered - deliveries_);
  deliveries_ = delivered;
  p->Long(1050, delivered);
  struct Row {
    int16_t count, share, indicator;
    uint32_t items;
  };
  const Row rows[] = {{1016, 1017, 1018, q.perQueue[1]}, {1020, 1024, 1025, q.perQueue[2]},
                      {1027, 1028, 1029, q.perQueue[3]}, {1031, 1032, 1033, q.perQueue[4]},
                      {1038, 1039, 1040, q.held},        {1042, 1043, 1044, q.delayed}};
  for (const Row& r : rows) {
    // All six rows are measured against the same capacity of the whole queue, not one of their
    // own.
    const uint16_t share = ShareOfCapacity(r.items, q.capacity);
    p->Short(r.count, r.items);
    p->Short(r.share, share);
    p->Short(r.indicator, Sticky(r.indicator, share));
  }
  KLTaskLoopStats total{};
  KLTaskGetLoopStats(&total, 0);
  KLTaskStats recent{};
  KLTaskGetStats(&recent, 0);
  p->Long(2238, Clamp(total.longestPass));
  p->Long(2239, Clamp(total.averagePass));
  const uint32_t recentCounters[8] = {recent.passes,     recent.switches,   recent.ioWaits, recent.ioBlocks,
                                      recent.idleCycles, recent.earlyWakes, recent.blocks,  recent.hotRuns};
  // The order of the array sets the field ids: passes is 2210 and hotRuns 2217. The totals follow
  // the same order from 2230, so an entry moved in one array changes what its id means.
  for (int i = 0; i < 8; ++i) p->Long(static_cast<int16_t>(2210 + i), Clamp(recentCounters[i]));
  const uint32_t totalCounters[7] = {total.passes,     total.switches,   total.ioWaits, total.ioBlocks,
                                     total.idleCycles, total.earlyWakes, total.blocks};
  for (int i = 0; i < 7; ++i) p->Long(static_cast<int16_t>(2230 + i), Clamp(totalCounters[i]));
  p->Long(2237, Clamp(total.hotRuns));
  p->Long(2250, ServerMonitors().resetTime[1]);
  p->Text(1810, Monitor().activity, 79);
}

// One volume's five fields: used space scaled (value, unit + 1), size in MB, percent, indicator.
void VolumeFields(Page* p, const int16_t ids[5], const VolumeShown& v) {
  // usedK is already in K, so ScaleSize's units are one step too low: 20480 K becomes 20 with unit
  // 1, and the offset makes it 2, MB.
  p->Scaled(ids[0], ids[1], v.usedK, true, 1);
  p->Long(ids[2], ((v.sizeK + 1023) / 1024) & 0xFFFF);
  p->Short(ids[3], v.percent);
  p->Short(ids[4], VolumeIndicator(v.percent));
}

void CServerMonitor::Volumes(Page* p) {
  Voltab& table = ServerVoltab();
  const int16_t count = table.count();
  // 0 means the second volume is chosen automatically; a number past the table's end falls back to
  // that.
  if (volume_ > count) volume_ = 0;
  VolumeShown system{}, second{};
  bool haveSystem = false, haveSecond = false;
  MirrorShown systemMirror, secondMirror;
  for (int16_t n = 1; n <= count; ++n) {
    const VolEntry& e = table.entries[static_cast<size_t>(n - 1)];
    const bool shown = e.named() && e.volRef() != kNoVolRef && (e.state() & kShownVolume) != 0;
    if (!shown) {
      // The chosen volume is no longer shown, so the choice is forgotten and does not return by
      // itself.
      if (n == volume_) volume_ = 0;
      continue;
    }
    VolumeShown v;
    v.number = n;
    v.sizeK = e.U32(VolEntry::kTotalK);
    const uint32_t freeK = e.U32(VolEntry::kFreeK);
    // Free space above the total would wrap around, so it counts as nothing used.
    v.usedK = v.sizeK >= freeK ? v.sizeK - freeK : 0;
    v.percent = v.sizeK == 0 || freeK == 0 ? 0 : static_cast<uint32_t>(uint64_t{v.usedK} * 100 / v.sizeK);
    v.fullUse = (e.state() & kVolFullUse) != 0;
    // Volume 1 fills the first block only and is never a candidate for the second.
    if (n == 1) {
      system = v;
      haveSystem = true;
      systemMirror = Mirror(static_cast<uint16_t>(n));
      continue;
    }
    bool take = false;
    // An explicit choice beats the ranking. Otherwise full use goes before limited use, then the
    // higher percentage wins, and a tie keeps the lower number. With 2 limited at 90, 3 full at 40
    // and 4 full at 60, volume 4 is taken.
    if (volume_ != 0) {
      take = n == volume_;
    } else if (!haveSecond) {
      take = true;
    } else if (v.fullUse && !second.fullUse) {
      take = true;
    } else if (v.fullUse == second.fullUse && v.percent > second.percent) {
      take = true;
    }
    if (take) {
      second = v;
      haveSecond = true;
      secondMirror = Mirror(static_cast<uint16_t>(n));
    }
  }
  char name[40] = {};
  if (haveSystem) (void)GetVolName(1, name, 39);
  p->Text(1514, name, 79);
  const int16_t systemIds[5] = {1515, 1519, 1520, 1517, 1518};
  VolumeFields(p, systemIds, system);
  if (haveSecond) {
    const int16_t secondIds[5] = {1522, 1524, 1525, 1528, 1529};
    VolumeFields(p, secondIds, second);
  } else {
    // All ones in both size fields, with the indicator off, mark that there is no second volume.
    p->Long(1522, 0xFFFFFFFF);
    p->Short(1524, 2);
    p->Long(1525, 0xFFFFFFFF);
    p->Short(1528, 0);
    p->Short(1529, kIndicatorOff);
  }
  p->Short(1550, systemMirror.percent);
  p->Short(1551, systemMirror.indicator);
  p->Short(1554, systemMirror.status);
  p->Short(1560, secondMirror.percent);
  p->Short(1561, secondMirror.indicator);
  p->Short(1555, secondMirror.status);
  p->Short(1523, haveSecond ? static_cast<uint16_t>(second.number) : 0);
  uint8_t list[kVolumeListMax] = {};
  // Field id 1523 is used twice: above for the number shown and here for the list to choose from,
  // which is empty when no second volume is shown.
  const size_t n = haveSecond ? ListVolumes(list, sizeof list, 0, kListNoHome | kListFullUse | kListLimitedUse) : 0;
  p->Counted(1523, list, n);
}

// ---- The table of objects: the transaction id is the handle ----

std::unordered_map<uint32_t, std::unique_ptr<CMonitorObject>>& Objects() {
  // This table owns the objects: erasing an entry runs the destructor, which frees a gateway slot
  // or lowers the monitor count.
  static std::unordered_map<uint32_t, std::unique_ptr<CMonitorObject>> objects;
  return objects;
}

// Handle 0 is never given out, since ending transaction 0 does nothing; after the counter wraps,
// handles still in use are skipped. *handle is written only on success. A gateway data object
// picks its slot from the current session, so that must be the gateway's own.
KLErr CreateMonitorObject(uint32_t* handle, int16_t kind) {
  State& monitors = ServerMonitors();
  std::unique_ptr<CMonitorObject> o;
  if (kind == kDBKindGateway) o.reset(new (std::nothrow) CGatewayMonitorData());
  else if (kind == 7900) o.reset(new (std::nothrow) CServerMonitor());
  else o.reset(new (std::nothrow) CGatewayMonitorView(kind));
  if (o == nullptr) return kMonitorNoMemory;
  while (monitors.nextHandle == 0 || Objects().count(monitors.nextHandle) != 0) ++monitors.nextHandle;
  *handle = monitors.nextHandle++;
  Objects()[*handle] = std::move(o);
  return 0;
}

CMonitorObject* ObjectOf(uint32_t handle) {
  auto it = Objects().find(handle);
  return it != Objects().end() ? it->second.get() : nullptr;
}

}  // namespace

uint16_t StickyIndicator(uint32_t percent, uint16_t previous, bool fullRefresh) {
  // The order of the tests makes the indicator stick. Readings of 85, 50, 100 and 50 show warning,
  // warning, alarm and alarm, and only a full refresh brings it down.
  if (percent >= 100) return kIndicatorAlarm;
  // This comes before the 80 test, so a reading of 85 shows normal in the refreshing snapshot and
  // warning in the next.
  if (fullRefresh) return kIndicatorNormal;
  if (previous == kIndicatorAlarm) return kIndicatorAlarm;
  if (percent >= 80) return kIndicatorWarning;
  if (previous == kIndicatorWarning) return kIndicatorWarning;
  return previous != 0 ? previous : kIndicatorNormal;
}

uint16_t ShareOfCapacity(uint32_t count, uint32_t capacity) {
  // No capacity reads as full, which StickyIndicator turns into an alarm. Otherwise 3 of 40 gives
  // 7.
  if (capacity == 0) return 100;
  return static_cast<uint16_t>(std::min<uint64_t>(uint64_t{count} * 100 / capacity, 0xFFFF));
}

void ScaleSize(uint32_t v, bool wide, uint32_t* value, uint16_t* unit) {
  // This is the ceiling that Clamp uses, so it is shown as the largest value the field can take
  // rather than divided. Elsewhere 10239 stays as it is, 10240 becomes 10 with unit 1, and
  // 10485760 becomes 10 with unit 2. No scaled value passes 10239, so it fits a Short.
  if (v == 0x7FFFFFFF) {
    *value = wide ? 0x7FFFFFFF : 65535;
    *unit = 2;
  } else if (v >= 0xA00000) {
    *value = v / 1048576;
    *unit = 2;
  } else if (v < 10240) {
    *value = v;
    *unit = 0;
  } else {
    *value = v / 1024;
    *unit = 1;
  }
}

void SetMonitorHooks(MonitorHooks hooks) { gHooks = std::move(hooks); }

int MonitorsOpen() { return ServerMonitors().monitorsOpen; }

// `which` counts from 1: 1 is the file statistics' reset and 2 the loop's. Any other number gives
// 0.
uint32_t MonitorResetTime(int which) { return which == 1 || which == 2 ? ServerMonitors().resetTime[which - 1] : 0; }

void ResetMonitors(uint32_t now) {
  State& monitors = ServerMonitors();
  // The objects go first because their destructors still use the slots and the monitor count, and
  // the last server monitor switches the session line off. The hooks are not touched here.
  Objects().clear();
  monitors = State{};
  monitors.resetTime[0] = monitors.resetTime[1] = now;
  monitors.slot[0] = monitors.slot[1] = nullptr;
  monitors.nextHandle = 1;
}

void MonitorEntry(DBParamBlock* block) {
  block->rc = 0;
  switch (block->selector) {
    case kDBInit: {
      auto* init = reinterpret_cast<DBInitBlock*>(block);
      init->version = DB_API_VERSION;
      init->flags = kDBFlagAPI2;
      return;
    }
    case kDBBeginTrans: {
      // The block's fields are packed: never bound to a pointer or reference.
      auto* b = reinterpret_cast<DBTransBlock*>(block);
      uint32_t handle = block->transaction;
      // The block holds 16 bits of result, so only the low half of a code reaches the caller. On
      // failure the transaction id goes back as it came.
      block->rc = static_cast<uint16_t>(CreateMonitorObject(&handle, b->kind));
      block->transaction = handle;
      return;
    }
    case kDBEndTrans: {
      const uint32_t handle = block->transaction;
      // The destructor runs here. A handle that is not in the table is ignored.
      if (handle != 0) Objects().erase(handle);
      return;
    }
    default:
      break;
  }
  CMonitorObject* o = ObjectOf(block->transaction);
  // A request for an unknown transaction returns 0 with the rest of the block unchanged, so the
  // caller sees no error.
  if (o == nullptr) return;
  int32_t rc = 0;
  switch (block->selector) {
    case kDBSendPart: rc = o->PutPart(reinterpret_cast<DBPartBlock*>(block)); break;
    case kDBTransState: rc = o->GetState(reinterpret_cast<DBStateBlock*>(block)); break;
    case kDBFetchPart: rc = o->NextPart(reinterpret_cast<DBPartBlock*>(block)); break;
    case kDBTransStatus: rc = o->GetStatus(reinterpret_cast<DBStatusBlock*>(block)); break;
    default: break;
  }
  block->rc = static_cast<uint16_t>(rc);
}
