// Form templates: the formats told apart, the header record with its defaults, both formats
// building the same box tree, the older stream geometry, writing a root back, and damaged
// templates refused without reading past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/forms/boxarray.h"
#include "client/forms/field.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/formtemplate.h"
#include "client/forms/panebox.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/objects/propstream.h"
#include "runtime/klmemory.h"
#include "testing/console_capture.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;
using formtest::Group;
using formtest::Version2Writer;

// A box class that stands for a field class with an id of its own in these tests.
template <int32_t kId>
class CTestBox : public CVariableDataField {
 public:
  // Its own id is answered here and other ids go to the base class, so the box still counts as a
  // variable data field.
  int32_t IsKindOf(int32_t classId) override { return classId == kId ? 1 : CVariableDataField::IsKindOf(classId); }
  const PropertyEntry* GetDescriptor() override {
    // A static inside a class template belongs to one instantiation, so each kId gets a table with
    // its own class id. Property 11 is the number that Long(11, ...) writes in the fixtures and
    // GetLong gives back.
    static const std::vector<PropertyEntry> d = ExtendDescriptor(CVariableDataField::GetDescriptor(), "CTestBox", kId,
                                                                 {{"Value", kPropTypeLong, &number, 11}});
    return d.data();
  }
  int32_t SetLong(int32_t value) override {
    number = value;
    return 1;
  }
  int32_t GetLong(int32_t* value) override {
    *value = number;
    return 1;
  }
  int32_t number = 0;
};

class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    formtest::SetUpForms();
    // Stand-ins for the field classes the templates name.
    RegisterBoxClass<CTestBox<17>>(17);
    RegisterBoxClass<CTestBox<21>>(21);
    RegisterBoxClass<CTestBox<27>>(27);
    RegisterBoxClass<CTestBox<29>>(29);
    RegisterBoxClass<CTestBox<35>>(35);
  }
  void TearDown() override { ClearClassRegistry(); }

  // A form without a window, built from bytes.
  KLErr Build(const std::vector<uint8_t>& bytes) {
    // The new form replaces the one of an earlier Build, so box pointers taken from that one are
    // dead afterwards. When IByBytes fails the partly built form stays in form_, and tests look at
    // what it holds.
    form_.reset(new CForm);
    return form_->IByBytes(bytes.data(), bytes.size(), 0);
  }

  // Forms are released through CPropertyRoot::Dispose, so the default deleter of unique_ptr would
  // be the wrong one.
  struct FormDeleter {
    void operator()(CForm* f) const { CPropertyRoot::Dispose(f); }
  };
  std::unique_ptr<CForm, FormDeleter> form_;
};

// Four zero bytes mean an alias, while 0, 0, 0, 4 followed by SRS! means version 2, so the fourth
// byte already matters. The 7-byte case is the version-3 start from above with its last byte
// missing: fewer than 8 bytes is too little to tell a format.
TEST_F(TemplateTest, FormatsAreToldApartByTheirFirstBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    TemplateKind kind;
  } cases[] = {
      {{0, 0, 0, 4, 'S', 'R', 'S', '!'}, TemplateKind::kVersion2},
      {{0x04, 0xFD, 2, 0, 2, 2, 0xFA, 0}, TemplateKind::kVersion3},
      {{0x03, 0xFA, 0, 0, 0, 0, 0, 0}, TemplateKind::kVersion3},
      {{0, 0, 0, 0, 1, 2, 3, 4}, TemplateKind::kAlias},
      {{0x04, 0xFD, 2, 0, 2, 2, 0xFA}, TemplateKind::kUnknown},  // 7 bytes
      {{'0'}, TemplateKind::kUnknown},
      {{0x12, 0x34, 0, 0, 0, 0, 0, 0}, TemplateKind::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectTemplateKind(c.bytes.data(), c.bytes.size()), c.kind);

  vell::testing::ConsoleCapture console;
  FormInfo info;
  const std::vector<uint8_t> alias{0, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(GetFormInfoFromBytes(alias.data(), alias.size(), &info), -1);
  EXPECT_EQ(Build(alias), -1);
  const std::vector<uint8_t> zero{'0'};
  EXPECT_EQ(GetFormInfoFromBytes(zero.data(), zero.size(), &info), -1);
  EXPECT_EQ(Build(zero), -1);
  // The text is taken once after all four calls. Reading the header record and building the form
  // report under different function names, so each refusal can be found by its own line.
  const std::string log = console.Text();
  EXPECT_NE(log.find("CForm::GetFormInfoByHandle Form is an Alias\n"), std::string::npos);
  EXPECT_NE(log.find("CForm::IByHandle form is an Alias\n"), std::string::npos);
  EXPECT_NE(log.find("CForm::GetFormInfoByHandle Unknown form version\n"), std::string::npos);
  EXPECT_NE(log.find("CForm::IByHandle Unknown form version\n"), std::string::npos);
}

TEST_F(TemplateTest, HeaderRecordReadsTheRootsOwnItemsWithDefaults) {
  FixtureForm bare;
  bare.bounds = PropRect{0, 0, 320, 240};
  const std::vector<uint8_t> bytes = formtest::WriteVersion3(bare);
  FormInfo info;
  ASSERT_EQ(GetFormInfoFromBytes(bytes.data(), bytes.size(), &info), kNoErr);
  // The bare root carries none of these items, so what is read here are the defaults that
  // GetFormInfoFromBytes fills in.
  EXPECT_EQ(info.frameAttrs, 0x179);
  EXPECT_EQ(info.value19, 0xFFFF);
  EXPECT_EQ(info.value88, 0);
  EXPECT_EQ(info.codePage, 10000);
  EXPECT_EQ(info.bounds.right, 320);
  EXPECT_EQ(info.bounds.bottom, 240);

  FixtureForm full = bare;
  full.title = "Message";
  // The pairs are property id and value: 77 gives frameAttrs and 38 gives codePage, while the
  // other ids are part of the field names. All differ from the defaults, so an item that was
  // skipped would show.
  full.values = {{77, 0x21}, {19, 40}, {24, 7}, {88, 3}, {38, 1252}, {249, 5}};
  // A child's bounds and values are not the form's.
  full.Add(Box(17, 5, PropRect{1, 2, 3, 4}).Short(24, 99));
  const std::vector<uint8_t> more = formtest::WriteVersion3(full);
  ASSERT_EQ(GetFormInfoFromBytes(more.data(), more.size(), &info), kNoErr);
  EXPECT_EQ(info.frameAttrs, 0x21);
  EXPECT_EQ(info.value19, 40);
  EXPECT_EQ(info.value24, 7);
  EXPECT_EQ(info.value88, 3);
  EXPECT_EQ(info.value249, 5);
  EXPECT_EQ(info.codePage, 1252);
  EXPECT_EQ(info.bounds.right, 320);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.title + 1), info.title[0]), "Message");

  const std::vector<uint8_t> v2 = Version2Writer("Old form", 214, 115).Finish();
  ASSERT_EQ(GetFormInfoFromBytes(v2.data(), v2.size(), &info), kNoErr);
  EXPECT_EQ(info.frameAttrs, 0x179);
  EXPECT_EQ(info.codePage, 10000);
  EXPECT_EQ(info.bounds.right, 200);  // 14 narrower and 15 lower than the window
  EXPECT_EQ(info.bounds.bottom, 100);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.title + 1), info.title[0]), "Old form");
  // A version-2 template whose second element is not the header has no header record.
  std::vector<uint8_t> headless = Version2Writer("x", 10, 10).Finish();
  // The first element takes 8 bytes, a four-byte length and SRS!. The header element after it has
  // a four-byte length and 66 bytes of content, so erasing 70 bytes from offset 8 removes it whole
  // and leaves the rest well formed.
  headless.erase(headless.begin() + 8, headless.begin() + 8 + 4 + 66);
  EXPECT_EQ(GetFormInfoFromBytes(headless.data(), headless.size(), &info), -1);
}

// The tree as (class, id, bounds, attrs, value) lines, for comparing two builds.
std::vector<std::string> Describe(CGroup* group, int depth = 0) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < group->CountChildren(); ++i) {
    CBox* b = group->ChildAt(i);
    int32_t value = 0;
    // The result of GetLong is ignored on purpose of the format: value starts at 0, so a box that
    // has no number is still described, with 0.
    b->GetLong(&value);
    char text[64] = {};
    // One byte less than the buffer is offered, and the returned count sets the length of the
    // text, so the line does not depend on a closing zero.
    const int32_t n = b->GetData(text, 63);
    out.push_back(std::string(static_cast<size_t>(depth), ' ') + std::to_string(b->GetClassID()) + " id " +
                  std::to_string(b->ID) + " [" + std::to_string(b->Bounds.left) + "," + std::to_string(b->Bounds.top) +
                  "," + std::to_string(b->Bounds.right) + "," + std::to_string(b->Bounds.bottom) + "] attrs " +
                  std::to_string(b->Attrs) + " value " + std::to_string(value) + " text " + std::string(text, n));
    // Children follow their group directly and are indented by one more space, so a box that
    // landed in the wrong group changes the text even if its own values are right.
    if (b->IsGroup()) {
      auto inner = Describe(static_cast<CGroup*>(b), depth + 1);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  }
  return out;
}

TEST_F(TemplateTest, BothFormatsBuildTheSameTree) {
  FixtureForm v3;
  v3.bounds = PropRect{0, 0, 200, 100};
  v3.Add(Box(17, 10, PropRect{10, 10, 110, 30}, 0x800).Text(9, "Hello"));
  v3.Add(Box(21, 11, PropRect{10, 40, 60, 60}, 0x800).Long(11, 1234));
  v3.Add(Box(35, 12, PropRect{120, 40, 180, 60}, 0).Text(9, "OK"));
  ASSERT_EQ(Build(formtest::WriteVersion3(v3)), kNoErr);
  // The description is copied out now because the next Build disposes of this form.
  const std::vector<std::string> fromStream = Describe(form_->root);

  // Version 2 numbers its box kinds differently: 0, 14 and 20 here become the classes 17, 21 and
  // 35 of the stream above. The window size 214 by 115 stands for the same 200 by 100 bounds.
  const std::vector<uint8_t> v2 = Version2Writer("", 214, 115)
                                      .Box(10, 0, PropRect{10, 10, 110, 30}, 0x800)
                                      .ValueText("Hello")
                                      .Box(11, 14, PropRect{10, 40, 60, 60}, 0x800)
                                      .Value(0, 1234)
                                      .Box(12, 20, PropRect{120, 40, 180, 60}, 0)
                                      .ValueText("OK")
                                      .Finish();
  ASSERT_EQ(Build(v2), kNoErr);
  EXPECT_EQ(form_->streamVersion, 0);
  EXPECT_EQ(Describe(form_->root), fromStream);
  ASSERT_EQ(fromStream.size(), 3u);
  // One line is spelled out so that two equally wrong builds cannot pass as equal. The attributes
  // print in decimal: 0x800 is 2048.
  EXPECT_EQ(fromStream[1], "21 id 11 [10,40,60,60] attrs 2048 value 1234 text ");
}

TEST_F(TemplateTest, Version2BoxesTakeTheirAttributesArraysAndExtraData) {
  const std::vector<uint8_t> v2 = Version2Writer("", 300, 200)
                                      // Highlight is dropped; editable drops no-focus.
                                      .Box(1, 0, PropRect{0, 0, 50, 20}, 0x2880)
                                      // A default button grows by 2 on each side.
                                      .Box(2, 20, PropRect{10, 30, 60, 50}, 0x8000)
                                      // An array of string fields: every value makes a row.
                                      .Box(3, 0, PropRect{0, 60, 100, 74}, 0x400 | 0x800)
                                      .ValueText("one")
                                      .ValueText("two")
                                      .Box(4, 99, PropRect{0, 0, 5, 5}, 0)  // no class: no box
                                      .Value(7, 7)
                                      .Box(5, 0, PropRect{0, 100, 50, 120}, 0)
                                      .Extra(0, {3, 'a', 'b', 'c'})
                                      .Extra(4, {0, 0, 1, 2})
                                      .Extra(3, {0, 1, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 7})
                                      .Finish();
  ASSERT_EQ(Build(v2), kNoErr);
  CBox* first = form_->GetBoxPtr(1, 0);
  ASSERT_NE(first, nullptr);
  // 0x2880 is made of 0x2000, 0x800 and 0x80, and only the editable bit 0x800 is left.
  EXPECT_EQ(first->Attrs, 0x800u);
  CBox* button = form_->GetBoxPtr(2, 0);
  ASSERT_NE(button, nullptr);
  // The default button was written as 10, 30, 60, 50, so growing by 2 gives left 10 - 2 = 8 and
  // bottom 50 + 2 = 52. Its id also becomes the form's default button.
  EXPECT_EQ(button->Bounds.left, 8);
  EXPECT_EQ(button->Bounds.bottom, 52);
  EXPECT_EQ(form_->defaultButton, 2);
  auto* array = static_cast<CBoxArray*>(form_->GetBoxByID(3));
  ASSERT_NE(array, nullptr);
  EXPECT_TRUE(array->IsKindOf(kClassIdBoxArray));
  // The two values make two rows. The written box is 74 - 60 = 14 high and becomes the row height,
  // so the second row starts at 14 and the array grows to 28. Rows are placed relative to the
  // array, and the 0x400 bit that asked for an array is not handed down to them.
  ASSERT_EQ(array->CountChildren(), 2);
  EXPECT_EQ(array->ChildType, 17);
  EXPECT_EQ(array->ChildAt(1)->Bounds.top, 14);
  EXPECT_EQ(array->ChildAt(1)->Attrs & 0x400, 0u);
  char text[8] = {};
  EXPECT_EQ(array->ChildAt(1)->GetData(text, 8), 3);
  EXPECT_EQ(std::string(text, 3), "two");
  EXPECT_EQ(array->Bounds.bottom - array->Bounds.top, 28);
  EXPECT_EQ(form_->GetBoxPtr(4, 0), nullptr);
  CBox* extra = form_->GetBoxPtr(5, 0);
  ASSERT_NE(extra, nullptr);
  // Extra data kinds 0 and 4 are found under the keys 80 and 84.
  auto* name = static_cast<CBoxExtraData*>(extra->FindExtraData(80));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(KLGetHandleSize(name->data), 3u);  // stored without its length byte
  auto* number = static_cast<CBoxExtraData*>(extra->FindExtraData(84));
  ASSERT_NE(number, nullptr);
  int32_t value = 0;
  std::memcpy(&value, KLHandleLock(number->data).bytes(), 4);
  // The template stores the number high byte first, so 0, 0, 1, 2 must be turned into the
  // machine's order before it is kept; a plain copy into an int32_t then reads 0x102.
  EXPECT_EQ(value, 0x102);
  int32_t min = 0;
  // Kind 3 is read into properties instead. Its 18 bytes are a two-byte part and four four-byte
  // numbers, and the first of those, 0, 0, 0, 5, is the minimum, property 21.
  EXPECT_EQ(extra->GetPropLong(21, 0, &min), 1);
  EXPECT_EQ(min, 5);
}

TEST_F(TemplateTest, DamagedVersion2TemplatesAreRefusedWithinTheirBytes) {
  // Each case begins with the same good box 1 and puts the damage after it, which lets the loop
  // check that the box survives the refusal.
  auto base = [] { return Version2Writer("", 100, 100).Box(1, 0, PropRect{0, 0, 10, 10}, 0); };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"element longer than the template", base().RawElementHead(2, 400).Finish(false)},
      {"box element shorter than a box", base().Element(2, std::vector<uint8_t>(37, 0)).Finish()},
      {"value element shorter than a value", base().Element(3, std::vector<uint8_t>(15, 0)).Finish()},
      {"value as the last element", base().Value(1, 1).Finish(false)},
      {"extra data without its key", base().Element(6, std::vector<uint8_t>(5, 0)).Finish()},
      {"extra data 84 without its number", base().Extra(4, {1, 2}).Finish()},
      {"extra data 83 cut short", base().Extra(3, std::vector<uint8_t>(17, 0)).Finish()},
      {"text whose length byte runs past it", base().Value(0, 0).Element(4, {9, 'a'}).Finish()},
  };
  // Several cases miss their limit by little: extra data 83 has 17 bytes where 18 are needed, and
  // the text claims 9 characters but brings one. A length must therefore be checked before the
  // bytes it covers are read.
  for (const Case& c : cases) {
    // Copied into a block of its own size so that reading past it would be caught.
    std::vector<uint8_t> exact(c.bytes);
    EXPECT_EQ(Build(exact), -1) << c.what;
    // What was read before the damage stays.
    EXPECT_NE(form_->GetBoxPtr(1, 0), nullptr) << c.what;
  }
}

TEST_F(TemplateTest, OlderStreamsAdjustTheirGeometryOnce) {
  FixtureForm form;
  form.bounds = PropRect{0, 0, 300, 200};
  form.Add(Box(17, 1, PropRect{10, 10, 100, 30}, 0));
  form.Add(Box(17, 2, PropRect{10, 40, 100, 60}, 0x800));
  form.Add(Box(17, 3, PropRect{10, 70, 100, 90}, 0x8000));
  form.Add(Box(27, 4, PropRect{10, 100, 100, 120}, 0));
  form.Add(Box(29, 5, PropRect{10, 130, 100, 150}, 0));
  form.Add(Group(37, 6, PropRect{150, 10, 250, 80}, 0).Add(Box(17, 7, PropRect{0, 0, 100, 14}, 0)));
  // The version is what turns the adjustment on. The same boxes are built again further down as
  // version 2, where they must come out as written.
  form.streamVersion = 1;
  ASSERT_EQ(Build(formtest::WriteVersion3(form)), kNoErr);
  EXPECT_EQ(form_->streamVersion, 1);
  // The lambda goes through form_ at each call, so it also reads the second form after the
  // rebuild.
  auto bounds = [&](int id) { return form_->GetBoxPtr(id, 0)->Bounds; };
  EXPECT_EQ(bounds(1).left, 8);   // grows by 2
  EXPECT_EQ(bounds(1).bottom, 32);
  EXPECT_EQ(bounds(2).left, 10);  // editable: kept
  EXPECT_EQ(bounds(3).left, 9);   // entry frame: grows by 1
  // Moving down by 2 and growing by 3 gives top 100 + 2 - 3 = 99 and bottom 120 + 2 + 3 = 125.
  EXPECT_EQ(bounds(4).top, 99);   // down 2, then grows by 3
  EXPECT_EQ(bounds(4).bottom, 125);
  EXPECT_EQ(bounds(5).right, 103);
  EXPECT_EQ(form_->GetBoxByID(6)->Bounds.top, 9);  // lists move up by 1
  EXPECT_EQ(form_->GetBoxByID(6)->ChildAt(0)->Bounds.left, 0);  // fields in a list keep theirs

  form.streamVersion = 2;
  ASSERT_EQ(Build(formtest::WriteVersion3(form)), kNoErr);
  // Version 2 geometry is already current: the left edge stays 10 and the top stays 100. Adjusting
  // it again would make boxes creep at each save and load.
  EXPECT_EQ(bounds(1).left, 10);
  EXPECT_EQ(bounds(4).top, 100);
}

TEST_F(TemplateTest, AWrittenRootCarriesFormVersion2AndReadsBack) {
  FixtureForm form;
  form.Add(Box(17, 1, PropRect{10, 10, 100, 30}, 0x800).Text(9, "abc"));
  form.Add(Group(11, 2, PropRect{10, 40, 200, 100}).Add(Box(21, 3, PropRect{0, 0, 40, 20}, 0x800).Long(11, 9)));
  ASSERT_EQ(Build(formtest::WriteVersion3(form)), kNoErr);
  // Clearing the version first proves that WriteToStream sets it to 2, rather than passing on what
  // the template had.
  form_->root->FormVersion = 0;
  CPropStream stream;
  ASSERT_EQ(form_->root->WriteToStream(&stream), kNoErr);
  ASSERT_EQ(stream.WriteEnd(), kNoErr);
  EXPECT_EQ(form_->root->FormVersion, 2);
  KLHandleLock lock(stream.Data());
  // Only the first Used() bytes belong to the stream, and they are copied while the handle is
  // locked.
  const std::vector<uint8_t> written(lock.bytes(), lock.bytes() + stream.Used());
  // Taken before Build replaces the form, since both descriptions come from form_.
  const std::vector<std::string> before = Describe(form_->root);
  ASSERT_EQ(Build(written), kNoErr);
  EXPECT_EQ(form_->root->FormVersion, 2);
  EXPECT_EQ(Describe(form_->root), before);
}

TEST_F(TemplateTest, StreamsRefuseWhatIsNoBoxAndKeepWhatWasRead) {
  vell::testing::ConsoleCapture console;
  FixtureForm form;
  // A property object that is no box inside a group, and a box nested under a plain field.
  formtest::FixtureBox stray = Box(1, 0, PropRect{});
  form.Add(Box(17, 1, PropRect{0, 0, 50, 20}));
  form.Add(Group(11, 2, PropRect{0, 30, 100, 80}).Add(stray).Add(Box(17, 3, PropRect{0, 0, 10, 10})));
  form.Add(Box(17, 4, PropRect{0, 90, 50, 110}).Add(Box(17, 5, PropRect{0, 0, 5, 5})));
  form.Add(Box(200, 6, PropRect{0, 120, 50, 140}));  // not registered: dropped with its properties
  form.Add(Box(17, 7, PropRect{0, 150, 50, 170}));
  std::vector<uint8_t> bytes = formtest::WriteVersion3(form);
  ASSERT_EQ(Build(bytes), kNoErr);
  CGroup* group = form_->GetBoxByID(2);
  ASSERT_NE(group, nullptr);
  // The stray object is dropped without ending the group, so box 3 after it is still read into the
  // same group.
  ASSERT_EQ(group->CountChildren(), 1);
  EXPECT_EQ(group->ChildAt(0)->ID, 3);
  EXPECT_EQ(form_->GetBoxPtr(5, 0), nullptr);
  EXPECT_EQ(form_->GetBoxPtr(6, 0), nullptr);
  EXPECT_NE(form_->GetBoxPtr(7, 0), nullptr);
  // Five boxes were added directly to the form and the unregistered 6 is missing. Box 5 does not
  // count here, as it was nested under 4 and is refused with no error for the whole stream.
  EXPECT_EQ(form_->root->CountChildren(), 4);  // 1, 2, 4 and 7

  // A stream cut inside an item gives the stream's error; the boxes before it stay.
  bytes.resize(bytes.size() - 30);
  bytes.push_back(0x20);  // an item claiming 32 bytes that are not there
  bytes.push_back(0x02);
  // Unlike the skipped boxes above, a broken item ends the build. The stream's own error comes
  // through, not the -1 that damaged version-2 templates give.
  EXPECT_EQ(Build(bytes), kPropStreamErrCorrupt);
  EXPECT_NE(form_->GetBoxPtr(1, 0), nullptr);

  // The class id limit lies between these two: 258 is still accepted and 259 is refused.
  EXPECT_EQ(RegClassProc(259, &CreateBoxObject<CBox>), -1);
  EXPECT_EQ(RegClassProc(258, &CreateBoxObject<CBox>), 0);
}

}  // namespace
