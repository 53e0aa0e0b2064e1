/*
 * Remembers across restarts how far the import of each item got, so that a caller can tell a new
 * item from one already taken. OpenImportLedger reads the file, merges its records by key, drops
 * aged confirmed ones, writes the rest back and fills the list in memory; until it has succeeded,
 * ImportLedgerNote refuses. A note goes to the disk first and to the list second, while
 * ImportLedgerState and ImportLedgerPending read just the list. Keys built by MakeLedgerKey are
 * what the lookups compare, and the file handle, the list and the open flag live in one shared
 * Ledger.
 */
#include "server/gateway/importledger.h"

#include <cstring>

#include "runtime/klbytes.h"
#include "runtime/klfile/klrecordfile.h"
#include "runtime/klmd5.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"

namespace {

// Written little-endian, so the bytes on disk read G, W, L, 1 in that order.
constexpr uint32_t kMagic = 0x314C5747;  // "GWL1"
constexpr char kFileName[] = "GWImport";
constexpr char kTempName[] = "GWImport.NEW";
// 64 MB, room for 838,860 whole records of 80 bytes.
constexpr size_t kReadLimit = 64u << 20;

struct Ledger {
  bool open = false;
  KLRecordFile file;
  std::vector<LedgerEntry> entries;
};
// The server's import ledger: one per server, reached through ServerImportLedger() as the
// login throttle is.
Ledger& ServerImportLedger() {
  static Ledger one;
  return one;
}

// The pointer leads into the entries vector, so it must be used before the next push_back or
// clear, which may invalidate it.
LedgerEntry* Find(const LedgerKey& key) {
  for (LedgerEntry& e : ServerImportLedger().entries)
    if (e.key == key) return &e;
  return nullptr;
}

}  // namespace

// The name is compared by its length byte and that many characters, so bytes past the length do
// not matter here. LedgerKeyHash does take them in.
bool LedgerKey::operator==(const LedgerKey& o) const {
  return peerSite == o.peerSite && originSite == o.originSite && firstDate == o.firstDate &&
         secondDate == o.secondDate && name[0] == o.name[0] && std::memcmp(name + 1, o.name + 1, name[0]) == 0 &&
         std::memcmp(digest, o.digest, sizeof digest) == 0;
}

// A null name gives an empty one and a null envelope the digest of no bytes, so a key always
// results.
LedgerKey MakeLedgerKey(uint32_t peerSite, uint32_t originSite, uint32_t firstDate, uint32_t secondDate,
                        const unsigned char* name, const uint8_t* envelope, size_t envelopeLength) {
  LedgerKey k;
  k.peerSite = peerSite;
  k.originSite = originSite;
  k.firstDate = firstDate;
  k.secondDate = secondDate;
  if (name != nullptr) {
    // The field holds a length byte and 31 characters: a length of 40 is stored as 31 and the
    // first 31 characters are copied. The rest of the field stays zero, which LedgerKeyHash relies
    // on to give equal names equal hashes.
    k.name[0] = name[0] > 31 ? 31 : name[0];
    std::memcpy(k.name + 1, name + 1, k.name[0]);
  }
  CMD5 md5;
  md5.Init();
  if (envelope != nullptr) md5.Update(envelope, envelopeLength);
  (void)md5.Final();
  std::memcpy(k.digest, md5.Digest(), sizeof k.digest);
  return k;
}

// Each mix starts from the hash so far, so the order of the fields is part of the result. The
// whole 32-byte name field goes in, its padding included.
uint32_t LedgerKeyHash(const LedgerKey& k) {
  uint32_t h = kKLRecordCheckStart;
  auto mix = [&h](const void* p, size_t n) { h = KLRecordCheck(static_cast<const uint8_t*>(p), n, h); };
  mix(&k.peerSite, 4);
  mix(&k.originSite, 4);
  mix(&k.firstDate, 4);
  mix(&k.secondDate, 4);
  mix(k.name, sizeof k.name);
  mix(k.digest, sizeof k.digest);
  return h;
}

void EncodeLedgerRecord(const LedgerEntry& entry, uint8_t (&out)[kLedgerRecordSize]) {
  // Clears the padding and the two bytes at 6 that no write below touches, so equal entries give
  // equal records. The check goes in last because it covers the 76 bytes before it.
  std::memset(out, 0, sizeof out);
  KLByteWriter w = KLByteWriter::Over(out, sizeof out, KLByteOrder::kLittle);
  (void)w.U32At(0, kMagic);
  (void)w.U16At(4, entry.state);
  (void)w.U32At(8, entry.key.peerSite);
  (void)w.U32At(12, entry.key.originSite);
  (void)w.U32At(16, entry.key.firstDate);
  (void)w.U32At(20, entry.key.secondDate);
  std::memcpy(out + 24, entry.key.name, sizeof entry.key.name);
  std::memcpy(out + 56, entry.key.digest, sizeof entry.key.digest);
  (void)w.U32At(72, entry.stamp);
  (void)w.U32At(76, KLRecordCheck(out, 76));
}

std::vector<LedgerEntry> ParseLedger(const uint8_t* bytes, size_t size, size_t* valid) {
  std::vector<LedgerEntry> out;
  size_t at = 0;
  // `at` moves by whole records that fit, so the unsigned difference cannot wrap. With 200 good
  // bytes, records at 0 and 80 are taken, the last 40 bytes end the loop and *valid becomes 160.
  while (size - at >= kLedgerRecordSize) {
    const uint8_t* r = bytes + at;
    KLByteReader in(r, kLedgerRecordSize, KLByteOrder::kLittle);
    const uint16_t state = in.U16At(4);
    // A name length above 31 is refused along with a wrong mark, check or state, because the key
    // comparison would read past the 32-byte field.
    if (in.U32At(0) != kMagic || in.U32At(76) != KLRecordCheck(r, 76) || state < kLedgerPending || state > kLedgerConfirmed ||
        r[24] > 31)
      break;
    LedgerEntry e;
    e.state = state;
    e.key.peerSite = in.U32At(8);
    e.key.originSite = in.U32At(12);
    e.key.firstDate = in.U32At(16);
    e.key.secondDate = in.U32At(20);
    std::memcpy(e.key.name, r + 24, sizeof e.key.name);
    std::memcpy(e.key.digest, r + 56, sizeof e.key.digest);
    e.stamp = in.U32At(72);
    bool merged = false;
    // A later record overwrites the earlier one in its place, so the newest state wins and the
    // first-seen order stays.
    for (LedgerEntry& known : out) {
      if (known.key == e.key) {
        known = e;
        merged = true;
        break;
      }
    }
    if (!merged) out.push_back(e);
    at += kLedgerRecordSize;
  }
  if (valid != nullptr) *valid = at;
  return out;
}

KLErr OpenImportLedger(const std::string& folder, uint32_t now) {
  Ledger& ledger = ServerImportLedger();
  // Closing first means that a failure further down leaves the ledger closed and empty, not half
  // replaced.
  CloseImportLedger();
  std::vector<uint8_t> bytes;
  if (const KLErr r = KLRecordFile::ReadWhole(folder, kFileName, kReadLimit, &bytes); !r.ok()) {
    LogError("Import ledger: reading", r.code());
    return kSrvErrFileSystem;
  }
  size_t valid = 0;
  std::vector<LedgerEntry> entries = ParseLedger(bytes.data(), bytes.size(), &valid);
  if (valid < bytes.size()) LogError("Import ledger: a torn record was dropped", 0);
  std::vector<uint8_t> kept;
  std::vector<LedgerEntry> live;
  for (const LedgerEntry& entry : entries) {
    // Only confirmed entries age out. The test now > stamp comes first because the unsigned
    // difference would wrap: with now 100 and stamp 200 it would be 4,294,967,196, far above the
    // expiry of 604,800 seconds.
    if (entry.state == kLedgerConfirmed && now > entry.stamp && now - entry.stamp > kLedgerExpiry) continue;
    uint8_t r[kLedgerRecordSize];
    EncodeLedgerRecord(entry, r);
    kept.insert(kept.end(), r, r + sizeof r);
    live.push_back(entry);
  }
  // The file is rewritten from the kept entries, which also removes a torn tail and superseded
  // records. The open flag is set after this, so no note can be appended to a file that was not
  // reset.
  if (const KLErr w = ledger.file.Reset(folder, kFileName, kTempName, kept); !w.ok()) {
    LogError("Import ledger", w.code());
    return w;
  }
  ledger.open = true;
  ledger.entries = std::move(live);
  return 0;
}

void CloseImportLedger() {
  Ledger& ledger = ServerImportLedger();
  ledger.file.Close();
  ledger.open = false;
  ledger.entries.clear();
}

bool ImportLedgerOpen() { return ServerImportLedger().open; }

std::vector<LedgerKey> ImportLedgerPending() {
  std::vector<LedgerKey> keys;
  for (const LedgerEntry& e : ServerImportLedger().entries)
    if (e.state == kLedgerPending) keys.push_back(e.key);
  return keys;
}

uint16_t ImportLedgerState(const LedgerKey& key) {
  const LedgerEntry* e = Find(key);
  return e != nullptr ? e->state : static_cast<uint16_t>(kLedgerNone);
}

KLErr ImportLedgerNote(const LedgerKey& key, uint16_t state, uint32_t stamp) {
  Ledger& ledger = ServerImportLedger();
  if (!ledger.open) return kSrvErrNotImplemented;
  LedgerEntry entry;
  entry.key = key;
  entry.state = state;
  entry.stamp = stamp;
  uint8_t r[kLedgerRecordSize];
  EncodeLedgerRecord(entry, r);
  // Disk before memory: when the append fails, the list still shows the key's former state and the
  // caller gets the error.
  if (const KLErr e = ledger.file.Append(r, sizeof r, true); !e.ok()) {
    LogError("Import ledger", e.code());
    return kSrvErrFileSystem;
  }
  if (LedgerEntry* known = Find(key)) *known = entry;
  else ledger.entries.push_back(entry);
  return 0;
}
