#include "server/gateway/importledger.h"

#include <cstring>

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/klbytes.h"
#include "runtime/klmd5.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint32_t kMagic = 0x314C5747;  // "GWL1"
constexpr char kFileName[] = "GWImport";

struct Ledger {
  bool open = false;
  std::string path;
  HANDLE file = INVALID_HANDLE_VALUE;
  uint64_t end = 0;
  std::vector<LedgerEntry> entries;
};
// The server's import ledger: one per server, reached through ServerImportLedger() as the
// login throttle is.
Ledger& ServerImportLedger() {
  static Ledger one;
  return one;
}

uint32_t Check(const uint8_t* bytes, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

LedgerEntry* Find(const LedgerKey& key) {
  for (LedgerEntry& e : ServerImportLedger().entries)
    if (e.key == key) return &e;
  return nullptr;
}

KLErr WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    LogErrorPrintf(0, kSrvErrFileSystem, 0, "Import ledger: making %s (%lu)", LogPath(path).c_str(),
                   static_cast<uint32_t>(GetLastError()));
    return kSrvErrFileSystem;
  }
  DWORD done = 0;
  bool ok = bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                              done == bytes.size());
  ok = ok && FlushFileBuffers(h);
  (void)CloseHandle(h);
  return ok ? 0 : kSrvErrFileSystem;
}

}  // namespace

bool LedgerKey::operator==(const LedgerKey& o) const {
  return peerSite == o.peerSite && originSite == o.originSite && firstDate == o.firstDate &&
         secondDate == o.secondDate && name[0] == o.name[0] && std::memcmp(name + 1, o.name + 1, name[0]) == 0 &&
         std::memcmp(digest, o.digest, sizeof digest) == 0;
}

LedgerKey MakeLedgerKey(uint32_t peerSite, uint32_t originSite, uint32_t firstDate, uint32_t secondDate,
                        const unsigned char* name, const uint8_t* envelope, size_t envelopeLength) {
  LedgerKey k;
  k.peerSite = peerSite;
  k.originSite = originSite;
  k.firstDate = firstDate;
  k.secondDate = secondDate;
  if (name != nullptr) {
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

void EncodeLedgerRecord(const LedgerEntry& entry, uint8_t (&out)[kLedgerRecordSize]) {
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
  (void)w.U32At(76, Check(out, 76));
}

std::vector<LedgerEntry> ParseLedger(const uint8_t* bytes, size_t size, size_t* valid) {
  std::vector<LedgerEntry> out;
  size_t at = 0;
  while (size - at >= kLedgerRecordSize) {
    const uint8_t* r = bytes + at;
    KLByteReader in(r, kLedgerRecordSize, KLByteOrder::kLittle);
    const uint16_t state = in.U16At(4);
    if (in.U32At(0) != kMagic || in.U32At(76) != Check(r, 76) || state < kLedgerPending || state > kLedgerConfirmed ||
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
  CloseImportLedger();
  const std::string path = folder + (folder.empty() || folder.back() == '\\' ? "" : "\\") + kFileName;
  std::vector<uint8_t> bytes;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    const DWORD size = GetFileSize(h, nullptr);
    if (size != INVALID_FILE_SIZE && size < (64u << 20)) {
      bytes.resize(size);
      DWORD done = 0;
      if (size != 0 && !ReadFile(h, bytes.data(), size, &done, nullptr)) done = 0;
      bytes.resize(done);
    }
    (void)CloseHandle(h);
  } else if (const DWORD why = GetLastError(); why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND) {
    LogErrorPrintf(0, kSrvErrFileSystem, 0, "Import ledger: reading (%lu)", static_cast<uint32_t>(why));
    return kSrvErrFileSystem;
  }
  size_t valid = 0;
  std::vector<LedgerEntry> entries = ParseLedger(bytes.data(), bytes.size(), &valid);
  if (valid < bytes.size()) LogError("Import ledger: a torn record was dropped", 0);
  std::vector<uint8_t> kept;
  std::vector<LedgerEntry> live;
  for (const LedgerEntry& entry : entries) {
    if (entry.state == kLedgerConfirmed && now > entry.stamp && now - entry.stamp > kLedgerExpiry) continue;
    uint8_t r[kLedgerRecordSize];
    EncodeLedgerRecord(entry, r);
    kept.insert(kept.end(), r, r + sizeof r);
    live.push_back(entry);
  }
  const std::string temporary = path + ".NEW";
  KLErr w = WriteAll(temporary, kept);
  if (!w.ok()) LogError("Import ledger: writing", w.code());
  if (w.ok() && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    w = kSrvErrFileSystem;
  if (w.ok()) {
    ledger.file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    if (ledger.file == INVALID_HANDLE_VALUE) w = kSrvErrFileSystem;
  }
  if (!w.ok()) {
    LogError("Import ledger", w.code());
    return w;
  }
  ledger.open = true;
  ledger.path = path;
  ledger.end = kept.size();
  ledger.entries = std::move(live);
  return 0;
}

void CloseImportLedger() {
  Ledger& ledger = ServerImportLedger();
  if (ledger.file != INVALID_HANDLE_VALUE) (void)CloseHandle(ledger.file);
  ledger = Ledger{};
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
  DWORD done = 0;
  bool ok = SetFilePointer(ledger.file, static_cast<LONG>(ledger.end), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
            WriteFile(ledger.file, r, sizeof r, &done, nullptr) && done == sizeof r && FlushFileBuffers(ledger.file);
  if (!ok) {
    LogError("Import ledger", kSrvErrFileSystem);
    return kSrvErrFileSystem;
  }
  ledger.end += sizeof r;
  if (LedgerEntry* known = Find(key)) *known = entry;
  else ledger.entries.push_back(entry);
  return 0;
}
