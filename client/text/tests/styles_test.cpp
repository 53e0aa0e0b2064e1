// Style and body object classes: equality for interning, copies, tabs, clamps.
#include "client/text/styles.h"

#include <gtest/gtest.h>

#include "client/text/bodyobjects.h"
#include "client/text/docimage.h"

namespace {

// Tests the style and body object classes directly, with no window. Differs is checked first,
// because the later copy and clone tests use its 0 result as proof of equality. Tab stops, limits,
// conversion to and from CharFormat, body objects and shared images follow. What the factories and
// clone calls return is handed back through CPropertyRoot::Dispose.
TEST(TextStyles, DiffersAndCopy) {
  CTextStyle a, b;
  EXPECT_EQ(a.Differs(&b), 0);
  EXPECT_EQ(a.Differs(nullptr), 1);
  CFontDef* fa = new CFontDef;
  fa->SetName("Arial", 5);
  CFontDef* fb = new CFontDef;
  fb->SetName("arial", 5);
  a.SetFont(&fa);
  b.SetFont(&fb);
  // SetFont takes the address of the pointer and clears it: the style now holds the font, so the
  // test must not delete it.
  EXPECT_EQ(fa, nullptr);
  EXPECT_EQ(a.Differs(&b), 1) << "font names compare byte for byte";
  b.CopyFrom(&a);
  EXPECT_EQ(a.Differs(&b), 0);
  EXPECT_NE(a.font_, b.font_) << "a copy takes its own font";

  CPictureStyle picture;
  EXPECT_EQ(a.Differs(&picture), 1);
  CSectDef* section = new CSectDef(SectionValues{1, 2, 3});
  a.SetSection(&section);
  EXPECT_EQ(a.Differs(&b), 1);
  b.CopyFrom(&a);
  EXPECT_EQ(a.Differs(&b), 0);

  CStyle* clone = CloneStyle(&a);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetClassID(), kClassTextStyle);
  EXPECT_EQ(clone->Differs(&a), 0);
  CPropertyRoot::Dispose(clone);
  EXPECT_EQ(CreateStyle(207), nullptr);
  EXPECT_EQ(CreateBodyObject(47), nullptr);
}

TEST(TextStyles, KindChains) {
  const struct {
    int32_t id, base;
  } cases[] = {{kClassTextStyle, kClassStyle},       {kClassRuleStyle, kClassEditProp},
               {kClassBodyLabel, kClassBodyObject},  {kClassBodyPageBreak, kClassBodyObject},
               {kClassBodyText, kClassEditProp}};
  for (const auto& c : cases) {
    // Ids 207 to 212 go to CreateStyle and the rest to CreateBodyObject. The casts give both arms
    // one pointer type, which the conditional needs.
    CPropertyRoot* o = c.id < 213 && c.id >= 207 ? static_cast<CPropertyRoot*>(CreateStyle(c.id))
                                                 : static_cast<CPropertyRoot*>(CreateBodyObject(c.id));
    ASSERT_NE(o, nullptr) << c.id;
    EXPECT_EQ(o->GetClassID(), c.id);
    EXPECT_TRUE(o->IsKindOf(c.base));
    EXPECT_TRUE(o->IsKindOf(1));
    CPropertyRoot::Dispose(o);
  }
  CBodyLabel label;
  EXPECT_FALSE(label.IsKindOf(kClassBodyLink)) << "a bookmark is not a link";
  EXPECT_STREQ(label.GetClassName(), "CBodyLabel");
}

TEST(TextStyles, TabStops) {
  CStyle s;  // margin 10, interval 36
  EXPECT_EQ(s.NextTabStop(10, 0), 46);
  EXPECT_EQ(s.NextTabStop(46, 0), 82) << "a tab on a stop moves to the next";
  EXPECT_EQ(s.NextTabStop(5, 0), -1);
  s.InsertTabStop(50);
  s.InsertTabStop(20);
  s.InsertTabStop(50);
  ASSERT_EQ(s.TabCount(), 3);
  EXPECT_EQ(s.tabs_[1], 20);
  // Explicit stops count from the margin: 30 is 20 past it, right on the stop at 20, so the next
  // is 50, and 10 + 50 = 60.
  EXPECT_EQ(s.NextTabStop(30, 0), 60);
  EXPECT_EQ(s.NextTabStop(30, 0), 60);
  // 60 is 50 past the margin; the next multiple of 36 is 72, and 10 + 72 = 82.
  EXPECT_EQ(s.NextTabStop(60, 0), 82) << "past the last explicit stop the interval rules";
  s.InsertTabStop(90);
  EXPECT_EQ(s.tabs_.back(), 90);
  s.RemoveTabStop(0);
  s.MoveTabStop(0, 5);
  EXPECT_EQ(s.tabs_[0], 36);
  s.MoveTabStop(1, 70);
  EXPECT_EQ(s.tabs_, (std::vector<int16_t>{36, 50, 70, 90}));
  s.InsertTabStop(-1);
  EXPECT_EQ(s.TabCount(), 4);
}

TEST(TextStyles, ClampsAndFormats) {
  CTextStyle t;
  const struct {
    int32_t in, out;
  } sizes[] = {{0, 2}, {2, 2}, {1000, 250}, {12, 12}};
  for (const auto& c : sizes) {
    t.SetSize(c.in);
    EXPECT_EQ(t.size_, c.out);
  }
  CRuleStyle rule;
  // These are refused, not clamped to a limit: the width still reads 990. Since 1000 is accepted
  // below, it is the highest width allowed.
  for (int32_t w : {0, 1001, -5}) rule.SetWidth(w);
  EXPECT_EQ(rule.GetWidth(), 990);
  rule.SetWidth(1000);
  rule.SetHeight(1);
  EXPECT_EQ(rule.GetWidth(), 1000);

  t.face_ = 0x0F;
  t.attrs_ = 0x1A;
  t.foreColour_ = 0x11223300;
  CharFormat f;
  t.GetCharFormat(&f);
  EXPECT_EQ(f.font, -1);
  // The bits add up to 0x6F. Built back from that value below, the style has attributes 0x0A, so
  // the 0x10 within 0x1A does not survive the round trip.
  EXPECT_EQ(f.face, 0x07 | 0x08 | 0x20 | 0x40);
  EXPECT_EQ(f.colour, 0x11223300u);
  CTextStyle back(CharFormat{-1, 0x6F, 14, 0xFF000000});
  EXPECT_EQ(back.face_, 0x0F);
  EXPECT_EQ(back.attrs_, 0x0Au);
  EXPECT_EQ(back.size_, 14);
  uint8_t rgba[4];
  back.GetForeColour(rgba);
  EXPECT_EQ(rgba[0], 0xFF);
  back.GetBackColour(rgba);
  EXPECT_EQ(rgba[3], 0);
}

TEST(TextStyles, BodyObjects) {
  CBodyRule rule;
  rule.SetRect({10, 5, 12, 105});
  EXPECT_EQ(rule.height_, 2);
  EXPECT_EQ(rule.width_, 100);
  CBodyText text;
  EXPECT_EQ(text.InsertBodyText(reinterpret_cast<const uint8_t*>("hello"), 0, 5), 1);
  EXPECT_EQ(text.InsertBodyText(reinterpret_cast<const uint8_t*>("x"), 6, 1), 0);
  // 3 + 3 is past the 5 bytes held, so nothing is deleted; the range is not trimmed to fit.
  EXPECT_EQ(text.DeleteBodyText(3, 3), 0);
  EXPECT_EQ(text.DeleteBodyText(1, 3), 1);
  EXPECT_EQ(text.GetBodyTextLength(), 2);

  // Pictures share an image; the last one to let go deletes it.
  auto* image = new CDocImage;
  std::vector<uint8_t> bytes = {1, 2, 3};
  EXPECT_EQ(image->SetImageData(&bytes, 23), 0);
  EXPECT_TRUE(bytes.empty());
  EXPECT_NE(image->GetCRC(), 0u);
  auto* p1 = new CBodyPicture;
  p1->SetImage(image);
  CBodyObject* p2 = CloneBodyObject(p1);
  // Only the two pictures count; the pointer from new does not. Once p2 is disposed, image
  // dangles.
  EXPECT_EQ(image->Refs(), 2);
  EXPECT_EQ(p1->GetCRC(), image->GetCRC());
  int32_t w = 0, h = 0;
  p1->GetSize(&w, &h);
  EXPECT_EQ(w, 250);
  EXPECT_EQ(h, 48);
  CPropertyRoot::Dispose(p1);
  EXPECT_EQ(image->Refs(), 1);
  CPropertyRoot::Dispose(p2);
}

TEST(TextStyles, ImageStates) {
  CDocImage image;
  EXPECT_EQ(image.SetLoadState(kImageDownloading), kImageDownloading);
  // 7 is not accepted; the call returns the state in force, not the one asked for.
  EXPECT_EQ(image.SetLoadState(7), kImageDownloading);
  std::vector<uint8_t> bytes = {9};
  EXPECT_EQ(image.SetImageData(&bytes, 10), 0);
  EXPECT_EQ(image.SetLoadState(kImageDownloading), kImageUnviewable);
  EXPECT_EQ(image.SetImageData(&bytes, 10), -1);
  char name[4];
  EXPECT_EQ(image.GetImageFileName(name, 4), -1);
  EXPECT_EQ(image.SetImageFileName("photo.gif", 9), 1);
  // A buffer of 4 holds 3 characters and the terminator, so the name is cut and 3 is returned.
  EXPECT_EQ(image.GetImageFileName(name, 4), 3);
  EXPECT_STREQ(name, "pho");
  const uint32_t crc = image.GetCRC();
  EXPECT_EQ(image.SetCRC(5), crc);
}

}  // namespace
