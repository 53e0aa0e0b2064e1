// Fields of points in time and durations, held as seconds: CDateField, the editable date
// (and time) field with its month picker and drag-to-change; CDate, a read-only date and
// time; CPeriod, a duration read and written in weeks, days, hours, minutes and seconds.
// CDatePicker is the month picker: a form (template 152, or 400 with the time) in a popup
// window of its own.
#pragma once

#include <cstdint>

#include "client/forms/choicefield.h"
#include "client/forms/form.h"
#include "client/forms/listpane.h"
#include "client/forms/pickerpage.h"
#include "runtime/kldate.h"

inline constexpr int32_t kClassIdDateField = 59;
inline constexpr int32_t kClassIdDate = 29;
inline constexpr int32_t kClassIdPeriod = 30;

// The picker's templates.
inline constexpr int32_t kPickerTemplate = 152;
inline constexpr int32_t kPickerTimeTemplate = 400;
// Commands of the picker's buttons.
enum : int32_t {
  kCmdPickerTakeShown = 264,
  kCmdPickerPrevMonth = 265,
  kCmdPickerNextMonth = 266,
  kCmdPickerChoose = 269,
  kCmdPickerNoDate = 270,
};
// The alert of a day that gives no date.
inline constexpr int32_t kAlertBadPickerDate = 620;
// Month names of the picker's title.
inline constexpr int32_t kMonthNameList = 603;
// Cell marks: today (bold) and outside the month (italic).
inline constexpr uint32_t kPickerTodayMark = 0x1;
inline constexpr uint32_t kPickerOtherMonthMark = 0x2;

class CDatePicker : public CForm {
 public:
  ~CDatePicker() override;
  int32_t DoCommand(int32_t command) override;

  int32_t DoKey(int32_t character, int32_t key) override;
  void Click(POINT local) override;
  void ResignTarget() override;
  int32_t OnBoxAction(CBox* box) override;
  void OnFormEvent(CBox* box, const FormEventRecord& record) override;

  // Builds the picker under the owner form at a point of its pane: the picker, or null.
  static CDatePicker* Open(CForm* owner, const POINT& panePoint, KLSeconds value, int includeTime, int allowNoDate);
  // Fills the page of t (now for 0); with selection the cell of t's day is selected.
  void FillPage(KLSeconds t, int selection, int setTime);
  // Follows the held mouse over the day cells, the last one staying selected.
  void FollowMouse();
  // The selected cell's date (with the typed time): 1 with the result stored and 251 posted.
  int Choose(int explicitly, int32_t cell);
  void StepMonth(int32_t step);
  // Sizes the popup to the page it holds, without scroll bars, and keeps it on the screen.
  void FitPopup();

  // 4 bytes: the result (seconds, 0 = no date).
  int32_t GetData(void* buffer, int32_t length);
  int32_t SetData(const void* buffer, int32_t length);

  CWin* window = nullptr;  // owned: the popup window
  CForm* owner = nullptr;  // not owned
  int32_t includeTime = 0;
  int32_t validChoice = 1;
  PickerPage page;
  int32_t todayDay = 0, todayMonth = 0, todayYear = 0;
  KLSeconds result = 0;
  int32_t changed = 0;
  CBox* selectedCell = nullptr;  // not owned
  CBox* todayCell = nullptr;     // not owned
  int32_t tracking = 0;
  int32_t ended = 0;

 private:
  CBox* CellAt(int32_t x, int32_t y);
  void SelectCell(CBox* cell);
  void End(int32_t command);
  PopupGuard* guard_ = nullptr;
};

class CDateField : public CFieldWithChoices {
 public:
  CDateField();
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  // Above 2039-12-22 23:59:59: refused (0).
  int32_t SetLong(int32_t seconds) override;
  void GetValueProperty(int32_t* id, int32_t* type) override;
  void DrawContent(int32_t parts) override;
  int32_t EndEdit(CPane* editor) override;
  void AdjustCursor() override;
  void DrawFocus() override;
  int32_t HasChoices() override { return 1; }
  // A press on the date or time drags it; without a drag the picker opens.
  CPane* PopUpChoices() override;
  // The commands of the open picker's buttons reach the field (the form's current box), not
  // the picker: they are handed on to it. Others are the field's.
  int32_t DoCommand(int32_t command) override;

  // Sets the text from the value (forced: even when unchanged).
  void RebuildText();
  // Drags the value in steps while the button is held: 1 when the pointer moved a step.
  int Drag(uint32_t step, bool snap);

  int16_t Format = 0;
  int16_t IncludeTime = 0;
  int16_t AllowNoTime = 0;
  // Remembers the press for PopUpChoices (CreateEditor forgets its own copy first).
  void Click(int32_t x, int32_t y) override {
    lastClick = POINT{x, y};
    CFieldWithChoices::Click(x, y);
  }

  int32_t dateWidth = 0;
  int32_t dateLength = 0;
  POINT lastClick{-1, -1};
};

class CDate : public CFieldWithChoices {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  int32_t SetLong(int32_t value) override;
  // The text built on demand: the choice label, nothing for 0, else date and time.
  int32_t GetData(void* buffer, int32_t maximum) override;
  int32_t GetDataSize() override;
  void DrawContent(int32_t parts) override;
  int32_t HasChoices() override { return 0; }

  std::string BuildText();

  int16_t Format = 0;
};

class CPeriod : public CFieldWithChoices {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  int32_t UpdateTextFromValue() override;
  // Typed text: a label, a duration with unit words, or digits in DefTimeUnits; an
  // unreadable one beeps and keeps the value.
  int32_t SetData(const void* bytes, int32_t length) override;
  void GetValueProperty(int32_t* id, int32_t* type) override;

  int8_t DefTimeUnits = 0;
  int32_t DisplayUnits = 31;
};

void RegisterDateFieldClasses();
