// Reports of damaged objects: the message, then the object's paths or its identity.
#include "server/store/format/formatreset.h"
#include "server/store/format/objreport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "server/log/tests/srvlog_fixture.h"
#include "server/store/format/objectid.h"

namespace {

struct Paths {
  std::string diskPath;
  std::string qvPath;
};
// The hook lambdas capture nothing, so they reach the running test's paths through this pointer.
// They use it unchecked: it must be set whenever a report can run.
Paths* gPaths = nullptr;

class ObjReportTest : public vell::testing::SrvLogTest {
 protected:
  void SetUp() override {
    SrvLogTest::SetUp();
    gPaths = &paths_;
    ObjReportHooks hooks{};
    hooks.objDiskPath = [](const ObjectId&, char* out, size_t size) {
      std::snprintf(out, size, "%s", gPaths->diskPath.c_str());
    };
    hooks.objPath = [](const ObjectId&, char* out, size_t size) { std::snprintf(out, size, "%s", gPaths->qvPath.c_str()); };
    ObjReportSetHooks(hooks);
  }
  void TearDown() override {
    ResetStoreFormatState();
    gPaths = nullptr;
    SrvLogTest::TearDown();
  }
  Paths paths_;
};

// Both paths are still empty in the first report, so the identity is printed instead: volume,
// folder number in decimal (0xD001 is 53249) and name. Once the paths are filled in, each gets its
// own line, and every line repeats the error text.
TEST_F(ObjReportTest, BadFIDReportsThePathsOrTheIdentity) {
  ObjSpec spec{};
  spec.volume = 3;
  spec.dirId = 0xD001;
  KLCToPStr(spec.name, "Inbox");
  ReportBadObjSpecF(spec, 1005, "Cannot open %s", "item");
  EXPECT_EQ(env_.console().Text(), stamp_ + "Cannot open item Error 1005 - Invalid ObjID \n" + stamp_ +
                                        "Path: (Bad FID: (3,53249,Inbox)) Error 1005 - Invalid ObjID \n");

  env_.console().Clear();
  paths_.diskPath = "C:\\PostOffice\\D001\\Inbox";
  paths_.qvPath = "Conferences:Inbox";
  ObjectId id;
  ObjSpecToObjectId(spec, 2, &id);
  ReportBadFID(id, "Damaged", 1007);
  const std::string err = " Error 1007 - Server object is damaged \n";
  EXPECT_EQ(env_.console().Text(), stamp_ + "Damaged" + err + stamp_ + "Path: (C:\\PostOffice\\D001\\Inbox)" + err +
                                        stamp_ + "QVPath: (Conferences:Inbox)" + err);

  env_.console().Clear();
  // With inReport set the QVPath line must be missing, although the path is still filled in.
  sinks_.inReport = true;
  ReportBadFIDF(id, 1007, "Damaged %d", 2);
  EXPECT_EQ(env_.console().Text().find("QVPath"), std::string::npos);
}

}  // namespace
