// Name lists of an open document edited entry by entry, extended names copied between
// documents, and counted subject prefixes.
#include "server/service/namelists.h"
#include "server/service/subjprefix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/module.h"
#include "runtime/klres.h"
#include "server/service/putobjdata.h"
#include "server/store/objects/objclose.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/entryformat.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/tests/storecore_fixture.h"

namespace {

using vell::testing::AsSession;
using vell::testing::DocumentBytes;

// Puts the length in one byte ahead of the text, so the text must stay within 255 characters.
std::string PStr(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
// Points into the string it is given, so that string must live as long as the pointer is used.
// That is why the tests keep the PStr result in a local first.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The number picks the prefix text: 6 gives "Re", 9 "Fwd" and 21 "Copy". The resource chain is set
// up before the first call.
TEST(AddSubjectPrefix, CountsRepeatedPrefixes) {
  KLInitResourceChain(GetModuleHandleA(nullptr));
  // A prefix is counted up if it stands at the start and is followed by ": ", with or without a
  // number in parentheses. "Re(x): A" and "Re(2)" fail that test and get a fresh "Re: " in front.
  // The last case shows the cut: 4 characters of prefix and 77 of the 81 x's make 81 again.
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
    AddSubjectPrefix(U(in), 1252, out, 1252, c.prefix);
    // The result is read by its length byte, so a wrong length fails even when the characters are
    // right.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out + 1), out[0]), c.expected);
  }
}

// Makes a name record with just its text and kind set. Tests that need an id, a volume or an
// extended index set those afterwards.
NameID Name(const std::string& text, uint16_t kind = 1) {
  NameID n;
  const std::string p = PStr(text);
  n.SetPStr(NameID::kName, NameID::kNameField, U(p));
  n.SetU16(NameID::kKind, kind);
  return n;
}

// Reads a text from the start of a record. It serves name records and extended name records alike,
// since both begin with the length byte of their text.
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
    // The count comes from the header and the names from StuffName, so a header out of step with
    // the list shows up as a failed read or a missing name.
    const DocHeader h = OFRDocHeader(*doc->ofr);
    // Handles lists 4 and 5; another type would be read with the count of list 5.
    const int count = h.U16(dataType == 4 ? DocHeader::kToCount : DocHeader::kNames5Count);
    for (int i = 0; i < count; ++i) {
      NameID n;
      // A non-fatal check, because the fatal ASSERT forms can't be used in a function that returns
      // a value.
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
  // Position 32000 is far past the end, so Bob and then Carol are appended. Alice then goes in at
  // 0 and moves both up by one.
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

  // Replacing Bob at position 1 leaves three names, so 3 is the first position out of range.
  // Insert takes such a position as "append", but delete and read refuse it with 1030.
  NameID barb = Name("Barbara");
  EXPECT_EQ(StuffName(doc, 4, 1, barb.bytes(), kNameReplace), 0);
  EXPECT_EQ(StuffName(doc, 4, 3, barb.bytes(), kNameDelete), 1030) << "position = count";
  EXPECT_EQ(StuffName(doc, 4, 3, barb.bytes(), kNameRead), 1030);
  // Alice goes. The record passed holds Barbara, so it is the position and not the name that picks
  // the entry.
  EXPECT_EQ(StuffName(doc, 4, 0, barb.bytes(), kNameDelete), 0);
  EXPECT_EQ(Names(doc, 4), (std::vector<std::string>{"Barbara", "Carol"}));
  EXPECT_EQ(Names(doc, 5), (std::vector<std::string>{"Dave"}));
  EXPECT_EQ(StuffName(doc, 6, 0, barb.bytes(), kNameInsert), 1023) << "the body is no name list";
  EXPECT_EQ(StuffName(doc, kAuthorPart, 0, barb.bytes(), kNameReplace), 1023) << "not an extended client";
  // The edits so far are in the open object and marked as unsaved; the close below writes them
  // out.
  EXPECT_EQ(doc->ofr->dataDirty, 1u);
  EXPECT_EQ(CloseObj(doc, kCloseFromNoList, 1, 1, 0), 0);

  // The close wrote the lists: a fresh open reads them back.
  doc = Open("D", kObjMessage);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(Names(doc, 4), (std::vector<std::string>{"Barbara", "Carol"}));
  EXPECT_EQ(CloseObj(doc, kCloseFromNoList, 1, 1, 0), 0);

  // A folder has no To list, so the insert that worked on the document is refused with 1023 here.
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
  // No full name is passed, so this entry takes no extended name. It is the contrast to the next
  // one in the copy below.
  EXPECT_EQ(StuffNameExt(d, 4, 0, &plain, kNameInsert, nullptr), 0);
  // 0xA001 is bits 15, 13 and 0. The copy further down must arrive with bit 0 alone.
  NameID full = Name("ally", 0xA001);
  const std::string longName = PStr("Alice Liddell <alice@wonderland.example>");
  EXPECT_EQ(StuffNameExt(d, 4, 1, &full, kNameInsert, U(longName)), 0);
  // The index counts from 1, and the call writes it back into the caller's record. Reading the
  // extended names themselves counts from 0, as the read at position 0 below shows.
  EXPECT_EQ(full.I16(NameID::kExtIndex), 1);
  // A full name makes no sense with a read and is refused with 1017.
  EXPECT_EQ(StuffNameExt(d, 4, 1, &full, kNameRead, U(longName)), 1017);

  // Both names go from one document to the other's list 5. Just the second has an extended name,
  // so the target ends with two names and one extended name.
  EXPECT_EQ(CopyObjPart(d, plain, e, 5, 0), 0);
  EXPECT_EQ(CopyObjPart(d, full, e, 5, 1), 0);
  const DocHeader h = OFRDocHeader(*e->ofr);
  EXPECT_EQ(h.U16(DocHeader::kNames5Count), 2);
  EXPECT_EQ(h.U16(DocHeader::kExtCount), 1);
  NameID copied;
  EXPECT_EQ(StuffName(e, 5, 1, copied.bytes(), kNameRead), 0);
  EXPECT_EQ(copied.U16(NameID::kKind), 0x0001) << "bits 13 and 15 cleared";
  // The index refers to the extended names of the document that received the copy, where the full
  // name is entry 1.
  EXPECT_EQ(copied.I16(NameID::kExtIndex), 1);
  uint8_t ext[kExtndNameSize] = {};
  EXPECT_EQ(StuffName(e, kExtNamePart, 0, ext, kNameRead), 0);
  EXPECT_EQ(NameText(ext), "Alice Liddell <alice@wonderland.example>");
  EXPECT_EQ(CloseObj(d, kCloseFromNoList, 1, 0, 0), 0);
  EXPECT_EQ(CloseObj(e, kCloseFromNoList, 1, 0, 0), 0);
}

TEST_F(NameLists, PutObjDataGivesANewNameItsFullName) {
  AsSession as(&session_);
  OCB* d = Open("D", kObjMessage);
  ASSERT_NE(d, nullptr);
  NameID n = Name("bob");
  const std::string full = PStr("Robert Tables");
  // PutObjData takes the record as raw bytes and, like StuffNameExt, writes the new extended index
  // back into it.
  EXPECT_EQ(PutObjData(d, 4, 0, n.bytes(), kNameInsert, U(full)), 0);
  EXPECT_EQ(n.I16(NameID::kExtIndex), 1) << "the caller's record shows its extended index";
  EXPECT_EQ(OFRDocHeader(*d->ofr).U16(DocHeader::kExtCount), 1);
  // A null object is answered with 1015 instead of being followed.
  EXPECT_EQ(PutObjData(nullptr, 4, 0, n.bytes(), kNameInsert, nullptr), 1015);
  EXPECT_EQ(CloseObj(d, kCloseFromNoList, 1, 0, 0), 0);
}

// The access-list parts written into a container's header and permission list, and a member
// link placed into the member's desktop.
TEST_F(NameLists, AccessListGroupsEntriesAndMemberLinks) {
  ASSERT_TRUE(env_.Write("C1/F", vell::testing::ContainerBytes(kObjFolder)));
  const uint32_t member = env_.MakeFolder("U1");
  // The member link at the end is written into this desktop, so the file has to exist before the
  // insert into part 30.
  ASSERT_TRUE(env_.Write("U1/ENInfo", vell::testing::ContainerBytes(kObjDeskTop)));
  AsSession as(&session_);
  OCB* f = Open("F", kObjFolder);
  ASSERT_NE(f, nullptr);

  // Kind 16 is a group that part 19 accepts. It is stored by its extended index, 5, in the
  // header's group list.
  NameID group = Name("Staff", 16);
  group.SetI16(NameID::kExtIndex, 5);
  EXPECT_EQ(ACLDataOp(f, 19, 0, group.bytes(), kNameInsert), 0);
  DirHeader h = OFRDirHeader(*f->ofr);
  EXPECT_TRUE(PGListHas(h.bytes() + DirHeader::kPGList, DirHeader::kPGListSize, 5));
  NameID person = Name("Bob", 1);
  // A name of kind 1 has no place in the group list and is refused with 1023.
  EXPECT_EQ(ACLDataOp(f, 19, 0, person.bytes(), kNameInsert), 1023);
  int32_t e = 0;
  // Adds groups with differing indexes until one is refused. The bound of 200 ends the loop even
  // if the limit is not enforced, and the check below then fails.
  for (int i = 0; i < 200 && e == 0; ++i) {
    group.SetI16(NameID::kExtIndex, static_cast<int16_t>(20000 + i));
    e = ACLDataOp(f, 19, 1, group.bytes(), kNameInsert);
  }
  EXPECT_EQ(e, 1018) << "the list holds at most 100 bytes";
  // `group` still holds the index that was refused last, so position 0 alone leads to the removal
  // of group 5.
  EXPECT_EQ(ACLDataOp(f, 19, 0, group.bytes(), kNameDelete), 0);
  // `h` is a copy of the header, so it must be fetched again to see the deletion.
  h = OFRDirHeader(*f->ofr);
  EXPECT_FALSE(PGListHas(h.bytes() + DirHeader::kPGList, DirHeader::kPGListSize, 5));

  NameID staff = Name("Staff", 11);  // kind 11: a privilege group
  staff.SetU32(NameID::kId, 42);
  staff.SetI16(NameID::kExtIndex, 7);
  EXPECT_EQ(ACLDataOp(f, 29, 0, staff.bytes(), kNameInsert), 0);
  // The buffer has the size of a name record, but a part 29 read fills its start with a permission
  // entry, which is copied out below.
  uint8_t read[kNameIDSize] = {};
  EXPECT_EQ(ACLDataOp(f, 29, 0, read, kNameRead), 0);
  PermEntry entry;
  std::memcpy(entry.bytes(), read, PermEntry::kSize);
  // The entry takes its client id from the name's id and its group index from the extended index.
  // Kind 11 shows up as the two group flags.
  EXPECT_EQ(entry.U32(PermEntry::kClientId), 42u);
  EXPECT_EQ(entry.U16(PermEntry::kFlags), kPermIsGroup | kPermGroupInField);
  EXPECT_EQ(entry.I16(PermEntry::kGroupIndex), 7);

  NameID bob = Name("Bob", 1);
  // The volume and directory tell the insert where this member's desktop lies; the folder's own
  // lists don't hold the link.
  bob.SetU32(NameID::kId, 77);
  bob.SetI16(NameID::kVolume, 1);
  bob.SetU32(NameID::kDirId, member);
  EXPECT_EQ(ACLDataOp(f, 30, 0, bob.bytes(), kNameInsert), 0);
  // Read from the file and not from an open object, so the link must already have been written
  // out.
  const std::string desk = env_.Read("U1/ENInfo");
  DirHeader d;
  ASSERT_TRUE(d.FromBytes(reinterpret_cast<const uint8_t*>(desk.data()), desk.size()));
  ASSERT_EQ(d.records(), 1u);
  ItemRec link;
  std::memcpy(link.bytes(), desk.data() + d.itemStart(), kItemFixedSize);
  EXPECT_EQ(link.flags() & kItemLink, kItemLink);
  EXPECT_EQ(link.type(), kObjFolder);
  const int32_t linkedDir = link.location().dirId;  // copied out: ObjSpec's fields are packed
  // The link points back to the directory that holds the shared folder, not to the member's own.
  EXPECT_EQ(linkedDir, static_cast<int32_t>(folder_));
  // Part 30 takes the insert above but refuses a delete with 1017.
  EXPECT_EQ(ACLDataOp(f, 30, 0, bob.bytes(), kNameDelete), 1017);

  // Only a holder of the access-list right changes an access list.
  f->type = kObjACL;
  f->rights &= ~0x0001u;
  // Goes through PutObjData, since that is the entry point where the missing right is answered,
  // here with 1030.
  EXPECT_EQ(PutObjData(f, 19, 0, group.bytes(), kNameInsert, nullptr), 1030);
  // The type was changed just for the check above. It is put back so that the close handles the
  // object as the folder it is.
  f->type = kObjFolder;
  EXPECT_EQ(CloseObj(f, kCloseFromNoList, 1, 0, 0), 0);
}

}  // namespace
