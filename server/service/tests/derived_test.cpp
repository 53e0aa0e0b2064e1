// Subject prefixes of derived messages and the expiry arithmetic of the Info form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/service/iteminfo.h"
#include "server/service/subjprefix.h"
#include "server/store/format/objformat.h"
#include "server/store/format/sysformat.h"
#include "server/store/volumes/voltable.h"

namespace {

// Runs one subject through with code page 1252 on both sides, so no conversion takes part. The
// subject can be at most 255 bytes, as its length goes into one byte.
std::string Prefixed(const std::string& subject, int item) {
  unsigned char in[256] = {};
  in[0] = static_cast<unsigned char>(subject.size());
  std::memcpy(in + 1, subject.data(), subject.size());
  unsigned char out[256] = {};
  AddSubjectPrefix(in, 1252, out, 1252, item);
  return std::string(reinterpret_cast<char*>(out + 1), out[0]);
}

TEST(SubjectPrefix, RepeatsAreCountedNotStacked) {
  struct Case {
    const char* subject;
    int item;
    const char* expected;
  };
  // Letters in the brackets, a bracket with no word before it and a bracket never closed are no
  // counts, so the subject stays whole behind a new prefix. "Re: " alone still counts as a prefix,
  // with nothing after it.
  const Case cases[] = {
      {"Hello", kPrefixReply, "Re: Hello"},
      {"Re: Hello", kPrefixReply, "Re(2): Hello"},
      {"Re(2): Hello", kPrefixReply, "Re(3): Hello"},
      {"Re(41): x", kPrefixReply, "Re(42): x"},
      {"Fwd: Hi", kPrefixReply, "Re: Fwd: Hi"},
      {"Re: ", kPrefixReply, "Re(2): "},
      {"Re(x): A", kPrefixReply, "Re: Re(x): A"},
      {"(1): A", kPrefixReply, "Re: (1): A"},
      {"Re(3", kPrefixReply, "Re: Re(3"},
      {"", kPrefixForward, "Fwd: "},
      {"Hello", kPrefixCopy, "Copy: Hello"},
  };
  for (const Case& c : cases) EXPECT_EQ(Prefixed(c.subject, c.item), c.expected) << c.subject;
}

TEST(SubjectPrefix, ResultStopsAt81Characters) {
  EXPECT_EQ(Prefixed(std::string(81, 's'), kPrefixReply), "Re: " + std::string(77, 's'));
  // The subject is exactly 81 long (11 and 70); counting on to 100000 adds a digit, so one
  // character has to go from the end.
  EXPECT_EQ(Prefixed("Re(99999): " + std::string(70, 's'), kPrefixReply).size(), 81u);
}

ItemRec WithExpiry(uint32_t expiry, uint32_t modified) {
  ItemRec item;
  item.SetU32(ItemRec::kExpiry, expiry);
  item.SetU32(ItemRec::kModified, modified);
  return item;
}

TEST(InfoExpiry, ChoiceShowsWholeDaysLeft) {
  const uint32_t now = 1000000;
  struct Case {
    uint32_t expiry;
    int32_t days;
    uint16_t choice;
  };
  // Days are rounded down, so the spare 10 seconds do not show. 29 is not among the choices and
  // becomes the other one, while a date 5 seconds past gives -1 rather than 0.
  const Case cases[] = {
      {0, 0, 0},
      {now + 30 * 86400 + 10, 30, 30},
      {now + 29 * 86400 + 10, 29, kExpiryChoiceOther},
      {now + 86400, 1, 1},
      {now - 5, -1, kExpiryChoiceOther},
  };
  for (const Case& c : cases) {
    const ExpiryView v = ItemExpiryView(WithExpiry(c.expiry, 0), 0, now);
    EXPECT_EQ(v.days, c.days) << c.expiry;
    EXPECT_EQ(v.choice, c.choice) << c.expiry;
  }
  // The container's default: its period from the item's date; none without a period.
  const ExpiryView def = ItemExpiryView(WithExpiry(1, now), 7 * 86400, now);
  EXPECT_EQ(def.time, now + 7 * 86400);
  EXPECT_EQ(def.choice, kExpiryChoiceDefault);
  EXPECT_EQ(ItemExpiryView(WithExpiry(1, now), 0, now).time, 0u);
}

TEST(InfoExpiry, LateSumsStayLateInsteadOfWrapping) {
  // A date near the clock's end plus a long period: the last second, never a small time
  // or 0 ("never").
  const ExpiryView v = ItemExpiryView(WithExpiry(1, 0xFFFFFF00u), 365 * 86400, 0xFFFFF000u);
  // A plain 32-bit sum would wrap to 31535744, a date long past.
  EXPECT_EQ(v.time, 0xFFFFFFFFu);
  // Only 4095 seconds remain until that last second, less than a whole day, and the count must not
  // turn negative.
  EXPECT_GE(v.days, 0);
  EXPECT_EQ(ExpiryFromDays(365, 0xFFFFF000u), 0xFFFFFFFFu);
  EXPECT_EQ(ExpiryFromDays(0, 12345), 0u);
  // One second less than a day is added on top, so the whole days left still read 30 when the item
  // is looked at later that day.
  EXPECT_EQ(ExpiryFromDays(30, 1000), 1000u + 30 * 86400 + 86399);
  // 0 and 1 have meanings of their own, never and the container's default, so a date pushed below
  // zero has to stop at 2 or later.
  EXPECT_GE(ExpiryFromDays(-10, 100), 2u);
}

TEST(InfoForm, RecordSurvivesTheFormsDataAndDamagedDataIsRefused) {
  InfoRecord r;
  r.SetU16(InfoLayout::kIconId, 9471);
  const unsigned char name[] = "\x04Note";
  r.SetPStr(InfoLayout::kName, InfoLayout::kNameField, name);
  r.SetU32(InfoLayout::kExpiry, 0xABCDEF01u);
  r.SetI32(InfoLayout::kExpiryDays, -1);
  r.SetU16(InfoLayout::kLocked, 1);
  const std::vector<uint8_t> data = InfoFormData(r);
  InfoRecord back;
  ASSERT_TRUE(InfoRecordFromForm(data.data(), data.size(), &back));
  EXPECT_EQ(std::memcmp(back.bytes(), r.bytes(), kInfoRecordSize), 0);
  // Cut anywhere inside a field, the data is refused rather than read past its end.
  for (size_t cut : {size_t{1}, size_t{3}, size_t{7}, data.size() - 1}) {
    InfoRecord partial;
    EXPECT_FALSE(InfoRecordFromForm(data.data(), cut, &partial)) << cut;
  }
  // Tagged fields are big-endian: field 1300, 4 value bytes, wire type 7, the number.
  const std::vector<uint8_t> head(data.begin(), data.begin() + 8);
  EXPECT_EQ(head, (std::vector<uint8_t>{0x05, 0x14, 0x00, 0x04, 0x00, 0x07, 0x00, 0x00}));
  // A text whose length byte claims more than its value holds takes only what is there.
  std::vector<uint8_t> bad = {0x03, 0xF9, 0x00, 0x04, 0x00, 0x00, 0x50, 'a'};
  InfoRecord worse;
  EXPECT_TRUE(InfoRecordFromForm(bad.data(), bad.size(), &worse));
  // The length byte says 0x50, or 80, but only one byte follows it, so the stored length becomes
  // 1.
  EXPECT_EQ(worse.U8(InfoLayout::kName), 1);
  EXPECT_EQ(worse.U8(InfoLayout::kName + 1), 'a');
}

}  // namespace

namespace {

VolEntry Volume(const char* name, uint16_t state, int16_t ref) {
  VolEntry e;
  unsigned char p[32] = {};
  p[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(p + 1, name, p[0]);
  e.SetPStr(VolEntry::kName, VolEntry::kNameField, p);
  e.SetState(state);
  e.SetI16(VolEntry::kVolRef, ref);
  return e;
}

// Fills the server's volume table with a full-use volume and a read-only one. The tests name a
// volume by its place, counted from 1, while 41 and 42 are reference numbers.
class VolumeSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerVoltab().entries = {Volume("Data", kVolMounted | kVolFullUse, 41),
                              Volume("Disc", kVolMounted | kVolReadOnly, 42)};
  }
  void TearDown() override { ServerVoltab().entries.clear(); }
};

TEST_F(VolumeSettings, FullUseOfAReadOnlyVolumeAndMirrorsOutsideFullUseAreRefused) {
  InfoRecord r;
  r.SetU16(InfoLayout::kLocked, 1);  // form 91: full use
  EXPECT_EQ(ApplyVolumeSettings(r, 2, kInfoFormVolumeOld), 1030);
  InfoRecord mirror;
  mirror.SetU16(InfoLayout::kVolumeMode, 5);
  mirror.SetU16(InfoLayout::kMirrored, 1);
  mirror.SetU16(InfoLayout::kMirrorVolume, 43);
  // Mode 5 is not full use, which reads back as 10, so the request for a mirror is refused.
  EXPECT_EQ(ApplyVolumeSettings(mirror, 1, kInfoFormVolume), 1030);
  // Nothing changed: the same mode and no mirror asks nothing of the volume.
  InfoRecord same;
  same.SetU16(InfoLayout::kVolumeMode, 10);
  EXPECT_EQ(ApplyVolumeSettings(same, 1, kInfoFormVolume), 0);
  EXPECT_EQ(ServerVoltab().entries[0].state() & kVolFullUse, kVolFullUse);
}

TEST_F(VolumeSettings, InfoShowsTheUseAndTheVolumeItself) {
  InfoRecord r;
  VolumeInfo(&r, 1);
  EXPECT_EQ(r.U16(InfoLayout::kLocked), 1);
  EXPECT_EQ(r.U16(InfoLayout::kUnread), 1);  // full use counts as limited use too
  EXPECT_EQ(r.U16(InfoLayout::kVolumeMode), 10);
  EXPECT_EQ(r.U16(InfoLayout::kMirrored), 0);
  EXPECT_EQ(r.U16(InfoLayout::kMirrorVolume), 41);
  // The fixture names only kVolFullUse, yet the limited-use test succeeds as well, so a check for
  // limited use alone does not tell the two apart.
  EXPECT_NE(ServerVoltab().entries[0].state() & kVolLimitedUse, 0);
  InfoRecord disc;
  VolumeInfo(&disc, 2);
  EXPECT_EQ(disc.U16(InfoLayout::kVolumeMode), 0);
  InfoRecord none;
  VolumeInfo(&none, 9);
  EXPECT_EQ(none.U16(InfoLayout::kVolumeMode), 0);
}

}  // namespace
