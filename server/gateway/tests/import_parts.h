// Test support for the inbound import: the object-data parts a gateway client passes for
// one item (envelope, subject, name lists, history records), and a login reply.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/store/format/objformat.h"

namespace importtest {

inline std::vector<uint8_t> Part(uint16_t dataType) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, 12);
  (void)QVPSet16(r.data(), QVPObjectData::kDataType, dataType);
  return r;
}

// A transfer record (action 8) naming `site`.
inline std::vector<uint8_t> Transfer(const std::string& site) {
  std::vector<uint8_t> r = Part(kDataHistory);
  uint8_t* h = r.data() + kQVPObjDataPayload;
  h[History::kAction] = 8;
  h[History::kUserName] = static_cast<uint8_t>(site.size());
  std::memcpy(h + History::kUserName + 1, site.data(), site.size());
  return r;
}

// A To part of one name of `type` (the low byte of its flags word; bit 14, deliver, set).
inline std::vector<uint8_t> To(const std::string& name, uint16_t type) {
  std::vector<uint8_t> r = Part(kDataTo);
  uint8_t* p = r.data() + kQVPObjDataPayload;
  (void)QVPSet16(p, 0, 0x8001);
  (void)QVPSet16(p, 2, static_cast<uint16_t>(0x4000 | type));
  p[4] = static_cast<uint8_t>(name.size());
  std::memcpy(p + 5, name.data(), name.size());
  return r;
}

inline std::vector<uint8_t> Subject(const std::string& text) {
  std::vector<uint8_t> r = Part(kDataSubject);
  r[kQVPObjDataPayload] = static_cast<uint8_t>(text.size());
  std::memcpy(r.data() + kQVPObjDataPayload + 1, text.data(), text.size());
  return r;
}

// An envelope from `author` (a name of kind `kind`) with state word `state`, dated `date`.
inline std::vector<uint8_t> Envelope(const std::string& author, uint16_t state, uint8_t kind = 0, uint32_t date = 0) {
  std::vector<uint8_t> r = Part(kDataEnvelope);
  uint8_t* p = r.data() + kQVPObjDataPayload;
  (void)QVPSet32(p, QVPEnvelopeData::kDate, date);
  p[QVPEnvelopeData::kAuthorFlags] = kind;
  p[QVPEnvelopeData::kAuthorFlags + 2] = static_cast<uint8_t>(author.size());
  std::memcpy(p + QVPEnvelopeData::kAuthorFlags + 3, author.data(), author.size());
  const size_t at = QVPEnvelopeData::kAuthorFlags + 3 + author.size() + 4;
  p[at] = static_cast<uint8_t>(state);
  p[at + 1] = static_cast<uint8_t>(state >> 8);
  return r;
}

// The item record a peer's server sends first for an item: the site it started at, its dates,
// its unique id and its name.
inline std::vector<uint8_t> ItemRecord(uint32_t originSite, uint32_t uid, const std::string& name,
                                       uint32_t modified = 1000, uint32_t created = 900) {
  std::vector<uint8_t> r = Part(kDataFileInfo);
  uint8_t* p = r.data() + kQVPObjDataPayload;
  (void)QVPSet32(p, QVPItemInfoData::kModified, modified);
  (void)QVPSet32(p, QVPItemInfoData::kCreated, created);
  (void)QVPSet32(p, QVPItemInfoData::kOriginSite, originSite);
  (void)QVPSet32(p, QVPItemInfoData::kUid, uid);
  p[QVPItemInfoData::kName] = static_cast<uint8_t>(name.size());
  std::memcpy(p + QVPItemInfoData::kName + 1, name.data(), name.size());
  return r;
}

// A file's long file information (part 43): object information (86 bytes), then the file
// information with the file's name and its two fork lengths.
inline std::vector<uint8_t> FileInfo(const std::string& name, uint32_t dataLength, uint32_t rsrcLength) {
  std::vector<uint8_t> r = Part(kDataFileInfoLong);
  uint8_t* info = r.data() + kQVPObjDataPayload + 86;
  (void)QVPSet32(info, QVPFileInfo::kFileType, 0x54455854);  // 'TEXT'
  info[QVPFileInfo::kName] = static_cast<uint8_t>(name.size());
  std::memcpy(info + QVPFileInfo::kName + 1, name.data(), name.size());
  (void)QVPSet32(info, QVPFileInfo::kDataLength, dataLength);
  (void)QVPSet32(info, QVPFileInfo::kRsrcLength, rsrcLength);
  (void)QVPSet32(info, QVPFileInfo::kCreated, 3000);
  (void)QVPSet32(info, QVPFileInfo::kModified, 4000);
  return r;
}

// A block of fork `fork` (12 data, 13 resource): `bytes`, the fork's last block when `last`.
inline std::vector<uint8_t> Fork(uint16_t fork, const std::string& bytes, bool last) {
  std::vector<uint8_t> r = Part(fork);
  (void)QVPSet16(r.data(), QVPObjectData::kLength, static_cast<uint16_t>(bytes.size() | (last ? 0x8000 : 0)));
  std::memcpy(r.data() + QVPObjectData::kBytes, bytes.data(), bytes.size());
  return r;
}

// The login reply of a peer of site `site` named `name`.
inline std::vector<uint8_t> Login(uint32_t site, const std::string& name) {
  std::vector<uint8_t> login(kQVPRecordSize, 0);
  (void)QVPSet32(login.data(), 42, site);
  login[QVPLoginRecord::kText] = static_cast<uint8_t>(name.size());
  std::memcpy(login.data() + QVPLoginRecord::kText + 1, name.data(), name.size());
  return login;
}

}  // namespace importtest
