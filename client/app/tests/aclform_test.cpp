// The permissions form's rights table, presets and entry records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/app/aclform.h"
#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"

namespace {

// Checks how a rights word maps to a preset, a label and the cells of a clickable bar, and how
// access entries travel in and out of protocol records. The rights tests feed plain words to the
// lookup functions and then drive a CRightsBar, whose entry holds the word that clicks change. The
// entry tests build a raw message with EntryMessage, read it with ReadAclEntry, and expect either
// a filled entry or an error with an empty one. Names carry their length in the first byte
// throughout.
struct PresetCase {
  uint32_t rights;
  int32_t preset;
  std::string label;
};

TEST(AclRights, APresetShowsForExactlyItsRightsAndCustomForAnyOther) {
  // XOR removes a right that is set and adds one that is not: 122624 holds bit 8, so that case
  // loses a right, while bit 3 is clear there, so that case gains one. Either difference is enough
  // to make the word Custom.
  const PresetCase cases[] = {
      {0, 0, "Disallowed"},
      {87552, 87552, "Reader"},
      {122624, 122624, "Contributor"},
      {122624 | (1u << 7), 122752, "Approver"},  // Contributor with Approve items
      {122624 ^ (1u << 8), -1, "Custom"},  // Contributor without Delete own items
      {122624 ^ (1u << 3), -1, "Custom"},
      {131071, 131071, "Controller"},
      {87552 | 0x4000000u, 87552, "Reader"},  // bits above the mask do not count
  };
  for (const PresetCase& c : cases) {
    EXPECT_EQ(AclPresetFor(c.rights), c.preset) << c.rights;
    EXPECT_EQ(AclPresetLabel(AclPresetFor(c.rights)), c.label) << c.rights;
  }
}

TEST(AclRights, ReaderIsOpenSearchOpenItemsDownloadAndHistory) {
  uint32_t rights = 0;
  // Bits 9, 10, 12, 14 and 16 give 512 + 1024 + 4096 + 16384 + 65536 = 87552.
  for (int bit : {9, 10, 12, 14, 16}) rights |= 1u << bit;
  EXPECT_EQ(rights, kRightsReader);
  EXPECT_NE(AclPresetChoices().find("Reader=87552;Contributor=122624;Approver=122752"), std::string::npos);
  // "Custom=-1" is nine characters long, so a last match at size minus 9 means the list ends with
  // it.
  EXPECT_EQ(AclPresetChoices().rfind("Custom=-1"), AclPresetChoices().size() - 9);
}

TEST(AclRights, CellsMapToBitsAndTheCalendarBarHasAnEighteenthAndADeadCell) {
  struct {
    int32_t cell;
    bool calendar;
    int32_t bit;
  } cases[] = {{0, false, 0}, {7, false, 7}, {13, false, 13}, {16, false, 16}, {17, false, -1}, {-1, false, -1},
               {13, true, -1}, {16, true, 16}, {17, true, 21}, {18, true, -1}};
  for (const auto& c : cases) EXPECT_EQ(RightsCellBit(c.cell, c.calendar), c.bit) << c.cell << " " << c.calendar;
  EXPECT_TRUE(IsCalendarObjectClass(63));
  EXPECT_TRUE(IsCalendarObjectClass(64));
  EXPECT_FALSE(IsCalendarObjectClass(1));
}

TEST(AclRights, AClickTogglesTheRightOfTheCellUnderThePointer) {
  CRightsBar bar;
  bar.frame = RECT{100, 10, 100 + 17 * kRightsCellWidth, 26};
  bar.entry.rights = kRightsContributor;
  EXPECT_EQ(bar.CellAt(100 + 7 * kRightsCellWidth + 5), 7);
  EXPECT_EQ(bar.CellAt(99), -1);
  // The right edge is exclusive: 17 cells cover indexes 0 to 16, so this x would be the start of
  // cell 17.
  EXPECT_EQ(bar.CellAt(100 + 17 * kRightsCellWidth), -1) << "no 18th cell outside a calendar";
  ASSERT_TRUE(bar.ToggleCell(7));
  // Cell 7 adds 128 to 122624, which gives 122752.
  EXPECT_EQ(bar.entry.rights, kRightsApprover);
  // The class must be set before CellAt is asked, because the same place beyond the frame's 17
  // cells becomes cell 17 only for a calendar.
  bar.objectClass = 63;
  ASSERT_TRUE(bar.ToggleCell(bar.CellAt(100 + 17 * kRightsCellWidth + 1)));
  EXPECT_EQ(bar.entry.rights, kRightsApprover | (1u << 21));
  EXPECT_FALSE(bar.ToggleCell(13));
}

// An object-data message of kind 29 as the session hands it: the entry from byte 8, its
// kind as the server wrote it, the rights converted to host order.
std::vector<uint8_t> EntryMessage(uint16_t kind, const std::string& name, uint32_t rights, uint8_t nameLength) {
  std::vector<uint8_t> m(kQVPRecordSize, 0);
  (void)QVPSet16(m.data(), QVPObjectData::kDataType, 29);
  KLByteWriter k(m.data() + 8, 2, KLByteOrder::kBig);
  (void)k.U16(kind);
  // The length byte is set apart from the text, so a test can claim 24 or 200 characters while
  // passing only "Alice".
  m[8 + AclEntryWire::kName] = nameLength;
  // The copy stops at 23 characters, so a longer name cannot run into the bytes after the name
  // field.
  std::memcpy(m.data() + 8 + AclEntryWire::kName + 1, name.data(), std::min<size_t>(name.size(), 23));
  (void)QVPSet32(m.data(), 8 + AclEntryWire::kRights, rights);
  return m;
}

TEST(AclEntries, AnEntryIsReadWithItsNameKindAndRights) {
  const auto m = EntryMessage(11, "Everyone", kRightsReader, 8);
  AclEntry e;
  ASSERT_EQ(ReadAclEntry(m.data(), static_cast<int32_t>(m.size()), 0, 0, &e), 0);
  EXPECT_EQ(e.kind, 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.name + 1), e.name[0]), "Everyone");
  EXPECT_EQ(e.rights, kRightsReader);
  // Kept by a bar and read back, the record is the same.
  uint8_t record[AclEntryWire::kSize];
  PackAclEntry(e, record);
  AclEntry back;
  UnpackAclEntry(record, &back);
  EXPECT_EQ(back.kind, 11);
  EXPECT_EQ(back.rights, kRightsReader);
  // Nine bytes are the length byte and the eight letters of "Everyone"; whatever follows the name
  // is not compared.
  EXPECT_EQ(0, std::memcmp(back.name, e.name, 9));
}

TEST(AclEntries, BadEntriesAreRefusedAndLeaveNothing) {
  struct {
    const char* what;
    uint8_t nameLength;
    int32_t row, rows, length;
  } cases[] = {
      {"a name longer than its 23 characters", 24, 0, 0, kQVPRecordSize},
      {"a name length that reaches the rights", 200, 0, 0, kQVPRecordSize},
      {"a row past the next new one", 5, 3, 1, kQVPRecordSize},
      {"a negative row", 5, -1, 1, kQVPRecordSize},
      {"a row past the table's last", 5, kAclMaxRows, kAclMaxRows, kQVPRecordSize},
      {"a message shorter than its entry", 5, 0, 0, 8 + AclEntryWire::kSize - 1},
  };
  for (const auto& c : cases) {
    // The buffer is full size in each case; only the length passed to ReadAclEntry is shortened.
    const auto m = EntryMessage(1, "Alice", kRightsReader, c.nameLength);
    AclEntry e;
    EXPECT_EQ(ReadAclEntry(m.data(), c.length, c.row, c.rows, &e), kErrAclRowOutOfRange) << c.what;
    EXPECT_EQ(e.rights, 0u) << c.what;
    EXPECT_EQ(e.name[0], 0) << c.what;
  }
  // Replacing a row the table holds and adding the next one are both fine.
  const auto m = EntryMessage(1, "Alice", 0, 5);
  AclEntry e;
  // With two rows held, row 1 replaces an existing one and row 2 is the next to be added.
  EXPECT_EQ(ReadAclEntry(m.data(), kQVPRecordSize, 1, 2, &e), 0);
  EXPECT_EQ(ReadAclEntry(m.data(), kQVPRecordSize, 2, 2, &e), 0);
}

TEST(AclEntries, AGroupNameMustEndInsideItsMessage) {
  std::vector<uint8_t> m(kQVPRecordSize, 0);
  m[kAclGroupNameInMessage] = 6;
  std::memcpy(m.data() + kAclGroupNameInMessage + 1, "Admins", 6);
  unsigned char name[256];
  ASSERT_EQ(ReadAclGroupName(m.data(), kQVPRecordSize, name), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "Admins");
  // This length takes in the length byte and only five of the six letters; the whole name needs 7
  // bytes.
  EXPECT_EQ(ReadAclGroupName(m.data(), kAclGroupNameInMessage + 6, name), kErrAclRowOutOfRange);
  // The buffer still held "Admins" from the successful read, so a failed read has to clear the old
  // name.
  EXPECT_EQ(name[0], 0);
}

TEST(AclEntries, ARowsRightsGoAsFieldTwentyNineWithTheRowAndTheWord) {
  uint8_t record[kQVPRecordSize];
  MakeAclRightsRequest(7, 2, kRightsReader, record);
  EXPECT_EQ(QVPRec16(record, QVPUpdateRequest::kObject), 7);
  EXPECT_EQ(QVPRec16(record, QVPUpdateRequest::kFieldId), kAclFieldEntry);
  EXPECT_EQ(QVPRec16(record, QVPUpdateRequest::kIndex), 2);
  EXPECT_EQ(QVPRec32(record, QVPUpdateRequest::kEntryValue), kRightsReader);
}

}  // namespace

namespace {

TEST(AclRights, ABarThatMayNotChangeTakesNoClicks) {
  CRightsBar bar;
  bar.frame = RECT{0, 0, 17 * kRightsCellWidth, 16};
  bar.entry.rights = kRightsReader;
  bar.Attrs = kBoxNoFocus;
  // The point lies inside cell 9, a right the Reader preset includes, so an accepted click would
  // switch it off.
  bar.Click(9 * kRightsCellWidth + 4, 8);
  EXPECT_EQ(bar.entry.rights, kRightsReader);
  bar.Attrs = kBoxEditable;
  bar.Click(9 * kRightsCellWidth + 4, 8);
  EXPECT_EQ(bar.entry.rights, kRightsReader & ~kRightOpenConference);
}

}  // namespace
