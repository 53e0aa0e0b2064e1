// Objects made in a container on the fault seam, stopped after each change to the disk, as a
// machine that keeps only what was synced and as a killed process that keeps all it wrote;
// then the store started again on what is left: the container opens, every item it lists
// opens whole, the interrupted object is whole or absent, and making it again succeeds. The
// same for a permission entry put in front of a container's item records, which moves them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "server/fid/fid.h"
#include "server/fid/postoffice.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/store/items/attach.h"
#include "server/store/items/holes.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objlock.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/access/privgroups.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/storereset.h"
#include "server/store/tests/items_fixture.h"
#include "server/store/tests/storecore_fixture.h"
#include "testing/faultfs.h"
#include "testing/memfs.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::FaultFiles;
using vell::testing::IsOk;
using vell::testing::MemFiles;
using vell::testing::Obj;
using vell::testing::Pattern;
using vell::testing::PString;
using vell::testing::U;

int32_t Start() {
  if (!OpenPostOffice(true, nullptr).ok()) return -1;
  const int32_t e = OpenStoreFiles();
  InitTypeFlags();
  if (e == 0 && InitOFT(1) != 0) return -1;
  return e;
}

// The end of the store; what a stopped disk keeps is decided by the file system below.
void Stop() {
  FreeOFT();
  (void)SaveStoreFiles(0);
  ResetStoreState();
  FIDShutdown();
}

// The volume's conference container, open (null when it cannot be: a stopped disk).
OCB* OpenC() {
  int32_t dir = 0;
  if (GetVolRootDirID(1, &dir) != 0 || GetDirID(1, &dir, U(PString("C"))) != 0) return nullptr;
  OCB* c = nullptr;
  return ObjOpen(Obj(static_cast<uint32_t>(dir), "ENInfo", kObjConference), &c, kAccessReadWrite, false, 0) == 0 ? c
                                                                                                                : nullptr;
}

// What the container lists, each item opened: its records, or a problem ("" none). The
// container's permission entries go into *entries when given.
std::string ListWhole(std::vector<ItemRec>* items, std::vector<PermEntry>* entries = nullptr) {
  OCB* c = OpenC();
  if (c == nullptr) return "the container does not open";
  std::string problem;
  const DirHeader h = OFRDirHeader(*c->ofr);
  if (h.itemStart() != kDirHeaderSize + h.preIndexBytes() + kPermEntrySize * h.indexCount()) {
    problem = "the header does not fit its permission list";
  }
  for (int32_t i = 0; problem.empty() && i < static_cast<int32_t>(h.records()); ++i) {
    ItemRec item;
    int32_t offset = 0;
    if (GetItemRec(c->ofr, i, &offset, &item) != 0) {
      problem = "item " + std::to_string(i) + " does not read";
      break;
    }
    items->push_back(item);
    const ObjSpec where = item.location();
    ObjectId id{};
    id.volume = where.volume;
    id.dirId = where.dirId;
    std::memcpy(id.name, where.name, sizeof id.name);
    id.type = item.type();
    OCB* o = nullptr;
    if (const int32_t e = ObjOpen(id, &o, kAccessRead, false, 0); e != 0) {
      problem = "item " + std::to_string(i) + " does not open: " + std::to_string(e);
      break;
    }
    if (id.type == kObjQVF) {
      const FileHeader f = OFRFileHeader(*o->ofr);
      if (f.U32(FileHeader::kMagic) != kQVFMagic) problem = "an uploaded file without its header";
    }
    (void)ItemsCloseBlock(&o);
  }
  for (int32_t i = 0; entries != nullptr && problem.empty() && i < static_cast<int32_t>(h.indexCount()); ++i) {
    PermEntry e;
    int32_t at = i;
    if (!IndexEntryOp(c->ofr, &at, &e, kEntryRead).ok()) problem = "a permission entry does not read";
    entries->push_back(e);
  }
  (void)ItemsCloseBlock(&c);
  return problem;
}

std::string Bytes(const ItemRec& r) { return std::string(reinterpret_cast<const char*>(r.bytes()), kItemFixedSize); }
std::string Bytes(const PermEntry& e) { return std::string(reinterpret_cast<const char*>(e.bytes()), kPermEntrySize); }

// Makes one object in the conference container; with data, an uploaded file of two forks.
KLErr Make(uint16_t type, const std::string& name, const std::string& data = "") {
  OCB* c = OpenC();
  if (c == nullptr) return kSrvErrInvalidObjID;
  int32_t index = -1;
  OCB* made = nullptr;
  KLErr rc = ObjCreate(type, U(PString(name.c_str())), c, &index, &made, 0,
                       data.empty() ? kCreateClose | kCreateInParent : kCreateInParent);
  if (rc.ok() && made != nullptr) {
    rc = OpenObjFork(made, kDataFork, true);
    for (size_t done = 0; rc.ok() && made != nullptr && done < data.size(); done += 3000) {
      const size_t n = std::min<size_t>(3000, data.size() - done);
      rc = UploadBlock(data.data() + done, static_cast<uint32_t>(n), done + n == data.size(), &made);
    }
    if (rc.ok() && made != nullptr) rc = OpenObjFork(made, kRsrcFork, true);
    if (rc.ok() && made != nullptr) rc = UploadBlock("fork", 4, true, &made);
    if (made != nullptr) (void)ItemsCloseBlock(&made);
  }
  (void)ItemsCloseBlock(&c);
  return rc;
}

PermEntry Entry(uint32_t clientId) {
  PermEntry e;
  e.SetU32(PermEntry::kClientId, clientId);
  e.SetU32(PermEntry::kRights, 0x0120);
  return e;
}

KLErr InsertEntry(uint32_t clientId) {
  OCB* c = OpenC();
  if (c == nullptr) return kSrvErrInvalidObjID;
  PermEntry e = Entry(clientId);
  int32_t at = 0;
  const KLErr rc = IndexEntryOp(c->ofr, &at, &e, kEntryInsert);
  (void)ItemsCloseBlock(&c);
  return rc;
}

class CreationStops : public ::testing::Test {
 protected:
  // A post office whose conference container lists `items` messages and holds two
  // permission entries; its listing then.
  void MakeBase(int items) {
    vell::platform::UseFileSystem(&base_);
    ASSERT_EQ(Start(), 0);
    for (int i = 0; i < items; ++i) ASSERT_THAT(Make(kObjMessage, "m" + std::to_string(i)), IsOk());
    ASSERT_THAT(InsertEntry(7), IsOk());
    ASSERT_THAT(InsertEntry(8), IsOk());
    ASSERT_EQ(ListWhole(&items_, &entries_), "");
    Stop();
    base_.Kill();
    vell::platform::UseFileSystem(nullptr);
  }

  // Runs `work` on a copy of the base stopped after each of its changes, as a machine and as
  // a killed process, until it runs through; after each stop the store starts again and
  // `check` says what is wrong ("" when nothing).
  void EveryStop(const std::function<void()>& work, const std::function<std::string()>& check) {
    for (const bool machine : {true, false}) {
      for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE("stopped after change " + std::to_string(n) + (machine ? ", machine" : ", process killed"));
        MemFiles mem;
        mem.CopyFrom(base_);
        FaultFiles fault(mem);
        vell::platform::UseFileSystem(&fault);
        fault.StopAfterChanges(n);
        if (Start() == 0) work();
        const bool stopped = fault.Stopped();
        Stop();
        if (machine) mem.Crash();
        else mem.Kill();
        vell::platform::UseFileSystem(&mem);
        EXPECT_EQ(Start(), 0) << "the next start fails";
        EXPECT_EQ(check(), "");
        Stop();
        mem.Kill();
        vell::platform::UseFileSystem(nullptr);
        if (!stopped) break;
      }
    }
  }

  // The listing holds the base's items, then at most `made` new ones named `name`, each
  // whole; then a new one can be made.
  std::string KeptAndOneMore(uint16_t type, const std::string& name, const std::string& data = "") {
    std::vector<ItemRec> now;
    std::string problem = ListWhole(&now);
    if (!problem.empty()) return problem;
    if (now.size() < items_.size() || now.size() > items_.size() + 1) return "the listing lost or gained items";
    for (size_t i = 0; i < items_.size(); ++i) {
      if (Bytes(now[i]) != Bytes(items_[i])) return "item " + std::to_string(i) + " changed";
    }
    if (now.size() > items_.size() && now.back().type() != type) return "the new item has another type";
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA("C:\\PostOffice\\C\\*.NEW", &found);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      return std::string("a temporary file is left: ") + found.cFileName;
    }
    if (!Make(type, name, data).ok()) return "a second creation fails";
    now.clear();
    return ListWhole(&now);
  }

  vell::testing::FidEnv env_;
  MemFiles base_;
  std::vector<ItemRec> items_;
  std::vector<PermEntry> entries_;
};

// Folders in the conference container's folder that have no container file.
std::string FoldersWithoutInfo() {
  std::string found;
  WIN32_FIND_DATAA f;
  HANDLE find = FindFirstFileA("C:\\PostOffice\\C\\*", &f);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    const std::string name = f.cFileName;
    if ((f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || name == "." || name == "..") continue;
    if (GetFileAttributesA(("C:\\PostOffice\\C\\" + name + "\\ENInfo").c_str()) == INVALID_FILE_ATTRIBUTES) {
      found += name + " ";
    }
  } while (FindNextFileA(find, &f));
  FindClose(find);
  return found;
}

TEST_F(CreationStops, AFolderIsWholeOrAbsent) {
  MakeBase(2);
  EveryStop([] { (void)Make(kObjFolder, "Projects"); },
            [this]() -> std::string {
              if (const std::string left = FoldersWithoutInfo(); !left.empty()) return "folders left half made: " + left;
              return KeptAndOneMore(kObjFolder, "Again");
            });
}

TEST_F(CreationStops, AMessageIsWholeOrAbsent) {
  MakeBase(2);
  EveryStop([] { (void)Make(kObjMessage, "Hello"); },
            [this] { return KeptAndOneMore(kObjMessage, "Again"); });
}

TEST_F(CreationStops, AnUploadedFileIsWholeOrAbsent) {
  MakeBase(2);
  const std::string data = Pattern(7000);
  EveryStop([&] { (void)Make(kObjQVF, "notes.txt", data); },
            [&] { return KeptAndOneMore(kObjQVF, "again.txt", data); });
}

// The entry goes in front of 40 item records of 184 bytes: the move spans blocks.
TEST_F(CreationStops, APermissionEntryMovingTheItemsIsWholeOrAbsent) {
  MakeBase(40);
  EveryStop([] { (void)InsertEntry(9); },
            [this]() -> std::string {
              std::vector<ItemRec> now;
              std::vector<PermEntry> entries;
              std::string problem = ListWhole(&now, &entries);
              if (!problem.empty()) return problem;
              if (now.size() != items_.size()) return "the item count changed";
              for (size_t i = 0; i < items_.size(); ++i) {
                if (Bytes(now[i]) != Bytes(items_[i])) return "item " + std::to_string(i) + " moved wrongly";
              }
              const bool added = entries.size() == entries_.size() + 1;
              if (!added && entries.size() != entries_.size()) return "the entry count is neither before nor after";
              if (added && Bytes(entries[0]) != Bytes(Entry(9))) return "the new entry is not first";
              for (size_t i = 0; i < entries_.size(); ++i) {
                if (Bytes(entries[i + (added ? 1 : 0)]) != Bytes(entries_[i])) return "an old entry changed";
              }
              if (!InsertEntry(10).ok()) return "a second insert fails";
              now.clear();
              entries.clear();
              problem = ListWhole(&now, &entries);
              if (problem.empty() && entries.size() != entries_.size() + (added ? 2 : 1)) return "the second insert is lost";
              return problem;
            });
}

}  // namespace
