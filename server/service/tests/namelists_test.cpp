// Name lists of an open document edited entry by entry, extended names copied between
// documents, and counted subject prefixes.
#include "server/service/namelists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/module.h"
#include "runtime/klres.h"
#include "server/store/objclose.h"
#include "server/store/objformat.h"
#include "server/store/objtypes.h"
#include "server/store/openobj.h"
#include "server/store/tests/storecore_fixture.h"

namespace {

using vell::testing::AsSession;
using vell::testing::DocumentBytes;

std::string PStr(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(AddSubjectPrefix, CountsRepeatedPrefixes) {
  KLInitResourceChain(GetModuleHandleA(nullptr));
  struct Case {
    std::string subject;
    int32_t prefix;
    std::string expected;
  } cases[] = {
      {"Hello", 6, "Re: Hello"},
      {"Re: Hello", 6, "Re(2): Hello"},
      {"Re(2): Hello", 6, "Re(3): Hello"},
      {"Re(41): Hello", 6, "Re(42): Hello"},
      {"Re: ", 6, "Re(2): "},
      {"Re(x): A", 6, "Re: Re(x): A"},
      {"Re(2)", 6, "Re: Re(2)"},
      {"Fwd: Hi", 6, "Re: Fwd: Hi"},
      {"(2): Hi", 6, "Re: (2): Hi"},
      {"Fwd: Hi", 9, "Fwd(2): Hi"},
      {"Lunch", 21, "Copy: Lunch"},
      {std::string(81, 'x'), 6, "Re: " + std::string(77, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const std::string in = PStr(c.subject);
    unsigned char out[256] = {};
    uint16_t page = 0;
    AddSubjectPrefix(U(in), 1252, out, &page, c.prefix);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out + 1), out[0]), c.expected);
    EXPECT_EQ(page, 1252);
  }
}

NameID Name(const std::string& text, uint16_t kind = 1) {
  NameID n;
  const std::string p = PStr(text);
  n.SetPStr(NameID::kName, NameID::kNameField, U(p));
  n.SetU16(NameID::kKind, kind);
  return n;
}

std::string NameText(const uint8_t* record) { return std::string(reinterpret_cast<const char*>(record + 1), record[0]); }

class NameLists : public vell::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(env_.Write("C1/D", DocumentBytes(true)));
    ASSERT_TRUE(env_.Write("C1/E", DocumentBytes(true)));
  }
  // The names of list `dataType` of `doc`, read back one by one.
  std::vector<std::string> Names(OCB* doc, int32_t dataType) {
    std::vector<std::string> out;
    const DocHeader h = OFRDocHeader(*doc->ofr);
    const int count = h.U16(dataType == 4 ? DocHeader::kToCount : DocHeader::kNames5Count);
    for (int i = 0; i < count; ++i) {
      NameID n;
      EXPECT_EQ(StuffName(doc, dataType, i, n.bytes(), kNameRead), 0);
      out.push_back(NameText(n.bytes()));
    }
    return out;
  }
};

TEST_F(NameLists, InsertReplaceDeleteAndReadKeepTheCount) {
  AsSession as(&session_);
  OCB* doc = Open("D", kObjMessage);
  ASSERT_NE(doc, nullptr);
  for (const char* n : {"Bob", "Carol"}) {
    NameID name = Name(n);
    EXPECT_EQ(StuffName(doc, 4, 32000, name.bytes(), kNameInsert), 0) << "past the end appends";
  }
  NameID alice = Name("Alice");
  EXPECT_EQ(StuffName(doc, 4, 0, alice.bytes(), kNameInsert), 0);
  NameID cc = Name("Dave");
  EXPECT_EQ(StuffName(doc, 5, 0, cc.bytes(), kNameInsert), 0);
  EXPECT_EQ(Names(doc, 4), (std::vector<std::string>{"Alice", "Bob", "Carol"}));
  EXPECT_EQ(Names(doc, 5), (std::vector<std::string>{"Dave"})) << "the Cc names follow the To names";

  NameID barb = Name("Barbara");
  EXPECT_EQ(StuffName(doc, 4, 1, barb.bytes(), kNameReplace), 0);
  EXPECT_EQ(StuffName(doc, 4, 3, barb.bytes(), kNameDelete), 1030) << "position = count";
  EXPECT_EQ(StuffName(doc, 4, 3, barb.bytes(), kNameRead), 1030);
  EXPECT_EQ(StuffName(doc, 4, 0, barb.bytes(), kNameDelete), 0);
  EXPECT_EQ(Names(doc, 4), (std::vector<std::string>{"Barbara", "Carol"}));
  EXPECT_EQ(Names(doc, 5), (std::vector<std::string>{"Dave"}));
  EXPECT_EQ(StuffName(doc, 6, 0, barb.bytes(), kNameInsert), 1023) << "the body is no name list";
  EXPECT_EQ(StuffName(doc, kAuthorPart, 0, barb.bytes(), kNameReplace), 1023) << "not an extended client";
  EXPECT_EQ(doc->ofr->dataDirty, 1u);
  EXPECT_EQ(CloseObj(doc, kCloseFromNoList, 1, 1, 0), 0);

  // The close wrote the lists: a fresh open reads them back.
  doc = Open("D", kObjMessage);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(Names(doc, 4), (std::vector<std::string>{"Barbara", "Carol"}));
  EXPECT_EQ(CloseObj(doc, kCloseFromNoList, 1, 1, 0), 0);

  ASSERT_TRUE(env_.Write("C1/F", vell::testing::ContainerBytes(kObjFolder)));
  OCB* folder = Open("F", kObjFolder);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(StuffName(folder, 4, 0, barb.bytes(), kNameInsert), 1023);
  EXPECT_EQ(CloseObj(folder, kCloseFromNoList, 1, 1, 0), 0);
}

TEST_F(NameLists, ExtendedNamesTravelWithACopiedName) {
  AsSession as(&session_);
  OCB* d = Open("D", kObjMessage);
  OCB* e = Open("E", kObjMessage);
  ASSERT_TRUE(d != nullptr && e != nullptr);
  NameID plain = Name("Plain");
  EXPECT_EQ(StuffNameExt(d, 4, 0, &plain, kNameInsert, nullptr), 0);
  NameID full = Name("ally", 0xA001);
  const std::string longName = PStr("Alice Liddell <alice@wonderland.example>");
  EXPECT_EQ(StuffNameExt(d, 4, 1, &full, kNameInsert, U(longName)), 0);
  EXPECT_EQ(full.I16(NameID::kExtIndex), 1);
  EXPECT_EQ(StuffNameExt(d, 4, 1, &full, kNameRead, U(longName)), 1017);

  EXPECT_EQ(CopyObjPart(d, plain, e, 5, 0), 0);
  EXPECT_EQ(CopyObjPart(d, full, e, 5, 1), 0);
  const DocHeader h = OFRDocHeader(*e->ofr);
  EXPECT_EQ(h.U16(DocHeader::kNames5Count), 2);
  EXPECT_EQ(h.U16(DocHeader::kExtCount), 1);
  NameID copied;
  EXPECT_EQ(StuffName(e, 5, 1, copied.bytes(), kNameRead), 0);
  EXPECT_EQ(copied.U16(NameID::kKind), 0x0001) << "bits 13 and 15 cleared";
  EXPECT_EQ(copied.I16(NameID::kExtIndex), 1);
  uint8_t ext[kExtndNameSize] = {};
  EXPECT_EQ(StuffName(e, kExtNamePart, 0, ext, kNameRead), 0);
  EXPECT_EQ(NameText(ext), "Alice Liddell <alice@wonderland.example>");
  EXPECT_EQ(CloseObj(d, kCloseFromNoList, 1, 0, 0), 0);
  EXPECT_EQ(CloseObj(e, kCloseFromNoList, 1, 0, 0), 0);
}

}  // namespace
