// One form holding every field class, built from a template fixture, edited by injected
// input as a user would edit it, drawn to PNG and shown in a real X11 window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/forms/actionbuttons.h"
#include "client/forms/alwaysopencombo.h"
#include "client/forms/buttonfield.h"
#include "client/forms/checkbox.h"
#include "client/forms/choicefield.h"
#include "client/forms/colourpalette.h"
#include "client/forms/datefields.h"
#include "client/forms/enumfields.h"
#include "client/forms/fontpicker.h"
#include "client/forms/tabgroup.h"
#include "client/forms/longfield.h"
#include "client/forms/numericfield.h"
#include "client/forms/resfields.h"
#include "client/forms/shapefields.h"
#include "client/forms/stringfields.h"
#include "client/forms/tests/formwindow.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/forms/tests/templatewriter.h"
#include "platform/gdi/png.h"
#include "platform/launch.h"
#include "runtime/kldate.h"
#include "testing/manual_clock.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"
#include "testing/x11_view.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;
using formtest::Group;

// Attrs bits, given to Box and Group as their last argument. EveryField joins the first two as its
// local "in" for fields that are edited or take a picked value; boxes that are only clicked, such
// as the buttons, get kInput alone.
constexpr uint32_t kInput = 0x800;
constexpr uint32_t kEntry = 0x8000;
// Of all the boxes here only the gauge carries this bit, together with a kPropForeClr of its own.
constexpr uint32_t kOwnColours = 0x20000;

// Property ids of the field classes.
constexpr int32_t kPropText = 9, kPropEnums = 10, kPropValue = 11, kPropResource = 12, kPropForeClr = 40,
                  kPropMultiplier = 20, kPropMaxChars = 26, kPropChoiceAttrs = 86, kPropIncludeTime = 95,
                  kPropComboType = 73, kPropLineWidth = 5;

// Box ids, one per field class.
enum : int16_t {
  // Counted from 1 without gaps, so the last one, kDupButton, is 40. The string inside the
  // duplicated row uses 60 and stays clear of them. The always-open combo's children have id 0,
  // because no test looks them up.
  kString = 1, kFloatRight, kPath, kTitled, kOwnerDraw, kGauge, kNumeric, kChoices, kEnum, kCombo, kListBox,
  kSize, kForms, kColour, kDateField, kDate, kPeriod, kLine, kRect, kRoundRect, kOval, kIcon, kSmallIcon,
  kPict, kButton, kStringIcon, kLong, kRes, kVariable, kField, kCheck, kRadios, kRadioA, kRadioB, kUrl,
  kOpenForm, kFontPicker, kAlwaysOpen, kDupList, kDupButton,
};

// A cell of a three-column grid: columns are 200 apart and 180 wide, rows 26 apart, which leaves 6
// between boxes of the default height. Row(1, 2) gives left 210, top 62, right 390, bottom 82.
// Column 2 ends at 590, inside the form's width of 600.
PropRect Row(int16_t column, int16_t row, int16_t height = 20) {
  const int16_t left = static_cast<int16_t>(10 + column * 200);
  const int16_t top = static_cast<int16_t>(10 + row * 26);
  return PropRect{left, top, static_cast<int16_t>(left + 180), static_cast<int16_t>(top + height)};
}

// Builds a date value for the template. Callers cast it to int32_t for Long, which keeps the bits;
// the drag test casts Value back to uint32_t before it does arithmetic with it.
KLSeconds Seconds(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute) {
  KLDateTimeRec d{year, month, day, hour, minute, 0, 0};
  // Starts at 0 because the conversion's error is dropped: a failure that writes nothing gives 0
  // and not an undefined value.
  KLSeconds s = 0;
  (void)KLDateToSeconds(&d, &s);
  return s;
}

// The form that each test writes as a version-3 template and opens in a window of its own. The
// tests click on these rectangles and read these starting values, and the golden image shows them,
// so moving a box or changing a text here also means making that image again.
FixtureForm EveryField() {
  FixtureForm f;
  // The lowest boxes end at 370 and the rightmost at 590, so everything lies inside these bounds.
  f.bounds = PropRect{0, 0, 600, 380};
  f.title = "Every field";
  const uint32_t in = kInput | kEntry;
  // The limit of 10 is what cuts the 13 letters typed in EditedByInputAsAUserWould.
  f.Add(Box(kClassIdStringField, kString, Row(0, 0), in).Text(kPropText, "Name").Long(kPropMaxChars, 10));
  f.Add(Box(kClassIdFloatRightString, kFloatRight, Row(0, 1), 0).Text(kPropText, "hangs right"));
  f.Add(Box(kClassIdPathPicker, kPath, Row(0, 2), kInput).Text(kPropText, "/home/file.txt"));
  f.Add(Box(kClassIdGauge, kGauge, Row(0, 3, 14), kOwnColours).Long(kPropValue, 50).Long(kPropForeClr, 0x3060C000));
  // Shown as Value / Multiplier without the fraction: 250 / 100 reads "2". The 50 left over is
  // lost once the field is edited, because the typed number times 100 replaces the whole value.
  f.Add(Box(kClassIdNumeric, kNumeric, Row(0, 4), in).Long(kPropValue, 250).Long(kPropMultiplier, 100));
  // The dash uses up a position although it cannot be picked: A is 0, the dash 1, B 2.
  f.Add(Box(kClassIdFieldWithChoices, kChoices, Row(0, 5), in).Text(kPropEnums, "A;-;B").Text(kPropText, "A"));
  // Unnumbered names count from 0, so the Value of 1 below is Medium. "High=10" sets its number
  // itself.
  f.Add(Box(kClassIdEnum, kEnum, Row(0, 6), in)
            .Text(kPropEnums, "Low;Medium;High=10;Top")
            .Long(kPropChoiceAttrs, kChoicesOnly)
            .Long(kPropValue, 1));
  f.Add(Box(kClassIdComboBox, kCombo, Row(0, 7), in).Text(kPropEnums, "Red;Green;Blue").Short(kPropComboType, 2));
  f.Add(Box(kClassIdSizeSelector, kSize, Row(0, 8), in).Text(kPropEnums, "9;10;12;14").Long(kPropValue, 12));
  f.Add(Box(kClassIdFormsField, kForms, Row(0, 9), in));
  // The colour is above the largest int32_t, hence the cast; the palette test compares such
  // colours as uint32_t for the same reason.
  f.Add(Box(kClassIdColourField, kColour, Row(0, 10), in).Long(kPropValue, static_cast<int32_t>(0xC0302000)));
  // Starts at 296, where row 11 of the grid would be (10 + 11 * 26), but is taller than a grid row
  // and so has its own rectangle.
  f.Add(Box(kClassIdListBoxField, kListBox, PropRect{10, 296, 190, 370}, in).Text(kPropEnums, "One;Two;Three;Four"));

  // The drag test adds three days to this date, which ends on 18 December and crosses no month.
  f.Add(Box(kClassIdDateField, kDateField, Row(1, 0), in)
            .Long(kPropValue, static_cast<int32_t>(Seconds(2026, 12, 15, 10, 7)))
            .Short(kPropIncludeTime, 1));
  f.Add(Box(kClassIdDate, kDate, Row(1, 1), 0x80).Long(kPropValue, static_cast<int32_t>(Seconds(2026, 3, 1, 8, 30))));
  f.Add(Box(kClassIdPeriod, kPeriod, Row(1, 2), in).Long(kPropValue, 5400));
  // The four shapes share the strip from 88 to 120 in column 1, starting where row 3 would.
  f.Add(Box(kClassIdLineField, kLine, PropRect{210, 88, 260, 120}, 0).Short(kPropLineWidth, 2));
  f.Add(Box(kClassIdRectField, kRect, PropRect{266, 88, 300, 120}, 0));
  f.Add(Box(kClassIdRoundRectField, kRoundRect, PropRect{306, 88, 340, 120}, 0));
  f.Add(Box(kClassIdOvalField, kOval, PropRect{346, 88, 390, 120}, 0));
  f.Add(Box(kClassIdIconField, kIcon, PropRect{210, 128, 250, 168}, kInput).Short(kPropResource, 2000));
  f.Add(Box(kClassIdSmallIconField, kSmallIcon, PropRect{256, 136, 276, 156}, kInput).Short(kPropResource, 2001));
  f.Add(Box(kClassIdPictField, kPict, PropRect{282, 128, 390, 168}, kInput));
  f.Add(Box(kClassIdButton, kButton, Row(1, 7), kInput).Text(kPropText, "Press me").Long(14, 1234));
  f.Add(Box(kClassIdStringWithIcon, kStringIcon, Row(1, 8), 0).Text(kPropText, "With an icon").Short(kPropResource, 2000));
  // The boxes after it, from the owner-draw box to the plain field, lie inside its rectangle by
  // their coordinates only. They are added to the form and not to this box, so their positions are
  // counted from the form's corner.
  f.Add(Box(kClassIdTitledBox, kTitled, PropRect{210, 246, 390, 370}, 0).Text(kPropText, "Titled box"));
  f.Add(Box(kClassIdOwnerDraw, kOwnerDraw, PropRect{220, 270, 380, 300}, 0));
  f.Add(Box(kClassIdLongField, kLong, PropRect{220, 306, 300, 326}, 0).Long(kPropValue, 77));
  f.Add(Box(kClassIdResField, kRes, PropRect{306, 306, 380, 326}, 0).Short(kPropResource, 5));
  f.Add(Box(kClassIdVariableDataField, kVariable, PropRect{220, 332, 300, 352}, 0).Text(kPropText, "bytes"));
  f.Add(Box(kClassIdField, kField, PropRect{306, 332, 380, 352}, 0));

  f.Add(Box(kClassIdCheckBox, kCheck, Row(2, 0), kInput).Text(kPropText, "Three states").Short(22, 3));
  // A real group: its buttons are its children, and their rectangles are counted from the group's
  // corner, not the form's. Only Radio A sets 85, the id that the first test expects as a radio
  // button's value property.
  f.Add(Group(kClassIdRadioGroup, kRadios, PropRect{410, 34, 590, 104}, kInput)
            .Text(kPropText, "Radio group")
            .Add(Box(kClassIdRadioButton, kRadioA, PropRect{8, 18, 170, 36}, kInput).Text(kPropText, "Radio A").Long(81, 0).Short(85, 1))
            .Add(Box(kClassIdRadioButton, kRadioB, PropRect{8, 42, 170, 60}, kInput).Text(kPropText, "Radio B").Long(81, 5)));
  f.Add(Box(kClassIdURLButton, kUrl, Row(2, 4), kInput).Text(kPropText, "Open the site").Text(43, "https://example.org/"));
  // The 7901 stored here comes back as the parameter of the command that the click posts.
  f.Add(Box(kClassIdOpenFormButton, kOpenForm, Row(2, 5), kInput).Text(kPropText, "Open form 7901").Long(87, 7901));
  f.Add(Box(kClassIdFontPicker, kFontPicker, Row(2, 6), in).Short(kPropComboType, 2));
  // The four strings are the entries of the list. They have empty rectangles, so their places must
  // come from the combo and not from the template.
  f.Add(Group(kClassIdAlwaysOpenCombo, kAlwaysOpen, PropRect{412, 190, 588, 256}, kInput)
            .Short(4, kClassIdStringField)
            .Add(Box(kClassIdStringField, 0, PropRect{}, 0).Text(kPropText, "Alpha"))
            .Add(Box(kClassIdStringField, 0, PropRect{}, 0).Text(kPropText, "Beta"))
            .Add(Box(kClassIdStringField, 0, PropRect{}, 0).Text(kPropText, "Gamma"))
            .Add(Box(kClassIdStringField, 0, PropRect{}, 0).Text(kPropText, "Delta")));
  // The pattern of a row is a box stream of its own, a group with one string. The list receives it
  // as bytes under 93, not as a child, so the list's child count is about rows alone.
  const std::vector<uint8_t> row = formtest::WriteBoxStream(
      formtest::Group(kClassIdDuplicationGroup, 0, PropRect{})
          .Add(Box(kClassIdStringField, 60, PropRect{2, 1, 160, 17}, kInput).Text(kPropText, "A row")));
  f.Add(formtest::Group(kClassIdDuplicationList, kDupList, PropRect{412, 266, 588, 326}, kInput).Short(8, 20).Data(93, row));
  // 14 holds the command to post and 94 the id of the list it is meant for, so this id must stay
  // the one given to the list above.
  f.Add(Box(kClassIdDuplicationButton, kDupButton, PropRect{410, 336, 500, 356}, kInput)
            .Text(kPropText, "Add a row")
            .Long(14, 111)
            .Long(94, kDupList));
  return f;
}

class AllFieldsTest : public ::testing::Test {
 protected:
  // Runs once env_ exists but does not open a window: each test builds window_ first, and the
  // helpers below may be called only after that.
  void SetUp() override { formtest::SetUpForms(); }
  template <class T>
  T* Field(int16_t id) {
    // The cast is unchecked, so T must be the class the template gave this id. The first test
    // compares those classes with its table.
    return static_cast<T*>(window_->Box(id));
  }
  // Reads a box's data as text: the buffer is made as large as GetDataSize says, then cut to the
  // length GetData returns, so no padding zeros reach a comparison. The id must name a box that
  // exists.
  std::string TextOf(int16_t id) {
    CBox* box = window_->Box(id);
    std::string s(static_cast<size_t>(box->GetDataSize()), '\0');
    s.resize(static_cast<size_t>(box->GetData(s.data(), static_cast<int32_t>(s.size()))));
    return s;
  }
  // A box without a value that leaves v alone reads as 0, so a result of 0 does not tell "no
  // value" from a value of zero.
  int32_t LongOf(int16_t id) {
    int32_t v = 0;
    (void)window_->Box(id)->GetLong(&v);
    return v;
  }

  // Declared before window_ so that it is destroyed after it: members go in reverse order, and the
  // window must close while the UI environment still stands.
  vell::testing::UiTestEnvironment env_;
  std::unique_ptr<formtest::FormWindow> window_;
};

// Covers each id except kRadioB, which has the same class as kRadioA. It checks that the template
// reader made the right class and that the class names the right property as its value.
TEST_F(AllFieldsTest, EveryClassIsBuiltFromTheTemplateWithItsValueProperty) {
  window_ = std::make_unique<formtest::FormWindow>(formtest::WriteVersion3(EveryField()));
  ASSERT_EQ(window_->status(), kNoErr);
  struct Expect {
    int16_t id;
    int32_t classId;
    // The pair GetValueProperty answers; 0, 0 stands for a class with no value property, such as
    // the shapes. Ids 9, 11 and 12 are kPropText, kPropValue and kPropResource, with types 13, 3
    // and 2; the check box differs, with 11 and type 2. The value property need not be the one the
    // template sets: kDate and kSize get kPropValue but answer with their text.
    int32_t valueId, valueType;
  };
  const Expect kTable[] = {
      {kString, kClassIdStringField, 9, 13},       {kFloatRight, kClassIdFloatRightString, 9, 13},
      {kPath, kClassIdPathPicker, 9, 13},          {kTitled, kClassIdTitledBox, 9, 13},
      {kOwnerDraw, kClassIdOwnerDraw, 28, 9},      {kGauge, kClassIdGauge, 11, 3},
      {kNumeric, kClassIdNumeric, 11, 3},          {kChoices, kClassIdFieldWithChoices, 9, 13},
      {kEnum, kClassIdEnum, 11, 3},                {kCombo, kClassIdComboBox, 9, 13},
      {kListBox, kClassIdListBoxField, 9, 13},     {kSize, kClassIdSizeSelector, 9, 13},
      {kForms, kClassIdFormsField, 11, 3},         {kColour, kClassIdColourField, 11, 3},
      {kDateField, kClassIdDateField, 11, 3},      {kDate, kClassIdDate, 9, 13},
      {kPeriod, kClassIdPeriod, 11, 3},            {kLine, kClassIdLineField, 0, 0},
      {kRect, kClassIdRectField, 0, 0},            {kRoundRect, kClassIdRoundRectField, 0, 0},
      {kOval, kClassIdOvalField, 0, 0},            {kIcon, kClassIdIconField, 12, 2},
      {kSmallIcon, kClassIdSmallIconField, 12, 2}, {kPict, kClassIdPictField, 12, 2},
      {kButton, kClassIdButton, 12, 2},            {kStringIcon, kClassIdStringWithIcon, 9, 13},
      {kLong, kClassIdLongField, 11, 3},           {kRes, kClassIdResField, 12, 2},
      {kVariable, kClassIdVariableDataField, 9, 13}, {kField, kClassIdField, 0, 0},
      {kCheck, kClassIdCheckBox, 11, 2},           {kRadios, kClassIdRadioGroup, 11, 3},
      {kRadioA, kClassIdRadioButton, 85, 3},       {kUrl, kClassIdURLButton, 12, 2},
      {kOpenForm, kClassIdOpenFormButton, 12, 2},  {kFontPicker, kClassIdFontPicker, 9, 13},
      {kAlwaysOpen, kClassIdAlwaysOpenCombo, 0, 0}, {kDupList, kClassIdDuplicationList, 0, 0},
      {kDupButton, kClassIdDuplicationButton, 12, 2},
  };
  for (const Expect& e : kTable) {
    // A list's sub-index addresses its rows: groups are found as groups.
    CBox* box = window_->form()->GetBoxByID(e.id);
    if (box == nullptr) box = window_->Box(e.id);
    // A missing box ends the test here because the next lines use the pointer. The checks after it
    // are EXPECTs, so one wrong row does not hide the others.
    ASSERT_NE(box, nullptr) << "box " << e.id;
    EXPECT_EQ(box->GetClassID(), e.classId) << "box " << e.id;
    // No row expects -1, so a class that leaves the two outputs untouched fails, even where 0, 0
    // is expected.
    int32_t id = -1, type = -1;
    box->GetValueProperty(&id, &type);
    EXPECT_EQ(id, e.valueId) << "box " << e.id;
    EXPECT_EQ(type, e.valueType) << "box " << e.id;
  }
  // What the template's values show.
  EXPECT_EQ(TextOf(kNumeric), "2");  // 250 with a multiplier of 100
  EXPECT_EQ(TextOf(kEnum), "Medium");
  EXPECT_EQ(LongOf(kEnum), 1);
  EXPECT_EQ(TextOf(kPeriod).empty(), false);
  EXPECT_FALSE(window_->SavePng("every-field").empty());
}

}  // namespace

namespace {

// The all-fields form as drawn when the golden image was made (tests/data, next to this
// file). VELL_UPDATE_GOLDEN=1 writes the image drawn now in its place, after a change to
// the drawing that is meant; a change that is not meant fails here.
TEST_F(AllFieldsTest, DrawsAsTheGoldenImage) {
  window_ = std::make_unique<formtest::FormWindow>(formtest::WriteVersion3(EveryField()));
  ASSERT_EQ(window_->status(), kNoErr);
  // The compiler may name this file relative to the build folder (the parent of the tests'
  // scratch folder).
  std::filesystem::path source = std::filesystem::path(__FILE__).parent_path();
  const char* scratch = std::getenv("VELL_TEST_TMP");
  // With a relative client/forms/tests path and a scratch folder build/tmp, source becomes
  // build/client/forms/tests. When the variable is not set, the path stays relative to the working
  // directory.
  if (source.is_relative() && scratch != nullptr) source = std::filesystem::path(scratch).parent_path() / source;
  const std::filesystem::path golden = source / "data" / "every-field.golden.png";
  const std::string drawn = window_->SavePng("every-field-golden");
  ASSERT_FALSE(drawn.empty());
  // Only a value that starts with 1 updates the image. The copy comes before both files are read,
  // so an updating run compares the drawing with itself and passes. copy_file throws when it
  // cannot write, which fails the test.
  if (const char* update = std::getenv("VELL_UPDATE_GOLDEN"); update != nullptr && update[0] == '1') {
    std::filesystem::copy_file(drawn, golden, std::filesystem::copy_options::overwrite_existing);
  }
  const auto want = vell::gdi::ReadPng(golden.string());
  const auto got = vell::gdi::ReadPng(drawn);
  ASSERT_NE(want, nullptr) << golden;
  ASSERT_NE(got, nullptr);
  // The sizes must stop the test when they differ: the loops below run over the drawn image's size
  // and index the golden image with it.
  ASSERT_EQ(got->width(), want->width());
  ASSERT_EQ(got->height(), want->height());
  // A pixel differs when a channel moved by more than 48; one in 2000 may (glyph edges).
  int64_t differ = 0;
  for (int32_t y = 0; y < got->height(); ++y) {
    const uint8_t* a = got->Row(y);
    const uint8_t* b = want->Row(y);
    // x counts bytes, four to a pixel. The inner loop compares the first three and leaves out the
    // fourth.
    for (int32_t x = 0; x < got->width() * 4; x += 4) {
      for (int c = 0; c < 3; ++c) {
        // The bytes are promoted to int before the subtraction, so the difference can be negative
        // and abs is needed. A difference of 48 still passes; 49 counts.
        if (std::abs(a[x + c] - b[x + c]) > 48) {
          ++differ;
          // Leaves the channel loop, so a pixel is counted once however many of its channels
          // moved.
          break;
        }
      }
    }
  }
  // Multiplied as int64_t and divided last; 600 by 380 pixels would allow 228000 / 2000 = 114
  // differing ones.
  EXPECT_LE(differ, static_cast<int64_t>(got->width()) * got->height() / 2000) << drawn;
}

// Takes the commands posted to the application, with their parameters.
class CCommandLog : public CApplication {
 public:
  // The parameter is not an argument, so it is fetched here while the command is being carried
  // out. Nothing is passed on to CApplication, so the command is recorded and has no other effect.
  int32_t DoCommand(int32_t command) override {
    commands.push_back({command, CurrentCommandParameter()});
    return 1;
  }
  std::vector<std::pair<int32_t, int32_t>> commands;
};

TEST_F(AllFieldsTest, ButtonsPickersAndTheOpenComboAnswerClicks) {
  window_ = std::make_unique<formtest::FormWindow>(formtest::WriteVersion3(EveryField()));
  ASSERT_EQ(window_->status(), kNoErr);
  CForm* form = window_->form();

  // The URL button opens its web address once the user agreed.
  vell::platform::SetLaunchCapture(true);
  {
    vell::testing::DialogScript script;
    script.ExpectMessageBox("").Press(IDYES);
    // The answer is scripted before the click that brings up the message box, and it is checked
    // straight after the click.
    ASSERT_TRUE(window_->ClickBox(kUrl));
    EXPECT_TRUE(script.AllAnswered());
  }
  // The launches are taken first and capturing is switched off before they are checked, so a
  // failed check on them cannot leave it on for later tests.
  const std::vector<vell::platform::Launch> launches = vell::platform::TakeLaunches();
  vell::platform::SetLaunchCapture(false);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].target, "https://example.org/");

  // The open-form button asks the application for form 7901 (command 277).
  {
    CCommandLog app;
    gApplication = &app;
    ASSERT_TRUE(window_->ClickBox(kOpenForm));
    // Saved after the click, so the target put back below is the one the click left. The command
    // is delivered only by ProcessCommandQueue, which is why the log can become the target this
    // late. Both globals are reset before app goes out of scope.
    CCommander* target = gTarget;
    gTarget = &app;
    ProcessCommandQueue();
    gTarget = target;
    gApplication = nullptr;
    // Comparing the whole list also fails on a second or an unexpected command.
    EXPECT_EQ(app.commands, (std::vector<std::pair<int32_t, int32_t>>{{kCmdOpenForm, 7901}}));
  }

  // The duplication button's 111 reaches the form, which adds a row to its list.
  auto* list = static_cast<CGroup*>(form->GetBoxByID(kDupList));
  ASSERT_NE(list, nullptr);
  // Counted before the click, so the test does not depend on how many rows the list starts with.
  const int32_t rows = list->CountChildren();
  ASSERT_TRUE(window_->ClickBox(kDupButton));
  ProcessCommandQueue();
  vell::testing::PumpPending();
  EXPECT_EQ(list->CountChildren(), rows + 1);

  // The font picker's list offers the font table's names; the one picked becomes its text.
  auto* picker = Field<CFontPicker>(kFontPicker);
  const RECT arrow = picker->arrow;
  // An empty arrow rectangle would put the click below on some other spot, so it is ruled out
  // first.
  ASSERT_GT(arrow.right, arrow.left);
  ASSERT_TRUE(window_->ClickAt((arrow.left + arrow.right) / 2, (arrow.top + arrow.bottom) / 2));
  ASSERT_EQ(gPopupOpen, 1);
  ASSERT_TRUE(window_->Key(VK_DOWN));
  ASSERT_TRUE(window_->Key(VK_DOWN));
  ASSERT_TRUE(window_->Key(VK_RETURN));
  ProcessCommandQueue();
  vell::testing::PumpPending();
  EXPECT_EQ(gPopupOpen, 0);
  const std::string font = TextOf(kFontPicker);
  ASSERT_FALSE(font.empty());
  ASSERT_NE(PortFontTable(), nullptr);
  // The list's caret starts on the first name: two steps down reach the third.
  EXPECT_EQ(PortFontTable()->FindByName(font.c_str()), 2) << font;

  // The always-open combo: a click on its field strip changes nothing; one on its list's
  // down arrow scrolls the list a row and empties the field.
  auto* combo = static_cast<CAlwaysOpenCombo*>(form->GetBoxByID(kAlwaysOpen));
  ASSERT_NE(combo, nullptr);
  ASSERT_NE(combo->field, nullptr);
  // Gives the field a text, so that the later checks can tell "left alone" from "emptied".
  ASSERT_EQ(combo->field->SetData("typed", 5), 5);
  ASSERT_TRUE(window_->ClickAt(combo->fieldRect.left + 20, (combo->fieldRect.top + combo->fieldRect.bottom) / 2));
  EXPECT_EQ(combo->field->Text(), "typed");
  EXPECT_EQ(combo->topIndex, 0);
  // The down arrow sits in the lower right corner of the list, so the point is measured from that
  // corner.
  ASSERT_TRUE(window_->ClickAt(combo->listRect.right - 4, combo->listRect.bottom - 5));
  EXPECT_EQ(combo->topIndex, 1);
  EXPECT_EQ(combo->field->Text(), "");
  EXPECT_FALSE(window_->SavePng("every-field-clicked").empty());
}

TEST_F(AllFieldsTest, EditedByInputAsAUserWould) {
  window_ = std::make_unique<formtest::FormWindow>(formtest::WriteVersion3(EveryField()));
  ASSERT_EQ(window_->status(), kNoErr);
  CForm* form = window_->form();

  // Text: the editor takes at most MaxChars characters.
  ASSERT_TRUE(window_->ClickBox(kString));
  ASSERT_NE(form->editor, nullptr);
  ASSERT_TRUE(window_->Type("abcdefghijklm"));
  // Tab ends the edit and moves the text into the box; before that, TextOf would not read what was
  // typed.
  ASSERT_TRUE(window_->Key(VK_TAB));
  EXPECT_EQ(TextOf(kString), "abcdefghij");

  // A choice from the popup: A;-;B shows A and B, and B carries 2.
  const RECT arrow = Field<CFieldWithChoices>(kChoices)->arrow;
  ASSERT_GT(arrow.right, arrow.left);
  ASSERT_TRUE(window_->ClickAt((arrow.left + arrow.right) / 2, (arrow.top + arrow.bottom) / 2));
  ASSERT_NE(form->editor, nullptr);
  // The popup starts on the current text, A, and one step down passes over the dash to B.
  ASSERT_TRUE(window_->Key(VK_DOWN));
  ASSERT_TRUE(window_->Key(VK_RETURN));
  ProcessCommandQueue();  // the popup's 251 reaches the form
  vell::testing::PumpPending();
  EXPECT_EQ(gPopupOpen, 0);
  EXPECT_EQ(LongOf(kChoices), 2);
  EXPECT_EQ(TextOf(kChoices), "B");

  // The numeric editor shows Value / Multiplier and stores what is typed times it.
  ASSERT_TRUE(window_->ClickBox(kNumeric));
  ASSERT_NE(form->editor, nullptr);
  // The editor holds "2". End and Backspace remove it, so typing 3 leaves "3", stored as 3 * 100 =
  // 300.
  ASSERT_TRUE(window_->Key(VK_END));
  ASSERT_TRUE(window_->Key(VK_BACK));
  ASSERT_TRUE(window_->Type("3"));
  ASSERT_TRUE(window_->Key(VK_TAB));
  EXPECT_EQ(LongOf(kNumeric), 300);
  EXPECT_EQ(TextOf(kNumeric), "3");
  // Closes an editor that Tab may have opened in another field, so the drag starts without one.
  form->CloseEditPane();

  // Dragging the date 9 pixels down adds three days; the release commits.
  {
    vell::testing::ScopedManualClock clock;
    auto* date = Field<CDateField>(kDateField);
    const uint32_t start = static_cast<uint32_t>(date->Value);
    // The press is 8 pixels inside the left edge of the content. The part of the date found there
    // moves by days, 3 pixels to a day: 9 pixels make 3 * 86400 seconds.
    const POINT at = window_->PanePoint(date->content.left + 8, (date->content.top + date->content.bottom) / 2);
    ASSERT_TRUE(vell::testing::InputScript()
                    .Press(at)
                    .Wait(50)
                    .MoveTo(POINT{at.x, at.y + 9})
                    .Wait(50)
                    .Release()
                    .Play());
    EXPECT_EQ(static_cast<uint32_t>(date->Value), start + 3 * 86400u);
  }
  form->CloseEditPane();

  // The colour field opens the palette under it; a cell sets the field's colour.
  const RECT colour = window_->Box(kColour)->frame;
  ASSERT_TRUE(window_->ClickAt(colour.right - 5, (colour.top + colour.bottom) / 2));
  ASSERT_EQ(gPopupOpen, 1);
  EXPECT_FALSE(window_->SavePng("every-field-palette").empty());
  // The cast gives null when the click left anything else as the target, and the next line then
  // stops the test.
  auto* popup = dynamic_cast<CColourPalettePopup*>(gTarget);  // the palette takes the keys
  ASSERT_NE(popup, nullptr);
  CBox* cell = popup->GetBoxPtr(kPaletteFirstCell + 5, 0);
  ASSERT_NE(cell, nullptr);
  // Read before the click, because the popup is closed by the time the field's colour is compared
  // with it.
  const uint32_t wanted = static_cast<uint32_t>(cell->BackClr);
  // The palette is a pane of its own, so the point is worked out from the popup; window_->ClickAt
  // would take it as a point in the form.
  ASSERT_TRUE(vell::testing::ClickAt(formtest::PanePointOf(popup, (cell->frame.left + cell->frame.right) / 2,
                                                           (cell->frame.top + cell->frame.bottom) / 2)));
  ProcessCommandQueue();  // the palette's 251 completes it
  vell::testing::PumpPending();
  EXPECT_EQ(static_cast<uint32_t>(LongOf(kColour)), wanted);
  EXPECT_EQ(gPopupOpen, 0);

  EXPECT_FALSE(window_->SavePng("every-field-edited").empty());

  // Kept last because GTEST_SKIP returns at once: without a display, the checks above have already
  // run.
  vell::testing::X11View x11;
  if (!x11.running()) GTEST_SKIP() << "no X display (Xvfb)";
  EXPECT_TRUE(x11.Shows(window_->window(), formtest::OutputFolder() + "/x11-every-field-edited.png"));
}

}  // namespace
