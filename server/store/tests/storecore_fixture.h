// Test support for the open-object tests: a post office in a temporary data folder with its
// FID system loaded, an open file table, volume 1 mapped to the primary volume, sessions to
// run as, and object files written straight to disk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "server/fid/tests/fid_fixture.h"
#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessionrec.h"

namespace vell::testing {

class StoreEnv {
 public:
  // A loaded post office and an open file table of `sessions` x 10 slots (at least 400).
  explicit StoreEnv(uint32_t sessions = 0);
  // Frees the table, the hooks and the session table.
  ~StoreEnv();
  StoreEnv(const StoreEnv&) = delete;
  StoreEnv& operator=(const StoreEnv&) = delete;

  FidEnv& fid() { return fid_; }
  // Makes PostOffice/<relative> and gives its FID.
  uint32_t MakeFolder(const std::string& relative);
  // Files under the post-office folder ("C1/ENInfo").
  bool Write(const std::string& relative, const std::string& bytes) { return fid_.Write(relative, bytes); }
  std::string Read(const std::string& relative) const { return fid_.Read(relative); }

 private:
  FidEnv fid_;
};

// An ObjectId on volume 1.
ObjectId Obj(uint32_t dirId, const std::string& name, uint16_t type, int16_t volume = 1);
// The bytes of a container file with `items` zeroed item records of stride 184 + itemExtra.
std::string ContainerBytes(uint16_t type, uint32_t itemExtra = 0, uint16_t items = 0);
// The bytes of a document: its header (with the document magic when `magic`) and `body`.
std::string DocumentBytes(bool magic, const std::string& body = "");

// Lets go of a block and its share of the record (nothing for null).
inline void DropBlock(OCB*& b) {
  if (b == nullptr) return;
  EXPECT_EQ(DropOFR(&b->ofr, true, b), 0);
  ReleaseOCB(&b);
}

// Runs as a session: CurrentSession for the object's life, the previous one restored after.
class AsSession {
 public:
  explicit AsSession(SessionRec* s) : saved_(CurrentSession) { CurrentSession = s; }
  ~AsSession() { CurrentSession = saved_; }
  AsSession(const AsSession&) = delete;
  AsSession& operator=(const AsSession&) = delete;

 private:
  SessionRec* saved_;
};

// A post office with the container folder "C1" and a session allowed 10 MB.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = env_.MakeFolder("C1");
    session_.number = 3;
    session_.memLimit = 10000000;
  }
  // Opens C1/<name> for reading and writing (expects success; null on failure).
  OCB* Open(const std::string& name, uint16_t type) {
    OCB* b = nullptr;
    EXPECT_EQ(ObjOpen(Obj(folder_, name, type), &b, kAccessReadWrite, false, 0), 0) << name;
    return b;
  }
  static void Drop(OCB*& b) { DropBlock(b); }

  StoreEnv env_;
  uint32_t folder_ = 0;
  SessionRec session_;
};

}  // namespace vell::testing
