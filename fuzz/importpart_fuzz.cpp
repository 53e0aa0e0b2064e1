// Feeds arbitrary parts of one item to the inbound gateway import, as the gateway client
// passes them after the peer's object data: the first byte picks the item's type, the second
// how the item ends (complete, or closed early by the peer); then each part is a data-type
// byte (an index into the part types the import knows, or beyond them a form field) and a
// record (a length byte, then up to that many bytes from the record's index word on; the
// rest is zero). Whatever the parts say, the import must read inside each record, leave no
// object open, submit at most one queue item, and file nothing for an item it did not take
// (a code other than 0 leaves the item at the peer, so a filed copy would arrive twice).
// After each input the queued item and its document are removed and the ledger starts
// empty, so every input starts from the same post office.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/gateway_postoffice.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "server/gateway/gatewayimport.h"
#include "server/store/objects/objdata.h"

namespace {

using gwfuzz::Check;

constexpr uint16_t kTypes[] = {kObjMessage, kObjText, kObjDirSync, kObjSiteSync, kObjFile};
constexpr uint16_t kParts[] = {kDataEnvelope, kDataTo,     kDataCc,    kDataBcc,  kDataFwd,     kDataBody,
                               kDataStyle,    kDataThread, kDataISD,   kDataDocEd, 45,          kDataAttach,
                               8,             kDataSubject, kDataFork, kRsrcFork, kDataForm,    kDataHistory,
                               kDataFileInfo, kDataFileInfoLong, 8008, kDataEOF};
constexpr size_t kPartCount = sizeof kParts / sizeof kParts[0];

// The queued items, each taken out with its document.
uint32_t DrainQueue() {
  uint32_t n = 0;
  MTAQItem item;
  while (TakeNextQueued(&item, kMTAPriorities - 1) != 0) {
    (void)DeleteObjectFile(item.item);
    ++n;
  }
  return n;
}

bool NothingOpen() {
  for (uint32_t slot = 0; slot < OFTSlotCount(); ++slot)
    if (OFTSlot(slot) != nullptr) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const gwfuzz::Office& o = gwfuzz::PostOffice();
  if (size < 2) return 0;
  // A fresh ledger: an item filed by an earlier input is not "filed before".
  CloseImportLedger();
  (void)std::remove((o.folder + "/PostOffice/Server/GWImport").c_str());
  Check(OpenImportLedger(o.systemFolder, 0x80000000u).ok());

  GatewayRec* entry = GatewayAt(0);
  Check(entry != nullptr);
  GatewayImport import = MakeGatewayImport(entry);
  Check(import.context != nullptr);
  uint8_t login[kQVPRecordSize] = {};
  (void)QVPSet32(login, 42, gwfuzz::kPeerSite);
  login[QVPLoginRecord::kText] = 5;
  std::memcpy(login + QVPLoginRecord::kText + 1, "SiteA", 5);
  Check(import.newSite(import.context, login));
  uint8_t open[kQVPRecordSize] = {};
  void* m = import.newMessage(import.context, kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])], open);
  Check(m != nullptr);
  const int32_t ending = (data[1] & 1) != 0 ? kGWCErrIncomplete : 0;
  size_t at = 2;
  while (at + 2 <= size) {
    const uint8_t pick = data[at];
    const size_t n = data[at + 1];
    at += 2;
    uint8_t record[kQVPRecordSize] = {};
    (void)QVPSet16(record, QVPObjectData::kObjectNumber, 12);
    const uint16_t type = pick < kPartCount ? kParts[pick] : static_cast<uint16_t>(kDataFirstField + pick - kPartCount);
    (void)QVPSet16(record, QVPObjectData::kDataType, type);
    const size_t take = std::min(n, size - at);
    std::memcpy(record + QVPObjectData::kIndex, data + at, take);
    at += take;
    import.part(m, record);
  }
  const int32_t rc = import.finish(m, ending).code();
  if (rc == 0) import.confirmed(import.context);
  import.releaseSite(import.context);

  Check(NothingOpen());
  const uint32_t queued = DrainQueue();
  Check(queued <= 1);
  Check(rc == 0 || queued == 0);
  return 0;
}
