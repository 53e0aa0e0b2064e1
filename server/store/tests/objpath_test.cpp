// Object paths inside the post office, and the paths the damaged-object reports print.
#include "server/store/objects/objpath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/fid/fid.h"
#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/tests/sysfiles_fixture.h"
#include "server/store/volumes/voltable.h"

namespace {

using vell::testing::PString;
using vell::testing::U;
using vell::testing::StoreFilesTest;


// One entry of a container. dirId and file together say where the object lies; for a folder that
// is its own directory and the container file inside it.
struct Item {
  uint16_t type;
  std::string name, subject;
  int32_t dirId;
  std::string file;
};

// A container file holding the items, records of 184 bytes.
std::string Container(const std::vector<Item>& items) {
  // An item extra of 0 keeps the records at their fixed size, so they can be appended back to
  // back.
  DirHeader h = DirHeader::New(kObjFolder, 0);
  h.SetU16(DirHeader::kItemCount, static_cast<uint16_t>(items.size()));
  std::string bytes(reinterpret_cast<const char*>(h.bytes()), DirHeader::kSize);
  for (const Item& i : items) {
    ItemRec r;
    r.SetU16(ItemRec::kType, i.type);
    r.SetPStr(ItemRec::kName, ItemRec::kNameField, U(PString(i.name.c_str())));
    r.SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, U(PString(i.subject.c_str())));
    ObjSpec at{};
    at.volume = 1;
    at.dirId = i.dirId;
    const std::string file = PString(i.file.c_str());
    // Copies the length byte too; the rest of the name is zero from the initialisation.
    std::memcpy(at.name, file.data(), file.size());
    r.SetSpec(ItemRec::kLocation, at);
    bytes.append(reinterpret_cast<const char*>(r.bytes()), kItemFixedSize);
  }
  return bytes;
}

class ObjPathTest : public StoreFilesTest {
 protected:
  void SetUp() override {
    StoreFilesTest::SetUp();
    env_.MakeFolder("C/Proj");
    int32_t conf = vell::testing::PoRootId();
    // GetDirID takes the parent in the variable and replaces it with the id of the named child, so
    // conf starts as the root and proj_ below as conf.
    ASSERT_EQ(GetDirID(1, &conf, U(PString("C"))), 0);
    conf_ = conf;
    proj_ = conf;
    ASSERT_EQ(GetDirID(1, &proj_, U(PString("Proj"))), 0);
    // The item is called Projects while the directory is Proj, which shows where each part of a
    // path came from.
    ASSERT_TRUE(env_.Write("C/ENInfo", Container({{kObjFolder, "Projects", "", proj_, "ENInfo"}})));
    // The first item points to another directory, so the search has to pass over it to reach the
    // document.
    ASSERT_TRUE(env_.Write("C/Proj/ENInfo", Container({{kObjFolder, "Other", "", 0x1234, "ENInfo"},
                                                        {kObjMessage, "Plan", "The plan", proj_, "5A.M01"}})));
    ObjSpec spec{};
    spec.volume = 1;
    spec.dirId = proj_;
    // Lower case, unlike the 5A.M01 in the container: finding the item must not depend on case.
    const std::string name = PString("5a.m01");
    std::memcpy(spec.name, name.data(), name.size());
    ObjSpecToObjectId(spec, kObjMessage, &doc_);
  }
  std::string Path(uint32_t options, size_t maximum = 255) {
    char out[300];
    GetObjPath(doc_, out, maximum, options);
    return out;
  }
  int32_t conf_ = 0;
  int32_t proj_ = 0;
  ObjectId doc_{};
};

TEST_F(ObjPathTest, FoldersAreNamedByTheirItemsUpToTheSystemFolder) {
  EXPECT_EQ(Path(0), "Projects/Plan");
  EXPECT_EQ(Path(kObjPathFoldersOnly), "Projects");
  EXPECT_EQ(Path(kObjPathSubject), "Projects/Plan") << "the type table is not filled yet";
  // Has to come after the check above, which needs the table still empty.
  InitTypeFlags();
  EXPECT_EQ(Path(kObjPathSubject), "Projects/The plan") << "a mail-like item by its subject";
  unsigned char vol[32];
  GetVolTableName(1, vol);
  EXPECT_EQ(Path(kObjPathVolume), "[" + std::string(reinterpret_cast<char*>(vol + 1), vol[0]) + "] Projects/Plan");
  EXPECT_EQ(Path(0, 6), "Projec");

  // A damaged container ends the walk with what was built: the folder's own name.
  std::string broken = env_.Read("C/ENInfo");
  broken[DirHeader::kMagic] = 0;
  ASSERT_TRUE(env_.Write("C/ENInfo", broken));
  ItemRec item;
  // Starts as true, so the check below proves that the failing call clears it.
  bool found = true;
  EXPECT_EQ(FindItemByLocation(1, conf_, 1, proj_, nullptr, &item, &found), kSrvErrObjectDamaged);
  EXPECT_FALSE(found);
  // Plan still comes from the intact container in Proj; only the folder's item in the parent is
  // out of reach.
  EXPECT_EQ(Path(0), "Proj/Plan");
}

TEST_F(ObjPathTest, DamagedObjectReportsPrintBothPaths) {
  ReportBadFID(doc_, "Bad document", kSrvErrDocumentDamaged);
  // This path follows the id, so it keeps the lower-case file name, while the second is made of
  // item names.
  EXPECT_TRUE(env_.console().Contains("Path: (C:\\PostOffice\\C\\Proj\\5a.m01)"));
  EXPECT_TRUE(env_.console().Contains("] Projects/Plan)"));
}

TEST_F(ObjPathTest, ItemCountsBeyondTheFileAreRefused) {
  std::string bytes = env_.Read("C/Proj/ENInfo");
  bytes[DirHeader::kItemCount] = 9;  // nine items claimed, two there
  ASSERT_TRUE(env_.Write("C/Proj/ENInfo", bytes));
  ItemRec item;
  bool found = true;
  // The wanted item is among the two records present, so the count must be checked against the
  // file size before the search.
  EXPECT_EQ(FindItemByLocation(1, proj_, 1, proj_, U(PString("5A.M01")), &item, &found), kSrvErrObjectDamaged);
  EXPECT_FALSE(found);
  // The parent's container is untouched and still names the folder.
  EXPECT_EQ(Path(0), "Projects") << "the object's own item cannot be read";
}

}  // namespace
