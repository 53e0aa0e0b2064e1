/*
 * Chooses the pane class for a form and keeps the dependent boxes of calendar and voice greeting
 * forms in step. On a calendar form an edit enters through OnBoxAction, which works out the other
 * time values from start, duration and end, shows them, and sends the changed ones through the
 * directory form's handler. OnDataComplete has to run first: it fills in the end, remembers the
 * start in lastStart and then applies the values waiting for a new item. Answers to an invitation
 * take a path of their own, from a click or a box action, because they work on a form that is
 * otherwise unchanged. The greeting form builds on the calendar form and adds the choice of pages
 * and icon by greeting type.
 */
#include "client/app/calendarform.h"

#include "client/app/aclform.h"
#include "client/app/appsession.h"
#include "client/app/urlinfo.h"
#include "client/app/objwindows.h"
#include "client/forms/group.h"
#include "client/forms/panebox.h"
#include "client/objects/box.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"

namespace {
// The status bar's message field of a document window.
constexpr int32_t kStatusMessageField = 2;
// The scheduling pages a greeting type leaves enabled: pages 2, 4 and 5 of tab group 3003.
struct GreetingPages {
  bool page2, page4, page5;
};
// A type outside 0 to 4 leaves all three pages enabled. Type 2, for example, keeps pages 2 and 4
// and closes page 5.
GreetingPages PagesForGreeting(int32_t type) {
  switch (type) {
    case 0:
    case 1:
    case 3:
      return {true, false, false};
    case 2:
      return {true, true, false};
    case 4:
      return {false, false, true};
    default:
      return {true, true, true};
  }
}
}  // namespace

// The order decides: a URL info form wins over everything, then object type 11 gets the access
// list pane whatever its form id, and only then does the form id count. An id not listed gets the
// plain directory form.
CDirectoryForm* MakeFormPaneForId(CFormDoc* doc, int32_t formId) {
  if (CDirectoryForm* url = MakeURLInfoForm(doc, formId)) return url;
  if (doc->objectType == 11) return MakeAclPane(doc);
  switch (formId) {
    case kFormIdVoiceGreeting:
      return new CVoiceGreetingForm(doc);
    case kFormIdCalendarEvent:
    case kFormIdCalendarTask:
      return new CCalendarForm(doc);
    default:
      return new CDirectoryForm(doc);
  }
}

CCalendarForm::~CCalendarForm() = default;

// Without a document the answer is false, so the form then follows the event rules.
bool CCalendarForm::IsTaskForm() const { return document != nullptr && document->formId == kFormIdCalendarTask; }

// Two flags count: the host pane's own, read by a qualified call that skips overrides, and the one
// GetStateFlag answers for this object.
bool CCalendarForm::Changed() { return CBoxHostPane::GetStateFlag() != 0 || GetStateFlag() != 0; }

bool CCalendarForm::HasBox(int32_t id) { return GetBoxPtr(id, 0) != nullptr; }

// A value that cannot be read gives 0, the same as an unset time; callers for whom the difference
// matters ask HasBox as well. The cast keeps all 32 bits, so times above 0x7FFFFFFF survive the
// signed box value.
uint32_t CCalendarForm::BoxSeconds(int32_t id) {
  int32_t value = 0;
  if (!GetBoxLong(GetBoxPtr(id, 0), &value)) return 0;
  return static_cast<uint32_t>(value);
}

// Changes only what the form shows. A value the server must learn of needs SendBox afterwards.
void CCalendarForm::ShowBoxValue(int32_t id, uint32_t value) {
  CBox* box = GetBoxPtr(id, 0);
  if (box == nullptr) return;
  (void)SetBoxLong(box, static_cast<int32_t>(value));
  box->Redraw(kDrawAll);
}

// The qualified call goes past this class's OnBoxAction, so sending a value worked out here does
// not start the start, duration and end rules again.
void CCalendarForm::SendBox(int32_t id) {
  if (CBox* box = GetBoxPtr(id, 0); box != nullptr) (void)CDirectoryForm::OnBoxAction(box);
}

void CCalendarForm::ReportOutOfRange() {
  if (document != nullptr) document->ReportError(0, kErrOutOfRange, nullptr);
}

// Without a document or a session the local clock stands in for the server's.
KLSeconds CCalendarForm::ServerNow() const {
  if (document != nullptr && document->appSession() != nullptr) return document->appSession()->ServerNow();
  KLSeconds now = 0;
  return KLGetDateTime(&now);
}

// On an event a duration can be set only once there is a start. Tasks are left alone, since they
// may have a due time without a start.
void CCalendarForm::UpdateDurationState() {
  if (IsTaskForm()) return;
  const int32_t on = BoxSeconds(kCalBoxStart) != 0 ? 1 : 0;
  SetBoxActive(kCalBoxDuration, on);
  SetBoxActive(kCalBoxDurationLabel, on);
}

// Shows the end as start plus duration and returns the duration that fits. ~start is the largest
// amount that can be added without overflow: for start 0xFFFFFF00 and duration 0x200 it is 0xFF,
// so the duration becomes 0xFF and the end 0xFFFFFFFF. That shortened duration is only returned;
// showing and sending it is left to the caller.
uint32_t CCalendarForm::KeepDurationMoveEnd() {
  const uint32_t start = BoxSeconds(kCalBoxStart);
  uint32_t duration = BoxSeconds(kCalBoxDuration);
  uint32_t end = 0;
  if (duration > ~start) {
    // The sum does not fit: keep the longest duration that does.
    duration = ~start;
    end = 0xFFFFFFFFu;
  } else {
    end = start + duration;
  }
  if (IsTaskForm()) {
    // The end box is read before it is overwritten below. With start 1000 and both duration and
    // end at 5000, the duration becomes 4000 and the end stays 5000 instead of moving to 6000. A
    // task with duration 0 has no due time, so its end is 0.
    const uint32_t endRead = BoxSeconds(kCalBoxEnd);
    if (duration == 0) {
      end = 0;
    } else if (endRead == BoxSeconds(kCalBoxDuration) && endRead >= start) {
      // A task stored before it had a start keeps its due time in the duration.
      duration = endRead - start;
      ShowBoxValue(kCalBoxDuration, duration);
      end = endRead;
    }
  }
  ShowBoxValue(kCalBoxEnd, end);
  return duration;
}

void CCalendarForm::StartOrDurationChanged(CBox* box) {
  const uint32_t start = BoxSeconds(kCalBoxStart);
  const bool hasDuration = HasBox(kCalBoxDuration);
  // Read before KeepDurationMoveEnd, which may rewrite the box itself; the comparison further down
  // would otherwise miss that change.
  const uint32_t oldDuration = BoxSeconds(kCalBoxDuration);
  uint32_t duration = oldDuration;
  // Three cases. With no start the duration holds the end time itself. A start entered where there
  // was none takes the duration from the existing end (start 3000 and end 6600 give 3600), or the
  // default when the end is not later. A start that moved keeps the duration and shifts the end.
  if (start == 0) {
    duration = BoxSeconds(kCalBoxEnd);
  } else if (lastStart == 0) {
    const uint32_t end = BoxSeconds(kCalBoxEnd);
    duration = end > start ? end - start : kDefaultDuration;
  } else {
    duration = KeepDurationMoveEnd();
  }
  if (hasDuration && duration != oldDuration) {
    ShowBoxValue(kCalBoxDuration, duration);
    SendBox(kCalBoxDuration);
  }
  // Lets the next edit tell a first start from a moved one.
  lastStart = start;
  (void)CDirectoryForm::OnBoxAction(box);
}

// A new end changes the duration, not the start, and the duration is what gets sent. Start 1000
// and end 4600 give 3600. An end before the start is reported and put back to start plus duration,
// capped at 0xFFFFFFFF. On a task, tab 1 can be used only while there is a due time.
void CCalendarForm::EndChanged() {
  if (!HasBox(kCalBoxDuration)) return;
  const uint32_t start = BoxSeconds(kCalBoxStart);
  const uint32_t end = BoxSeconds(kCalBoxEnd);
  if (end == 0) {
    ShowBoxValue(kCalBoxDuration, 0);
    SetStateFlag();
    SendBox(kCalBoxDuration);
    if (IsTaskForm()) DisableTab(kCalBoxTabs, 1);
  } else if (end >= start) {
    ShowBoxValue(kCalBoxDuration, end - start);
    SetStateFlag();
    SendBox(kCalBoxDuration);
    if (IsTaskForm()) EnableTab(kCalBoxTabs, 1);
  } else {
    ReportOutOfRange();
    const uint32_t duration = BoxSeconds(kCalBoxDuration);
    ShowBoxValue(kCalBoxEnd, duration > ~start ? 0xFFFFFFFFu : start + duration);
  }
}

void CCalendarForm::ReminderChanged(CBox* box) {
  // The reminder counts back from the start of an event, but from the due time of a task, which is
  // start plus duration.
  uint32_t reference = BoxSeconds(kCalBoxStart);
  if (IsTaskForm()) reference += BoxSeconds(kCalBoxDuration);
  const uint32_t now = ServerNow();
  if (HasBox(kCalBoxReminders) && BoxSeconds(kCalBoxReminders) != 0) {
    const int32_t reminder = static_cast<int32_t>(BoxSeconds(kCalBoxReminder));
    // Unsigned seconds: a reminder longer than the time up to the reference would wrap.
    const bool beforeNow = static_cast<uint32_t>(reminder) > reference || reference - static_cast<uint32_t>(reminder) < now;
    if (reminder < 0 || beforeNow) {
      ReportOutOfRange();
      // Falls back to the whole days left before the reference: two and a half days left give two
      // days, less than one gives 0. A reference already reached gives one day. The correction is
      // shown before the box is sent.
      const uint32_t corrected = reference > now ? (reference - now) / kSecondsPerDay * kSecondsPerDay : kSecondsPerDay;
      ShowBoxValue(kCalBoxReminder, corrected);
    }
  }
  (void)CDirectoryForm::OnBoxAction(box);
}

int32_t CCalendarForm::OnBoxAction(CBox* box) {
  if (box == nullptr || document == nullptr) return CDirectoryForm::OnBoxAction(box);
  int32_t id = 0, subIndex = 0;
  if (box != static_cast<CBox*>(root)) FormBoxIdAndSubIndex(box, &id, &subIndex);
  // The answers are given from an invitation received read-only, which is never changed.
  if (id >= kCalBoxAccept && id <= kCalBoxDeclineReply) {
    RespondToInvitation(id);
    return 1;
  }
  // Until a change flag is set, actions go straight to the base handler and no dependent value is
  // recalculated.
  if (!Changed()) return CDirectoryForm::OnBoxAction(box);
  UpdateDurationState();
  switch (id) {
    case kCalBoxDuration:
      if (BoxSeconds(kCalBoxDuration) >= kSecondsPerDay && HasBox(kCalBoxStart)) {
        // A day or more starts at midnight.
        const uint32_t start = KLStartOfDay(BoxSeconds(kCalBoxStart));
        ShowBoxValue(kCalBoxStart, start);
        SetStateFlag();
        SendBox(kCalBoxStart);
        // Recorded before the call below, so that StartOrDurationChanged takes the midnight start
        // as known, keeps the entered duration and moves the end.
        lastStart = start;
      }
      StartOrDurationChanged(box);
      return 1;
    case kCalBoxStart:
      StartOrDurationChanged(box);
      return 1;
    case kCalBoxRepeatUntil: {
      const uint32_t until = BoxSeconds(kCalBoxRepeatUntil);
      if (until != 0 && until < BoxSeconds(kCalBoxStart)) ReportOutOfRange();
      return CDirectoryForm::OnBoxAction(box);
    }
    case kCalBoxReminder:
      ReminderChanged(box);
      return 1;
    case kCalBoxEnd:
      EndChanged();
      return 1;
    default:
      return CDirectoryForm::OnBoxAction(box);
  }
}

void CCalendarForm::RespondToInvitation(int32_t boxId) {
  if (document == nullptr) return;
  // A plain accept or decline is sent at once; the two reply variants start a reply document
  // instead. Without a connection, or when the request fails, the answer boxes stay active so the
  // user can try again. The ids from kCalBoxAccept to kCalBoxDeclineReply must stay one unbroken
  // run, because the range tests and loops here go over all of them.
  if (boxId == kCalBoxAccept || boxId == kCalBoxDecline) {
    if (!document->SessionConnected()) return;
    uint8_t record[kQVPRecordSize] = {};
    (void)QVPSet16(record, 0, static_cast<uint16_t>(document->objectId));
    (void)QVPSet16(record, 2, 0xFFFF);
    (void)QVPSet16(record, 4, static_cast<uint16_t>(boxId == kCalBoxAccept ? kInviteAccept : kInviteDecline));
    if (document->SendRequest(kQVPReply, record, 0).code() != 0) return;
    // Answered: the answers are spent, and the window says which was given.
    for (int32_t id = kCalBoxAccept; id <= kCalBoxDeclineReply; ++id) SetBoxActive(id, 0);
    const char* said = boxId == kCalBoxAccept ? "Accepted" : "Declined";
    if (document->frameWindow != nullptr) (void)document->frameWindow->SetStatusText(kStatusMessageField, said);
    return;
  }
  if (boxId == kCalBoxAcceptReply || boxId == kCalBoxDeclineReply)
    document->StartReply(boxId == kCalBoxAcceptReply ? kReplyKindAccept : kReplyKindDecline, 0);
}

void CCalendarForm::Click(POINT local) {
  CBox* hit = nullptr;
  // The hit test works in coordinates relative to the root box and passes over inactive boxes, so
  // a spent answer cannot be clicked again.
  if (root != nullptr)
    hit = root->HitTest(local.x - root->Bounds.left, local.y - root->Bounds.top,
                        [](CBox* b, void*) -> int32_t { return (b->Attrs & kBoxInactive) ? 0 : 1; }, nullptr);
  int32_t id = 0, subIndex = 0;
  if (hit != nullptr && hit != static_cast<CBox*>(root)) FormBoxIdAndSubIndex(hit, &id, &subIndex);
  // With nothing hit the id is still 0 and hit is null, so the range test has to fail before hit
  // is used: kCalBoxAccept must stay above 0.
  if (id >= kCalBoxAccept && id <= kCalBoxDeclineReply && !hit->IsEditable()) {
    RespondToInvitation(id);
    return;
  }
  CDirectoryForm::Click(local);
}

void CCalendarForm::OnDataComplete() {
  int32_t ask = 0;
  // The answers are offered only when the reference value is 0 and the ask-response box reads
  // exactly 1; otherwise they are switched off.
  const bool answerable = GetRefCon() == 0 && GetBoxLong(GetBoxPtr(kCalBoxAskResponse, 0), &ask) && ask == 1;
  for (int32_t id = kCalBoxAccept; id <= kCalBoxDeclineReply; ++id) SetBoxActive(id, answerable ? 1 : 0);
  (void)KeepDurationMoveEnd();
  // Relies on the end just worked out from the loaded start and duration.
  if (IsTaskForm() && BoxSeconds(kCalBoxEnd) == 0) DisableTab(kCalBoxTabs, 1);
  lastStart = BoxSeconds(kCalBoxStart);
  CDirectoryForm::OnDataComplete();
  UpdateDurationState();
  dataComplete_ = true;
  // Participants are typed into a row of their own, as a new message's recipients are.
  if (document != nullptr && document->Editable()) {
    CGroup* participants = GetBoxByID(kCalBoxParticipants);
    if (participants != nullptr && participants->CountChildren() == 0) {
      static const unsigned char kEmpty[1] = {0};
      (void)AddRowPString(kCalBoxParticipants, 0, kEmpty);
    }
  }
  // An event made from outside a calendar view (a folder's New Calendar Event) comes without
  // a start: it starts now and lasts an hour, as one made in the view does.
  if (!initialValues && document != nullptr && document->Editable() &&
      document->formId == kFormIdCalendarEvent && BoxSeconds(kCalBoxStart) == 0)
    initialValues = NewItemValues{static_cast<uint32_t>(ServerNow()), kDefaultDuration, false};
  if (initialValues) ApplyInitialValues();
}

// Can be called before or after the data arrives: early values wait for OnDataComplete, late ones
// are applied at once.
void CCalendarForm::SetInitialValues(const NewItemValues& values) {
  initialValues = values;
  if (dataComplete_) ApplyInitialValues();
}

void CCalendarForm::ApplyInitialValues() {
  // Copied and cleared first, so one set of values is applied only once.
  const NewItemValues v = *initialValues;
  initialValues.reset();
  if (document == nullptr) return;
  SetStateFlag();
  ShowBoxValue(kCalBoxStart, v.start);
  ShowBoxValue(kCalBoxDuration, v.duration);
  // The start is known: the end follows from the duration, which stays as given.
  lastStart = v.start;
  (void)KeepDurationMoveEnd();
  SendBox(kCalBoxStart);
  SendBox(kCalBoxDuration);
  // These fields are sent to the document directly, not through a box. The to-do flag goes out for
  // events too, as 0; the entry class only for a to-do.
  const int32_t toDo = v.toDo ? 1 : 0;
  (void)document->SendFieldUpdate(kCalFieldToDo, 0, &toDo, 4, kKindLong);
  if (v.toDo) {
    const int32_t entryClass = kCalToDoEntryClass;
    (void)document->SendFieldUpdate(kCalFieldEntryClass, 0, &entryClass, 4, kKindLong);
    if (v.duration == 0) SelectTab(kCalBoxTabs, 1);
  }
  UpdateDurationState();
  // The user names the new item first.
  if (GetBoxPtr(kCalBoxSubject, 0) != nullptr) FocusBox(kCalBoxSubject, 0);
  InvalidateAll();
}

CVoiceGreetingForm::~CVoiceGreetingForm() = default;

int32_t CVoiceGreetingForm::OnBoxAction(CBox* box) {
  // Unlike the calendar form, nothing at all is passed on before a change flag is set; the action
  // just counts as handled.
  if (box == nullptr || document == nullptr || !Changed()) return 1;
  int32_t id = 0, subIndex = 0;
  if (box != static_cast<CBox*>(root)) FormBoxIdAndSubIndex(box, &id, &subIndex);
  int32_t type = 0;
  if (id == kVoiceBoxType && GetBoxLong(box, &type)) {
    const GreetingPages pages = PagesForGreeting(type);
    auto page = [&](int32_t n, bool on) {
      if (on) {
        EnableTab(kVoiceBoxTabs, n);
      } else {
        DisableTab(kVoiceBoxTabs, n);
      }
    };
    page(2, pages.page2);
    page(4, pages.page4);
    page(5, pages.page5);
    // The icon follows the type, so type 2 shows kVoiceIconBase + 2. It is handed on before the
    // type box itself, through the calendar form's handler so that this override is not entered
    // again.
    if (CBox* icon = GetBoxPtr(kVoiceBoxIcon, 0); icon != nullptr) {
      (void)SetBoxLong(icon, kVoiceIconBase + type);
      (void)CCalendarForm::OnBoxAction(icon);
    }
  }
  return CCalendarForm::OnBoxAction(box);
}

// While bit 0x02 of flagsB is set, marking the form dirty also puts the reset box back to 0 before
// CForm's own handling runs.
void CVoiceGreetingForm::SetDirty() {
  // The item's 16-bit flag word: flagsA is its high byte.
  if (document != nullptr && (document->objectInfo.info.flagsB & 0x02) != 0)
    (void)SetBoxLong(GetBoxPtr(kVoiceBoxReset, 0), 0);
  CForm::SetDirty();
}
