// The permissions form: the document, its pane and the rights bar.
#include "client/app/aclform.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/objfactory.h"
#include "client/forms/choicefield.h"
#include "client/forms/fieldsupport.h"
#include "client/forms/formclasses.h"
#include "client/objects/drawport.h"
#include "client/objects/textsink.h"
#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"

namespace {

// Shows a permission list as rows of name, preset and rights, and sends changes back to the
// server. CAclForm keeps the settings block of the open reply and turns each entry record into a
// row. CAclPane keeps the three columns in step, with the names leading, and CRightsBar draws and
// toggles the bits of one row. A changed preset or right goes through OnBoxAction, which sends
// that row's rights straight away, while the settings wait for the OK command. Changes are sent
// only when MayChange holds.
constexpr int32_t kCmdOK = 100;
// Object attribute bit 0: the object may be changed.
constexpr uint32_t kAttrMayChange = 0x01;
// Where the open reply of a permission list keeps its settings block.
constexpr int32_t kReplySettingsAt = 8;
// Object-data kinds of a permission list.
constexpr uint16_t kKindGroup = 19;
constexpr uint16_t kKindEntry = kAclKindEntry;
constexpr uint16_t kKindSubscriber = 30;
// The system colour a set right's cell is filled with.
constexpr int32_t kSetCellColour = 15;
// The largest signed 32-bit value, so the clamp in SendSettings can only ever cut off negative
// numbers.
constexpr int32_t kExpiryNever = 2147483647;

// A name in the session's code page, converted to the form's (at most 200 bytes).
void ConvertName(CFormDoc* doc, const unsigned char* name, unsigned char* shown) {
  // Both names carry their length in the first byte, so shown needs 201 bytes: the count and up to
  // 200 of text. The callers give 256.
  constexpr int32_t kShownMax = 200;
  shown[0] = static_cast<unsigned char>(doc->ConvertText(name + 1, name[0], static_cast<uint16_t>(doc->wireCodePage),
                                                         shown + 1, kShownMax,
                                                         static_cast<uint16_t>(doc->hostCodePage)));
}

// The flags are read big-endian on every machine, while the expiry in the same block is in host
// order. SendSettings has to write each one back in the order it was read.
uint16_t SettingsFlags(const uint8_t* settings) {
  KLByteReader in(settings, AclSettingsWire::kSize, KLByteOrder::kBig);
  return in.U16At(AclSettingsWire::kFlags);
}
int32_t SettingsExpiry(const uint8_t* settings) {
  KLByteReader in(settings, AclSettingsWire::kSize, kQVPHostOrder);
  return static_cast<int32_t>(in.U32At(AclSettingsWire::kExpiry));
}

}  // namespace

// ---- CRightsBar ----

int32_t CRightsBar::IsKindOf(int32_t classId) { return classId == kClassIdRightsBar ? 1 : CBox::IsKindOf(classId); }

const PropertyEntry* CRightsBar::GetDescriptor() { return CBox::GetDescriptor(); }

// Takes a packed entry, not text. Null or short input answers 0 and leaves the entry as it was;
// bytes beyond kSize are ignored.
int32_t CRightsBar::SetText(const void* bytes, int32_t length) {
  if (bytes == nullptr || length < AclEntryWire::kSize) return 0;
  UnpackAclEntry(static_cast<const uint8_t*>(bytes), &entry);
  Invalidate(0);
  return AclEntryWire::kSize;
}

// The reverse of SetText. A buffer that is too small gets nothing, never part of an entry.
int32_t CRightsBar::GetText(void* buffer, int32_t maximum) {
  if (buffer == nullptr || maximum < AclEntryWire::kSize) return 0;
  PackAclEntry(entry, static_cast<uint8_t*>(buffer));
  return AclEntryWire::kSize;
}

int32_t CRightsBar::CellAt(int32_t x) const {
  const int32_t offset = x - frame.left;
  // Tested before the division, which rounds towards zero: a click one pixel left of the bar would
  // otherwise count as cell 0.
  if (offset < 0) return -1;
  const int32_t cell = offset / kRightsCellWidth;
  return cell < RightsCellCount(IsCalendarObjectClass(objectClass)) ? cell : -1;
}

// Flips the right behind a cell: with bit 3, rights 0 becomes 8 and a second call makes it 0
// again. Click passes on CellAt's -1 unchecked, so RightsCellBit has to answer a negative bit for
// it.
bool CRightsBar::ToggleCell(int32_t cell) {
  const int32_t bit = RightsCellBit(cell, IsCalendarObjectClass(objectClass));
  if (bit < 0) return false;
  entry.rights ^= 1u << bit;
  return true;
}

void CRightsBar::Click(int32_t x, int32_t /*y*/) {
  if (!Changeable()) return;
  if (!ToggleCell(CellAt(x))) return;
  Invalidate(0);
  // Comes after the entry has changed, because the rights case of OnBoxAction sends whatever the
  // bar holds at that moment.
  NotifyBoxChanged(this);
}

void CRightsBar::DrawContent(int32_t /*parts*/) {
  const bool calendar = IsCalendarObjectClass(objectClass);
  const int32_t cells = RightsCellCount(calendar);
  for (int32_t cell = 0; cell < cells; ++cell) {
    // One pixel is left free on each side, so neighbouring cells do not touch.
    RECT r{frame.left + cell * kRightsCellWidth + 1, frame.top + 1, frame.left + (cell + 1) * kRightsCellWidth - 1,
           frame.bottom - 1};
    // A cell that would stick out of the frame is left out whole, and so are the ones after it.
    if (r.right > frame.right) break;
    const int32_t bit = RightsCellBit(cell, calendar);
    PortEraseRect(&r);
    // The area is erased before this test, so a cell with no right behind it stays blank and gets
    // no frame.
    if (bit < 0) continue;
    if ((entry.rights & (1u << bit)) != 0) {
      // The old colour is put back before PortFrameRect, so the frame of a set cell looks like
      // that of an unset one.
      const COLORREF old = PortSetForeColor(PortGetSysColor(kSetCellColour));
      PortPaintRect(&r);
      (void)PortSetForeColor(old);
    }
    PortFrameRect(&r);
  }
}

int32_t CRightsBar::ExportValue(CTextSink* sink) {
  FillSinkAttributes(sink);
  // Gives a number, a space and a label. The number is cut to the preset bits, while the label is
  // looked up from the full rights word.
  const std::string text =
      std::to_string(entry.rights & kAclPresetMask) + " " + AclPresetLabel(AclPresetFor(entry.rights));
  return sink->AddText(text.data(), static_cast<int32_t>(text.size()));
}

void RegisterRightsBar() { (void)RegisterBoxClass<CRightsBar>(kClassIdRightsBar); }

// ---- CAclPane ----

CAclForm* CAclPane::AclDocument() const { return static_cast<CAclForm*>(document); }

bool CAclPane::MayChange() const { return document != nullptr && AclDocument()->MayChange(); }

CRightsBar* CAclPane::RightsBarAt(int32_t row) {
  // The box is asked for its class before the cast, so callers get null for a missing row as well
  // as for a box of another kind.
  CBox* box = GetBoxPtr(kAclBoxRights, row);
  return box != nullptr && box->IsKindOf(kClassIdRightsBar) ? static_cast<CRightsBar*>(box) : nullptr;
}

// Counts the rights column up to its first gap. HandleFormData hands the result to ReadAclEntry as
// the number of rows present.
int32_t CAclPane::RowCount() {
  int32_t rows = 0;
  while (rows < kAclMaxRows && GetBoxPtr(kAclBoxRights, rows) != nullptr) ++rows;
  return rows;
}

// Adds at most one name row and leaves its preset and rights to Realign. It does not fill a gap,
// so row should exist already or be the next one.
void CAclPane::EnsureRow(int32_t row) {
  if (GetBoxPtr(kAclBoxNames, row) == nullptr) {
    const unsigned char empty[1] = {0};
    (void)AddRowPString(kAclBoxNames, row, empty);
  }
  Realign();
}

void CAclPane::AddParallelRow(int32_t row) {
  KLConsolePrintf("Add parallel fields\n");
  const uint32_t editable = MayChange() ? kBoxEditable : kBoxNoFocus;
  if (CBox* preset = AddRowLong(kAclBoxPresets, row, 0)) {
    const std::string choices = AclPresetChoices();
    (void)preset->SetExtraData(kChoiceListKey, choices.data(), static_cast<int32_t>(choices.size()));
    (void)preset->SetLong(0);
    // Both bits are cleared before one is set, so a box never ends up editable and without focus
    // at once.
    preset->SetAttrs((preset->Attrs & ~(kBoxEditable | kBoxNoFocus)) | editable);
  }
  (void)AddRowLong(kAclBoxRights, row, 0);
  if (CRightsBar* bar = RightsBarAt(row)) {
    // The object class decides which set of cells the bar shows, so the bar needs it before its
    // first drawing or click. Without a document it is 0.
    bar->objectClass = document != nullptr ? document->objectInfo.info.kind : 0;
    bar->SetAttrs((bar->Attrs & ~(kBoxEditable | kBoxNoFocus)) | editable);
  }
}

// Compares the name boxes now in the form with those in nameRows_, the list from the last call,
// and repeats the difference in the other two columns. With A, B, C before and A, C, D now, the
// first pass removes row 1 and the second adds row 2 for D. Afterwards nameRows_ equals the names
// again.
void CAclPane::Realign() {
  std::vector<const CBox*> names;
  for (int32_t row = 0; row < kAclMaxRows; ++row) {
    const CBox* name = GetBoxPtr(kAclBoxNames, row);
    if (name == nullptr) break;
    names.push_back(name);
  }
  // Rows the name list dropped take their preset and rights with them...
  for (size_t i = nameRows_.size(); i-- > 0;) {
    // The stored pointers are only compared, never followed, because the box behind one may
    // already be gone.
    if (std::find(names.begin(), names.end(), nameRows_[i]) != names.end()) continue;
    KLConsolePrintf("delete parallel fields\n");
    (void)RemoveRow(kAclBoxPresets, static_cast<int32_t>(i));
    (void)RemoveRow(kAclBoxRights, static_cast<int32_t>(i));
    nameRows_.erase(nameRows_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // ...and rows it gained get theirs at the same place.
  for (size_t j = 0; j < names.size(); ++j) {
    // Relies on surviving rows keeping their order. With A, B stored and A, X, B in the form, row
    // 1 is inserted for X, and B then matches at row 2.
    if (j < nameRows_.size() && nameRows_[j] == names[j]) continue;
    AddParallelRow(static_cast<int32_t>(j));
    nameRows_.insert(nameRows_.begin() + static_cast<std::ptrdiff_t>(j), names[j]);
  }
}

int32_t CAclPane::DoKey(int32_t character, int32_t key) {
  // The base call may destroy the pane. This copy keeps the flag readable afterwards, where
  // reading the member would touch freed memory.
  const std::shared_ptr<bool> alive = alive_;
  const int32_t answer = CDirectoryForm::DoKey(character, key);
  if (*alive) Realign();
  return answer;
}

int32_t CAclPane::DoCommand(int32_t command) {
  const std::shared_ptr<bool> alive = alive_;
  const int32_t answer = CDirectoryForm::DoCommand(command);
  // A command can add or remove name rows, so the other columns are brought into line before
  // control goes back.
  if (*alive) Realign();
  return answer;
}

void CAclPane::BeginDrag(CBox* box) {
  const std::shared_ptr<bool> alive = alive_;
  CDirectoryForm::BeginDrag(box);
  // Dragging may also change the name rows, so the same check and realignment follow.
  if (*alive) Realign();
}

// Works from the rights to the preset, never the other way: the bar's entry is the truth and the
// preset box only shows which choice fits it.
void CAclPane::FollowRights(int32_t row) {
  CRightsBar* bar = RightsBarAt(row);
  CBox* preset = GetBoxPtr(kAclBoxPresets, row);
  if (bar == nullptr || preset == nullptr) return;
  (void)SetBoxLong(preset, AclPresetFor(bar->entry.rights));
  preset->SetEditable(MayChange() ? 1 : 0);
}

KLErr CAclPane::SendRowRights(int32_t row, uint32_t rights) {
  if (document == nullptr) return KLErr(kErrOutOfMemoryClass);
  uint8_t record[kQVPRecordSize];
  // The request names the row by its number, so the rows here have to match the server's; columns
  // out of step would send the rights to the wrong name.
  MakeAclRightsRequest(document->objectId, row, rights, record);
  return document->SendRequest(kQVPUpdateField, record, 0);
}

// Answers 1 for an action that is done or ignored. In the form's own three cases, 0 comes only
// from a name that ResolveNameRow did not settle.
int32_t CAclPane::OnBoxAction(CBox* box) {
  if (box == nullptr || document == nullptr) return 1;
  int32_t id = 0, row = 0;
  FormBoxIdAndSubIndex(box, &id, &row);
  KLConsolePrintf("CAclForm::Validate FldID:%d SubFld%d\n", static_cast<int>(id), static_cast<int>(row));
  switch (id) {
    case kAclBoxPresets: {
      unsigned char name[256] = {};
      CBox* nameBox = GetBoxPtr(kAclBoxNames, row);
      CRightsBar* bar = RightsBarAt(row);
      if (nameBox == nullptr || bar == nullptr || !GetBoxPString(nameBox, name, 255) || name[0] == 0) {
        // Nobody to give the rights to: the choice goes back to what the row holds.
        KLSysBeep();
        FollowRights(row);
        return 1;
      }
      int32_t preset = 0;
      (void)GetBoxLong(box, &preset);
      // The custom choice stands for no fixed set of rights, so picking it leaves the row alone.
      if (preset == kAclCustom || !MayChange()) return 1;
      // The value of a preset is the rights word itself, so it needs no lookup.
      const uint32_t rights = static_cast<uint32_t>(preset);
      // Choosing the preset the row already has sends no request.
      if (rights == bar->entry.rights) return 1;
      bar->entry.rights = rights;
      bar->Invalidate(0);
      (void)SendRowRights(row, rights);
      return 1;
    }
    case kAclBoxNames: {
      if (!MayChange()) return 1;
      const int32_t answer = ResolveNameRow(box, kAclBoxNames, row, kAclKindEntry);
      // Has to come before RightsBarAt: resolving may add or remove name rows, and until the
      // columns match again the bar at this row could belong to another name.
      Realign();
      if (answer == 4) return 1;  // the empty row went, with its preset and rights
      if (answer != 0) return 0;
      // A name the directory resolved starts its row with no rights.
      CRightsBar* bar = RightsBarAt(row);
      // A name that was not resolved keeps the entry the row had.
      if (bar == nullptr || (box->Attrs & kNameResolved) == 0) return 1;
      unsigned char name[256] = {};
      (void)GetBoxPString(box, name, 255);
      bar->entry = AclEntry{};
      // The count is cut to the entry's name field before the copy, so a longer name is shortened
      // and cannot run past it.
      bar->entry.name[0] = static_cast<unsigned char>(std::min<int32_t>(name[0], AclEntryWire::kNameMax));
      std::memcpy(bar->entry.name + 1, name + 1, bar->entry.name[0]);
      bar->resolved = true;
      bar->Invalidate(0);
      FollowRights(row);
      return 1;
    }
    case kAclBoxRights: {
      CRightsBar* bar = RightsBarAt(row);
      if (bar == nullptr || !MayChange()) return 1;
      // The click has already changed the bar's entry, so the preset is brought into line with it
      // before the same rights are sent.
      FollowRights(row);
      (void)SendRowRights(row, bar->entry.rights);
      return 1;
    }
    default:
      return CDirectoryForm::OnBoxAction(box);
  }
}

CDirectoryForm* MakeAclPane(CFormDoc* doc) { return new CAclPane(doc); }

// ---- CAclForm ----

int32_t CAclForm::OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) {
  // The block keeps the session's conversion: its flag word as the server wrote it, the
  // words after it and the expiry in host order, as field 18 sends them back.
  const uint16_t form = QVPRec16(reply, QVPOpenReply::kACLWord18);
  std::memcpy(settings, reply + kReplySettingsAt, sizeof settings);
  // Cleared once copied, so the base class does not take these bytes for fields of an ordinary
  // open reply.
  std::memset(reply + kReplySettingsAt, 0, sizeof settings);
  reply[QVPOpenReply::kType] = 11;
  uint32_t rights = QVPRec32(reply, QVPOpenReply::kRights);
  // The base class goes by kAttrEditable, so that bit is made to follow bit 0: set when bit 0 is
  // set, and cleared otherwise even if the server sent it.
  rights = (rights & kAttrMayChange) != 0 ? rights | kAttrEditable : rights & ~kAttrEditable;
  (void)QVPSet32(reply, QVPOpenReply::kRights, rights);
  (void)QVPSet16(reply, QVPOpenReply::kFormId, form != 0 ? form : static_cast<uint16_t>(kFormIdPermissions));
  const int32_t opened = CFormDoc::OnOpenReply(code, reply, source);
  // The settings are kept by now even if opening failed; without a pane there are no boxes to
  // fill.
  if (opened != 0 || pane == nullptr) return opened;
  const uint16_t flags = SettingsFlags(settings);
  const int32_t expiry = SettingsExpiry(settings);
  pane->SetBoxActive(kAclBoxSubscribers, 1);
  if (CBox* b = pane->GetBoxPtr(kAclBoxMessagesApproval, 0)) (void)pane->SetBoxLong(b, (flags & kAclFlagMessagesApproval) ? 1 : 0);
  if (CBox* b = pane->GetBoxPtr(kAclBoxAttachmentsApproval, 0))
    (void)pane->SetBoxLong(b, (flags & kAclFlagAttachmentsApproval) ? 1 : 0);
  if (CBox* b = pane->GetBoxPtr(kAclBoxListView, 0)) (void)pane->SetBoxLong(b, (flags & kAclFlagListView) ? 1 : 0);
  if (CBox* b = pane->GetBoxPtr(kAclBoxExpiry, 0)) (void)pane->SetBoxLong(b, expiry);
  // Gives an empty list one blank row, with its preset and rights, to type a name into.
  AclPane()->EnsureRow(0);
  AclPane()->FollowRights(0);
  return 0;
}

void CAclForm::HandleFormData(uint8_t* record) {
  if (pane == nullptr || objectId < 0) return;
  const uint16_t kind = QVPRec16(record, QVPObjectData::kDataType);
  // Read as signed, so 0xFFFF becomes -1 and is caught by the range checks instead of counting as
  // row 65,535.
  const int32_t row = static_cast<int16_t>(QVPRec16(record, QVPObjectData::kIndex));
  switch (kind) {
    case kKindEntry: {
      AclEntry entry;
      if (ReadAclEntry(record, kQVPRecordSize, row, AclPane()->RowCount(), &entry) != 0) {
        // A row the table cannot hold, or a name longer than its field: nothing changes.
        KLConsolePrintf("Permission entry %d refused: out of range\n", static_cast<int>(row));
        appSession_->ReportError(0, kErrAclRowOutOfRange, nullptr);
        return;
      }
      unsigned char shown[256] = {};
      ConvertName(this, entry.name, shown);
      // Before the lookups below, so that a row just past the end already has its name, preset and
      // rights boxes.
      AclPane()->EnsureRow(row);
      if (CBox* name = pane->GetBoxPtr(kAclBoxNames, row)) {
        (void)pane->SetBoxData(name, shown + 1, shown[0]);
        pane->SetNameRowKind(name, entry.kind, true);
      }
      if (CRightsBar* bar = AclPane()->RightsBarAt(row)) {
        bar->entry = entry;
        bar->resolved = true;
        bar->Invalidate(0);
      }
      // Last, since the preset is worked out from the rights just stored in the bar.
      AclPane()->FollowRights(row);
      break;
    }
    case kKindGroup:
    case kKindSubscriber: {
      unsigned char name[256] = {};
      // A group record and a subscriber record are laid out differently. The subscriber goes
      // through the entry reader with row and count 0, because its real row is checked below
      // against its own list.
      const int32_t read = kind == kKindGroup ? ReadAclGroupName(record, kQVPRecordSize, name) : [&] {
        AclEntry entry;
        const int32_t e = ReadAclEntry(record, kQVPRecordSize, 0, 0, &entry);
        std::memcpy(name, entry.name, sizeof entry.name);
        return e;
      }();
      const int32_t box = kind == kKindGroup ? kAclBoxGroups : kAclBoxSubscribers;
      int32_t rows = 0;
      while (rows < kAclMaxRows && pane->GetBoxPtr(box, rows) != nullptr) ++rows;
      // A row may replace an existing one or follow directly after the last. With 3 rows, 0 to 3
      // are accepted and 4 is refused, since it would leave a gap.
      if (read != 0 || row < 0 || row > rows || row >= kAclMaxRows) {
        KLConsolePrintf("Permission list %d: entry %d refused\n", static_cast<int>(kind), static_cast<int>(row));
        return;
      }
      unsigned char shown[256] = {};
      ConvertName(this, name, shown);
      if (CBox* b = pane->GetBoxPtr(box, row)) {
        (void)pane->SetBoxData(b, shown + 1, shown[0]);
      } else {
        (void)pane->AddRowPString(box, row, shown);
      }
      break;
    }
    default:
      CFormDoc::HandleFormData(record);
      return;
  }
  pane->AdjustScrollBars();
  pane->InvalidateAll();
}

KLErr CAclForm::SendSettings() {
  if (!MayChange() || pane == nullptr) return kNoErr;
  // Takes in a value still being typed before the boxes are read; otherwise the last edit would be
  // missed.
  CommitEdit(1);
  uint8_t before[AclSettingsWire::kSize];
  std::memcpy(before, settings, sizeof before);
  int32_t on = 0;
  uint16_t flags = SettingsFlags(settings);
  const auto take = [&](int32_t id, uint16_t bit) {
    CBox* b = pane->GetBoxPtr(id, 0);
    // A box that is missing or cannot be read leaves its bit as the server sent it, and bits
    // without a box are never touched.
    if (b == nullptr || !pane->GetBoxLong(b, &on)) return;
    flags = static_cast<uint16_t>(on != 0 ? flags | bit : flags & ~bit);
  };
  take(kAclBoxMessagesApproval, kAclFlagMessagesApproval);
  take(kAclBoxAttachmentsApproval, kAclFlagAttachmentsApproval);
  take(kAclBoxListView, kAclFlagListView);
  int32_t expiry = SettingsExpiry(settings);
  if (CBox* b = pane->GetBoxPtr(kAclBoxExpiry, 0)) (void)pane->GetBoxLong(b, &expiry);
  expiry = std::clamp(expiry, 0, kExpiryNever);
  // Writes only the flag word; the bytes between it and the expiry go back as they came.
  KLByteWriter out(settings, sizeof settings, KLByteOrder::kBig);
  (void)out.U16(flags);
  KLByteWriter ex(settings + AclSettingsWire::kExpiry, 4, kQVPHostOrder);
  (void)ex.U32(static_cast<uint32_t>(expiry));
  // Nothing is sent when the block is unchanged. As settings already holds the new values, a
  // second OK with no further edits sends nothing either.
  if (std::memcmp(before, settings, sizeof settings) == 0) return kNoErr;
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPUpdateRequest::kObject, static_cast<uint16_t>(objectId));
  (void)QVPSet16(record, QVPUpdateRequest::kFieldId, static_cast<uint16_t>(kAclFieldSettings));
  std::memcpy(record + QVPUpdateRequest::kWord, settings, sizeof settings);
  return SendRequest(kQVPUpdateField, record, 0);
}

int32_t CAclForm::DoCommand(int32_t command) {
  // Sent before the base class handles OK, which may close the form. The result is not looked at,
  // so a failed send does not hold the command back.
  if (command == kCmdOK) (void)SendSettings();
  return CFormDoc::DoCommand(command);
}

namespace {
// Answers null when memory runs out instead of throwing, so the caller has to test the result.
CServerObjWindow* MakeAclForm(CAppSession* session, const uint8_t*) { return new (std::nothrow) CAclForm(session); }
}  // namespace

void RegisterAclForms() {
  SetObjectWindowMaker(ObjWindowClass::kAclForm, &MakeAclForm);
  RegisterRightsBar();
}
