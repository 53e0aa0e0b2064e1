// The panes of the calendar forms (event 161, task 163) and of the voice greeting form (71):
// form panes that keep start, duration and end consistent while the user edits them, check
// repeat and reminder times against the server's clock, answer invitations, and (voice
// greetings) switch the form's pages by greeting type. Changed fields go to the server
// through the form pane's box action, as on every form; the end itself is never sent: the
// server keeps the start and the duration.
#pragma once

#include <cstdint>
#include <optional>

#include "client/app/formdoc.h"
#include "runtime/kldate.h"

// Boxes of the calendar templates.
enum : int32_t {
  kCalBoxSubject = 7,
  kCalBoxParticipants = 9,
  kCalBoxTabs = 999,
  kCalBoxStart = 1001,
  kCalBoxDuration = 1002,
  kCalBoxRepeatUntil = 1004,
  kCalBoxReminder = 1005,
  kCalBoxEnd = 1006,
  kCalBoxRepeatKind = 1007,
  kCalBoxReminders = 1008,
  kCalBoxAccept = 1013,
  kCalBoxAcceptReply = 1014,
  kCalBoxDecline = 1015,
  kCalBoxDeclineReply = 1016,
  kCalBoxAskResponse = 1017,
  kCalBoxDurationLabel = 1103,
};
// Fields of a new to-do: the to-do flag and the entry class every new to-do gets.
inline constexpr int32_t kCalFieldEntryClass = 1010;
inline constexpr int32_t kCalFieldToDo = 1011;
inline constexpr int32_t kCalToDoEntryClass = 10;
// Boxes of the voice greeting form.
enum : int32_t { kVoiceBoxReset = 3000, kVoiceBoxType = 3002, kVoiceBoxTabs = 3003, kVoiceBoxIcon = 8018 };
// The greeting icon of type t is 23026 + t.
inline constexpr int32_t kVoiceIconBase = 23026;
inline constexpr uint32_t kSecondsPerDay = 86400;
inline constexpr uint32_t kDefaultDuration = 3600;
// Invitation answers of request 25.
inline constexpr int32_t kInviteAccept = 7;
inline constexpr int32_t kInviteDecline = 8;
// Reply kinds of the document's reply operation.
inline constexpr int32_t kReplyKindAccept = 9;
inline constexpr int32_t kReplyKindDecline = 10;

// What the form of a new calendar item starts with (the calendar view's new-item commands):
// its start, its duration and whether it is a to-do.
struct NewItemValues {
  uint32_t start = 0;
  uint32_t duration = 0;
  bool toDo = false;
};

class CCalendarForm : public CDirectoryForm {
 public:
  explicit CCalendarForm(CFormDoc* doc) : CDirectoryForm(doc) {}
  ~CCalendarForm() override;

  // Without a document, or while the form is unchanged, the form pane's own action. Else
  // start, duration, end, repeat-until and reminder edits keep each other consistent (see
  // the .cpp); out-of-range values report 6005 and are corrected. Answers as the form
  // pane's action does (1).
  int32_t OnBoxAction(CBox* box) override;
  // End of object data: response buttons, end and task page from the stored values.
  void OnDataComplete() override;
  // A click on an answer of an invitation received read-only (where no box is editable, so
  // no button acts on its own) gives that answer; other clicks are the form's.
  void Click(POINT local) override;

  // The server's time now (the local time when the session knows no server clock).
  KLSeconds ServerNow() const;
  // Duration and its label are active exactly while a start is set (not on task forms).
  void UpdateDurationState();
  // Puts start + duration into the end box (on screen only) and answers the duration; a
  // sum past 32 bits keeps the largest duration that fits and an end of all ones.
  uint32_t KeepDurationMoveEnd();
  // Accept or decline: request 25 for 1013 and 1015, a quoted reply of the document for
  // 1014 and 1016.
  void RespondToInvitation(int32_t boxId);

  // Values a new item's form takes once its data is in (at once when it is in already), as
  // the user's own edits: start, duration and end shown, start and duration sent, field
  // 1011 (to-do) sent, and for a to-do field 1010 = 10 sent and, without a due time, its
  // second page shown; the subject takes the typing.
  void SetInitialValues(const NewItemValues& values);

  // The start the last consistency step saw (0: none yet).
  uint32_t lastStart = 0;
  // Values waiting for the end of the data.
  std::optional<NewItemValues> initialValues;

 protected:
  bool IsTaskForm() const;
  bool Changed();
  // The value of a box as seconds: 0 when the box is missing or holds no number.
  uint32_t BoxSeconds(int32_t id);
  bool HasBox(int32_t id);
  // Stores a value and redraws the box (nothing is sent).
  void ShowBoxValue(int32_t id, uint32_t value);
  // Hands a box to the form pane's action, which sends it while the form is changed.
  void SendBox(int32_t id);
  void ReportOutOfRange();

 private:
  // Start or duration changed: the end or duration follows, then the box is sent.
  void StartOrDurationChanged(CBox* box);
  void EndChanged();
  void ReminderChanged(CBox* box);
  void ApplyInitialValues();
  bool dataComplete_ = false;
};

class CVoiceGreetingForm : public CCalendarForm {
 public:
  explicit CVoiceGreetingForm(CFormDoc* doc) : CCalendarForm(doc) {}
  ~CVoiceGreetingForm() override;
  // Only with a document and while the form is changed: the greeting type switches the
  // scheduling pages and the icon; every box then takes the calendar pane's action.
  int32_t OnBoxAction(CBox* box) override;
  // An item the user edited (flag word bit 0x02) starts with box 3000 cleared.
  void SetDirty() override;
};

// The pane a form document makes for a form id: the voice greeting pane for 71, the calendar
// pane for 161 and 163, else the plain form pane (zero-filled); null when memory is short.
CDirectoryForm* MakeFormPaneForId(CFormDoc* doc, int32_t formId);
