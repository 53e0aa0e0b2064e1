/*
 * Sets up and tears down the process-wide state that open-object tests run on, and builds the raw
 * bytes of the object files they store. The constructor loads the post office first, then makes
 * the open file table and installs the hooks; the destructor frees that table before resetting the
 * store's globals. ContainerBytes and DocumentBytes touch no disk: a test writes their result
 * through StoreEnv.
 */
#include "server/store/tests/storecore_fixture.h"

#include <gtest/gtest.h>

#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/store/items/attach.h"
#include "server/store/format/formatreset.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objlock.h"
#include "server/store/format/objtypes.h"
#include "server/store/sessions/sessionsreset.h"
#include "server/store/storereset.h"

namespace vell::testing {

StoreEnv::StoreEnv(uint32_t sessions) {
  gStoreFileCounts = StoreFileCounts{};
  EXPECT_EQ(fid_.CreateAndLoad().code(), 0);
  InitTypeFlags();
  EXPECT_EQ(InitOFT(sessions), 0);
  OpenObjHooks hooks{};
  hooks.volumeFidRef = [](int16_t volume, uint16_t* fidRef) -> KLErr {
    // Volumes other than 1 fail with 1070 and leave *fidRef unset.
    if (volume != 1) return 1070;
    *fidRef = kFIDPrimaryVolume;
    return 0;
  };
  OpenObjSetHooks(hooks);
  // Attachments written back update their records in the parent document, as in the server.
  ObjCloseHooks close{};
  close.updateAttachRec = UpdateAttachRecOfBlock;
  ObjCloseSetHooks(close);
}

StoreEnv::~StoreEnv() {
  FreeOFT();
  ResetStoreState();
  // A global outlives the fixture, so a case that cleared it must not affect the next one.
  gServerRunning = 1;
  SessionTableClear();
  ResetStoreSessionsState();
  ResetStoreFormatState();
}

uint32_t StoreEnv::MakeFolder(const std::string& relative) {
  fid_.MakeFolder(relative);
  FolderFilePtr f(NewFolderFile());
  EXPECT_EQ(f->IByFID(kFIDPrimaryVolume, kFIDPostOffice, nullptr).code(), 0);
  size_t start = 0;
  // Enters one path part per pass: "C1/Sub" enters C1, then Sub. At the last part end is the size,
  // so start becomes size + 1 and the loop stops.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    EXPECT_EQ(f->EnterSubfolder(relative.substr(start, end - start).c_str()).code(), 0);
    start = end + 1;
  }
  FIDRecord* r = f->CurrentRecord();
  EXPECT_NE(r, nullptr);
  return r == nullptr ? 0 : r->fid;
}

ObjectId Obj(uint32_t dirId, const std::string& name, uint16_t type, int16_t volume) {
  ObjectId id{};
  id.volume = volume;
  id.dirId = static_cast<int32_t>(dirId);
  id.name[0] = static_cast<unsigned char>(name.size());
  for (size_t i = 0; i < name.size() && i < 31; ++i) id.name[i + 1] = static_cast<unsigned char>(name[i]);
  id.type = type;
  return id;
}

std::string ContainerBytes(uint16_t type, uint32_t itemExtra, uint16_t items) {
  DirHeader h = DirHeader::New(type, itemExtra);
  h.SetU16(DirHeader::kItemCount, items);
  std::string bytes(reinterpret_cast<const char*>(h.bytes()), DirHeader::kSize);
  // Two items with itemExtra 0 add 2 x 184 = 368 zero bytes after the header.
  bytes.append(static_cast<size_t>(items) * (kItemFixedSize + itemExtra), '\0');
  return bytes;
}

std::string DocumentBytes(bool magic, const std::string& body) {
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  // The document magic goes in the origin-site field; kMagic is set either way.
  if (magic) h.SetU32(DocHeader::kOriginSite, kDocumentMagic);
  h.SetU32(DocHeader::kBodyLength, static_cast<uint32_t>(body.size()));
  return std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize) + body;
}

}  // namespace vell::testing
