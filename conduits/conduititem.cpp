// One server item while a translator converts it: the values kept from the item's data, and
// the requests that write a handheld record's fields into it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "conduits/conduit.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "platform/sync20/syncmgr.h"
#include "runtime/klcodepage.h"
#include "runtime/klsys.h"
#include "runtime/kltimer.h"

namespace {

constexpr int32_t kPayload = kQVPObjDataPayload;
// The envelope and name parsers get this fixed room as their length, not one taken from the
// record, so they check every count and length byte they read against it.
constexpr int32_t kPayloadRoom = kQVPRecordSize - kPayload;
constexpr int32_t kNameWaitTicks = 1200;
constexpr uint16_t kEnvelopeField = 3;
constexpr uint16_t kFieldAddress = 9;       // a translator's address: an entry of list 4
constexpr uint16_t kFieldPrivate = 34;
constexpr uint16_t kFieldPriority = 36;
constexpr uint16_t kHeaderName = 5;         // the item's header name (5, 0)
// Limits the subject in both directions, counted in bytes after conversion as well as before it on
// the way in.
constexpr int32_t kSubjectMax = 81;
constexpr int32_t kAddressMax = 200;
constexpr int32_t kNameRequestSize = 211;
constexpr int32_t kCreateNameMax = 23;
constexpr uint32_t kCreateHoldMs = 10000;

// Converts `length` bytes between code pages into `out` (at most `room`); a cut copy when no
// converter applies. The bytes written.
int32_t Convert(const uint8_t* text, int32_t length, uint16_t from, uint16_t to, uint8_t* out, int32_t room,
                int32_t mode) {
  if (length <= 0 || room <= 0) return 0;
  // The count is 16 bits wide and works both ways: it goes in as the room in `out` and comes back
  // as the bytes written. Larger lengths are capped at 65535 so the casts cannot wrap.
  uint16_t n = static_cast<uint16_t>(std::min(room, 65535));
  (void)KLConvertText(text, static_cast<uint16_t>(std::min(length, 65535)), from, out, &n, to, mode);
  // Nothing written means no conversion took place, so the source bytes are passed on, cut to the
  // room. memmove allows `out` to overlap the source.
  if (n == 0) {
    n = static_cast<uint16_t>(std::min(length, room));
    std::memmove(out, text, n);
  }
  return n;
}

// The zero-terminated string at `read`, never past `end`: its length.
int32_t StringLength(const uint8_t* read, const uint8_t* end) {
  // A cursor already at the end reads as an empty string, so a caller can go on asking for strings
  // after the last one.
  if (read >= end) return 0;
  const void* zero = std::memchr(read, 0, static_cast<size_t>(end - read));
  return static_cast<int32_t>(zero != nullptr ? static_cast<const uint8_t*>(zero) - read : end - read);
}

}  // namespace

// Gives the length to keep and leaves the text itself unchanged. Only a text with an '@' somewhere
// is cut, at its last comma: "Ann,a@b" has length 7 and its comma at index 3, so 3 is returned and
// "Ann" remains.
int32_t TrimAddressName(unsigned char* text, int32_t length) {
  if (length < 2 || std::memchr(text, '@', static_cast<size_t>(length)) == nullptr) return length;
  for (int32_t i = length - 1; i >= 0; --i) {
    if (text[i] != ',') continue;
    // The last comma decides alone. At index 0 or 1 it would leave fewer than two bytes, so the
    // whole text is kept and no earlier comma is tried.
    return i >= 2 ? i : length;
  }
  return length;
}

// An existing item gets its own copy of the map entry, so later changes to the folder's table do
// not reach it. With a null entry the item is new, and its row is set by the reply to Create.
ConduitItem::ConduitItem(ConduitSession* session, const ConduitMapEntry* mapEntry) : ConduitServerObject(session) {
  values_.Init();
  if (mapEntry != nullptr) {
    entry = *mapEntry;
    row = mapEntry->row;
  }
}

ConduitItem::~ConduitItem() { values_.Clear(); }

// Item names in Create, Rename and HandheldName use this page. A login record that carries 0 falls
// back to the Mac page.
uint16_t ConduitItem::SessionCodePage() const {
  const uint16_t session = QVPRec16(session_->LoginRecord(), QVPLoginRecord::kCodePage);
  return session != 0 ? session : kMacCodePage;
}

// The item's own page wins over the session's. It is used for the item's contents: subject,
// addresses, names and body.
uint16_t ConduitItem::ServerCodePage() const {
  return wireCodePage != 0 ? static_cast<uint16_t>(wireCodePage) : SessionCodePage();
}

// The conversion mode follows `creating`, not the two code pages, so that flag must be right
// before text is converted here.
int32_t ConduitItem::ConvertText(const uint8_t* source, int32_t length, uint16_t from, uint8_t* destination,
                                 int32_t room, uint16_t to) {
  return Convert(source, length, from, to, destination, room, creating ? kToServerMode : kFromServerMode);
}

// The base class runs first because it stores createdRow, and does so only for a create reply with
// result 0. Without the copy into `row`, MapRow would refuse to pair the new item.
void ConduitItem::OnReply(int32_t code, uint8_t* record) {
  ConduitServerObject::OnReply(code, record);
  if (code == kQVPCreateObject && createdRow >= 0) row = static_cast<int16_t>(createdRow);
}

// ---- Data from the server ----

void ConduitItem::OnObjectData(uint8_t* record) {
  const uint16_t sub = QVPRec16(record, QVPObjectData::kDataType);
  const uint8_t* payload = record + kPayload;
  switch (sub) {
    case kDataEnvelope:
      StoreEnvelope(payload, kPayloadRoom);
      return;
    case kDataTo:
      StoreNames(0, 9, payload, kPayloadRoom);
      return;
    case kDataCc:
      StoreNames(1, 11, payload, kPayloadRoom);
      return;
    case kDataFwd:
      // These names share field 5 with the author. StoreEnvelope puts the author at entry 0 and
      // sets the count to 1, so names that arrive after it start at entry 1.
      StoreNames(2, kHeaderName, payload, kPayloadRoom);
      return;
    // Body bytes are gathered over several records and stay in the server's code page.
    // HandheldBody converts them in one go, so a character split between two records is not
    // converted in halves.
    case kDataBody: {
      if (ignoreData) return;
      const uint16_t word = QVPRec16(record, QVPObjectData::kLength);
      const int32_t n = std::min<int32_t>(word & QVPObjectData::kLengthMask, QVPObjectData::kMaxBytes);
      const uint8_t* bytes = record + QVPObjectData::kBytes;
      // Line feeds are dropped so that a carriage return alone ends a line: "A\r\nB" is kept as
      // "A\rB".
      for (int32_t i = 0; i < n; ++i)
        if (bytes[i] != '\n') body_.push_back(bytes[i]);
      return;
    }
    case kDataSubject: {
      if (ignoreData) return;
      const int32_t n = std::min<int32_t>(payload[0], kSubjectMax);
      // Twice the limit, because text can grow in conversion. The result is cut back to 81 bytes
      // when it is stored.
      uint8_t text[kSubjectMax * 2];
      const int32_t m = Convert(payload + 1, n, ServerCodePage(), HandheldCodePage(), text, sizeof text, 5);
      (void)values_.SetBytes(kFieldSubject, 0, text, static_cast<uint32_t>(std::min(m, kSubjectMax)));
      return;
    }
    default:
      ConduitServerObject::OnObjectData(record);
      return;
  }
}

// The envelope as the server sends it: date (4), two counts (2 + 2), author flags (2), the
// author's name (length-prefixed), the item's unique id (4, big-endian), its state word (2,
// low byte first) and its text code page (2, big-endian).
void ConduitItem::StoreEnvelope(const uint8_t* payload, int32_t length) {
  constexpr int32_t kNameAt = 10;
  if (length < kNameAt + 1) return;
  const int32_t n = payload[kNameAt];
  const int32_t after = kNameAt + 1 + n;
  // The id, state word and code page take 8 bytes after the name. With a 5-byte name, `after` is
  // 16 and the envelope needs at least 24 bytes. A shorter one is dropped whole, before anything
  // is stored.
  if (after + 8 > length) return;
  if (objectType != 5) {
    uint8_t text[512];
    const int32_t m = Convert(payload + kNameAt + 1, n, ServerCodePage(), HandheldCodePage(), text, sizeof text, 5);
    (void)values_.SetBytes(kHeaderName, 0, text, static_cast<uint32_t>(m));
    listCounts_[2] = 1;
  }
  // The whole word is kept, not just the two values taken from it, because PutNextValue sends it
  // back with only three bits changed. Bits 2 to 4 hold field 34 and bits 5 to 7 field 36: 0x2C
  // gives 3 and 1.
  stateWord_ = static_cast<uint16_t>(payload[after + 4] | (payload[after + 5] << 8));
  envelopeCodePage_ = static_cast<uint16_t>((payload[after + 6] << 8) | payload[after + 7]);
  (void)values_.SetLong(kFieldPrivate, 0, (stateWord_ >> 2) & 7);
  (void)values_.SetLong(kFieldPriority, 0, (stateWord_ >> 5) & 7);
}

// A part of a name list: its count word (the top bit on the list's last part), then per name
// a flags word and the name (length-prefixed).
void ConduitItem::StoreNames(uint16_t list, uint16_t field, const uint8_t* payload, int32_t length) {
  if (length < 2) return;
  // The top bit is a marker and not part of the count, so it is masked off.
  const int32_t count = QVPRec16(payload, 0) & 0x7FFF;
  int32_t at = 2;
  // Each name takes 3 bytes (flags word and length) plus its text, so a 3-byte name at offset 2
  // puts the next one at 8. A name that runs past the payload ends the walk, and those before it
  // stay stored. The list's counter is a member, so the next part of the same list continues the
  // numbering.
  for (int32_t i = 0; i < count; ++i) {
    if (at + 3 > length) return;
    const int32_t n = payload[at + 2];
    if (at + 3 + n > length) return;
    uint8_t text[512];
    int32_t m = Convert(payload + at + 3, n, ServerCodePage(), HandheldCodePage(), text, sizeof text, 5);
    m = TrimAddressName(text, m);
    (void)values_.SetBytes(field, listCounts_[list]++, text, static_cast<uint32_t>(m));
    at += 3 + n;
  }
}

void ConduitItem::SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t) {
  if (ignoreData || data == nullptr || length < 0 || fieldId < 0 || fieldId > 0xFFFF) return;
  // `length` counts the value without its leading kind word, so the reader's range is longer by
  // that word.
  KLByteReader r(data, static_cast<size_t>(length) + kFieldKindSize, kQVPHostOrder);
  const uint16_t kind = r.U16At(0);
  const auto field = static_cast<uint16_t>(fieldId);
  const auto at = static_cast<uint16_t>(index);
  switch (kind) {
    case kKindText:
    case kKindPlain:
    case kKindPlain80:
      (void)values_.SetBytes(field, at, data + kFieldKindSize, static_cast<uint32_t>(length));
      return;
    case kKindShort6:
    case kKindShort:
      // A short may arrive as a single byte, which is sign-extended: 0xFF is stored as -1.
      if (length == 1) (void)values_.SetLong(field, at, static_cast<int8_t>(data[2]));
      if (length >= 2) (void)values_.SetLong(field, at, static_cast<int16_t>(r.U16At(2)));
      return;
    case kKindLong:
    case kKindLong113:
    case kKindLong114:
      if (length >= 4) (void)values_.SetLong(field, at, static_cast<int32_t>(r.U32At(2)));
      return;
    default:
      return;
  }
}

// ---- Requests that write the item ----

int32_t ConduitItem::Create(const unsigned char* name, int16_t classId, uint8_t newType, int16_t form,
                            int16_t kind, uint32_t recordId) {
  uint8_t block[kQVPRecordSize] = {};
  block[QVPCreateRequest::kType] = newType;
  if (name != nullptr && name[0] != 0) {
    uint8_t converted[kCreateNameMax * 2];
    const int32_t n = Convert(name + 1, name[0], HandheldCodePage(), SessionCodePage(), converted, sizeof converted, 5);
    // The limit applies to the converted bytes, so a name that grows in conversion loses its end.
    const int32_t m = std::min(n, kCreateNameMax);
    block[QVPCreateRequest::kName] = static_cast<uint8_t>(m);
    std::memcpy(block + QVPCreateRequest::kName + 1, converted, static_cast<size_t>(m));
  }
  (void)QVPSet16(block, QVPCreateRequest::kFormId, static_cast<uint16_t>(classId));
  (void)QVPSet16(block, QVPCreateRequest::kSecondId, static_cast<uint16_t>(form));
  if (kind > 0) {
    (void)QVPSet16(block, QVPCreateRequest::kContainer, 1);
    (void)QVPSet16(block, QVPCreateRequest::kSpecialFolder, static_cast<uint16_t>(kind));
  }
  // Set before the request goes out, so that a state set by the reply is not overwritten and the
  // loop below has something to wait on.
  state = kObjOpening;
  SendAwaitedRequest(kQVPCreateObject, block, 0, 0);
  // The server makes the item whatever happens here: it is paired before Ctrl+Break is heard
  // (a held Ctrl+Break waits at most kCreateHoldMs for a server that does not answer).
  const uint32_t since = KLTickCount();
  while (state == kObjOpening || state == kObjOpen) {
    int32_t e = SyncYieldCycles(1);
    if (e == 0) e = conduitSession()->Idle(kIdleConnect | kIdlePump).code();
    if (e == 0 && KLKeyDown(VK_CANCEL) && KLTicksToMs(KLTickCount() - since) > kCreateHoldMs) e = kConduitErrCancelled;
    if (e != 0) return e;
    ConduitRest();
  }
  if (state == kObjFailed) return kConduitErrNoMemory;
  if (state != kObjComplete) return kConduitErrFailed;
  // The new item is paired before the last Idle, so an error there still leaves it linked to its
  // record. FindMapEntry also compares ids with the mark removed, so the marked id still finds the
  // entry.
  const int32_t e = MapRow(recordId | kHandledMark);
  return e != 0 ? e : conduitSession()->Idle(kIdleConnect | kIdlePump).code();
}

// Unlike the wait in Create, this one gives up on the first non-zero result of Poll, with no
// holding time. A failed item is reported as kConduitErrNoMemory, as in Create.
int32_t ConduitItem::WaitForItem() {
  while (state == kObjOpening || state == kObjOpen) {
    const int32_t e = Poll();
    if (e != 0) return e;
    ConduitRest();
  }
  if (state == kObjFailed) return kConduitErrNoMemory;
  return state == kObjComplete ? 0 : kConduitErrFailed;
}

// `part` is a data type such as kDataBody. The request covers offset 0 with the largest possible
// length, so the caller need not know the part's size.
int32_t ConduitItem::DeletePart(uint16_t part) {
  uint8_t block[kQVPRecordSize] = {};
  (void)QVPSet16(block, QVPDeleteRequest::kObject, static_cast<uint16_t>(objectId));
  (void)QVPSet16(block, QVPDeleteRequest::kDataType, part);
  (void)QVPSet32(block, QVPDeleteRequest::kOffset, 0);
  (void)QVPSet32(block, QVPDeleteRequest::kLength, 0xFFFFFFFFu);
  const int32_t e = SendRequest(kQVPDeleteFieldData, block, 0).code();
  return e != 0 ? e : Poll();
}

int32_t ConduitItem::ClearList(uint16_t list) {
  // The counts are those of the names received from the server, so the item's data must have been
  // read first. A list other than 4 or 5 counts as empty and sends nothing.
  const uint16_t count = list == 4 ? listCounts_[0] : list == 5 ? listCounts_[1] : 0;
  // Entries go from last to first, so removing one does not shift the index of those still to go:
  // a count of 3 sends 2, 1, 0.
  for (int32_t i = count - 1; i >= 0; --i) {
    uint8_t block[kQVPRecordSize] = {};
    (void)QVPSet16(block, QVPNameCheckRequest::kObject, static_cast<uint16_t>(objectId));
    (void)QVPSet16(block, QVPNameCheckRequest::kDataType, list);
    (void)QVPSet16(block, QVPNameCheckRequest::kIndex, static_cast<uint16_t>(i));
    block[QVPNameCheckRequest::kKind] = 2;
    static_assert(kNameRequestSize <= kQVPRecordSize);
    SendNamedRequest(block);
    // A refusal shows in the object's state, so it is checked before the next entry is asked for.
    if (state == kObjFailed) return kConduitErrFailed;
    const int32_t e = Poll();
    if (e != 0) return e;
  }
  return 0;
}

// Takes one string from a run of zero-terminated strings and moves the caller's cursor past it and
// its zero, but never past `end`. In "ab\0cd\0" the first call sends "ab" and moves on by 3. The
// cursor moves even when the send fails, and an exhausted run sends an empty value.
int32_t ConduitItem::PutNextString(uint16_t field, const uint8_t** read, const uint8_t* end) {
  const uint8_t* text = *read;
  const int32_t length = StringLength(text, end);
  *read = std::min(text + length + 1, end);
  int32_t e = 0;
  if (field == kFieldSubject) {
    uint8_t block[kQVPRecordSize] = {};
    (void)QVPSet16(block, QVPUpdateRequest::kObject, static_cast<uint16_t>(objectId));
    (void)QVPSet16(block, QVPUpdateRequest::kFieldId, kDataSubject);
    uint8_t converted[kSubjectMax * 2];
    const int32_t n = std::min(
        ConvertText(text, length, HandheldCodePage(), converted, sizeof converted, ServerCodePage()), kSubjectMax);
    // The text goes out with a one-byte length in front, which the 81-byte limit always fits.
    block[QVPUpdateRequest::kText] = static_cast<uint8_t>(n);
    std::memcpy(block + QVPUpdateRequest::kText + 1, converted, static_cast<size_t>(n));
    e = SendRequest(kQVPUpdateField, block, 0).code();
  } else if (field == kFieldAddress) {
    uint8_t block[kQVPRecordSize] = {};
    (void)QVPSet16(block, QVPNameCheckRequest::kObject, static_cast<uint16_t>(objectId));
    (void)QVPSet16(block, QVPNameCheckRequest::kDataType, 4);
    // Appended (no index): the addresses keep the order of the record's slots, which is the
    // order they come back in.
    (void)QVPSet16(block, QVPNameCheckRequest::kIndex, 0xFFFF);
    block[QVPNameCheckRequest::kKind] = 0;
    block[QVPNameCheckRequest::kOptions] = 15;
    uint8_t converted[kAddressMax * 2];
    const int32_t n = std::min(Convert(text, length, HandheldCodePage(), ServerCodePage(), converted,
                                       sizeof converted, 5),
                               kAddressMax);
    // kAddressMax keeps this length within its single byte and the text within the fixed-size
    // request.
    block[QVPNameCheckRequest::kText] = static_cast<uint8_t>(n);
    std::memcpy(block + QVPNameCheckRequest::kText + 1, converted, static_cast<size_t>(n));
    SendNamedRequest(block);
    (void)WaitForReply(kNameWaitTicks);
    // A refused address fails the item (the object's failed state), not only this field.
    if (state == kObjFailed) e = kConduitErrFailed;
  } else {
    // Other fields are handed over as they stand in the record; no conversion is done here.
    e = SendFieldUpdate(field, 0, text, length, kKindText).code();
  }
  return e != 0 ? e : Poll();
}

// Uses the same cursor rule as PutNextString. An empty body sends nothing and is no error.
int32_t ConduitItem::PutBodyText(const uint8_t** read, const uint8_t* end) {
  const uint8_t* text = *read;
  const int32_t length = StringLength(text, end);
  *read = std::min(text + length + 1, end);
  // The sender stops at the first chunk it cannot send: nothing sent, or the link gone after
  // it, is a body the item does not have.
  if (length > 0 && (SendFieldData(text, length, 0, kDataBody, 0, 1) <= 0 || session()->GetLink() == nullptr))
    return kConduitErrFailed;
  return Poll();
}

int32_t ConduitItem::PutNextValue(uint16_t field, uint16_t index, int32_t number) {
  int32_t e = 0;
  if (field == kFieldPrivate || field == kFieldPriority) {
    const int shift = field == kFieldPrivate ? 2 : 5;
    // The two fields live in the envelope's state word, so the other bits must survive. Setting
    // field 36 to 5 in 0x2C clears bits 5 to 7 (0x0C) and adds 0xA0, giving 0xAC. Only the low
    // three bits of `number` count. The member is updated too, so a following write of the other
    // field keeps this one.
    stateWord_ = static_cast<uint16_t>((stateWord_ & ~(7u << shift)) | ((number & 7u) << shift));
    // The update carries the state word and the code page together, so a code page has to be
    // filled in even when only the state changes.
    uint8_t block[kQVPRecordSize] = {};
    (void)QVPSet16(block, QVPUpdateRequest::kObject, static_cast<uint16_t>(objectId));
    (void)QVPSet16(block, QVPUpdateRequest::kFieldId, kEnvelopeField);
    (void)QVPSet16(block, QVPUpdateRequest::kStateWord, stateWord_);
    (void)QVPSet16(block, QVPUpdateRequest::kCodePage, envelopeCodePage_ != 0 ? envelopeCodePage_ : ServerCodePage());
    e = SendRequest(kQVPUpdateField, block, 0).code();
  } else {
    e = SendFieldUpdate(field, index, &number, 4, kKindLong).code();
  }
  return e != 0 ? e : Poll();
}

int32_t ConduitItem::Rename(const unsigned char* name) {
  uint8_t text[256 * 2];
  const int32_t n = Convert(name + 1, name[0], HandheldCodePage(), SessionCodePage(), text, sizeof text, 5);
  // `name` is length-prefixed and must not be null. The text sent is never longer than the
  // original, so growth in conversion is cut off.
  const int32_t e = SendFieldUpdate(kFieldName, 0, text, std::min<int32_t>(n, name[0]), kKindText).code();
  return e != 0 ? e : Poll();
}

// The reverse of the conversion in Rename, also with the session's page. A null or empty name
// gives an empty string.
std::string ConduitItem::HandheldName(const unsigned char* name) const {
  if (name == nullptr || name[0] == 0) return {};
  uint8_t text[256 * 2];
  const int32_t n = Convert(name + 1, name[0], SessionCodePage(), HandheldCodePage(), text, sizeof text, 5);
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
}

std::vector<uint8_t> ConduitItem::HandheldBody() const {
  std::vector<uint8_t> text;
  if (body_.empty()) return text;
  const size_t source = std::min<size_t>(body_.size(), 65535);
  // Allows three output bytes for each source byte, within the converter's 16-bit limit: 1000
  // bytes get 3000, while 30000 get 65535.
  text.resize(std::min<size_t>(source * 3, 65535));
  uint16_t out = static_cast<uint16_t>(text.size());
  const uint16_t used = KLConvertText(body_.data(), static_cast<uint16_t>(source), ServerCodePage(), text.data(), &out,
                                      HandheldCodePage(), kFromServerMode);
  // A conversion that stopped early counts as none: its partial output is discarded for the whole
  // unconverted body.
  if (out == 0 || used < source) {
    // No converter: the bytes as they are, their line ends the handheld's.
    text.assign(body_.begin(), body_.end());
    std::replace(text.begin(), text.end(), static_cast<uint8_t>('\r'), static_cast<uint8_t>('\n'));
  } else {
    text.resize(out);
  }
  return text;
}

int32_t ConduitItem::PutString(uint16_t field, const std::string& text) {
  const auto* read = reinterpret_cast<const uint8_t*>(text.c_str());
  // The range includes the terminating zero that c_str() provides. A zero inside the text ends it
  // early, because the string is measured up to its first zero.
  return PutNextString(field, &read, read + text.size() + 1);
}

int32_t ConduitItem::PutBody(const std::string& text) {
  const auto* read = reinterpret_cast<const uint8_t*>(text.c_str());
  return PutBodyText(&read, read + text.size() + 1);
}

int32_t ConduitItem::MapRow(uint32_t id) {
  ConduitFolder* folder = conduitSession()->folder;
  // A new item has no row until its create reply has arrived, so pairing before that fails here
  // and sends nothing.
  if (folder == nullptr || row < 0) return kConduitErrFailed;
  return folder->SetRowMap(row, id);
}
