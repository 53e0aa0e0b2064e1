// Opening a form document's pane: its template (with the form set's and the "No form"
// template as fallbacks) and the boxes the item's own record fills before its data comes.
#include <cstdlib>
#include <cstring>

#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/app/itemcommands.h"
#include "client/forms/boxindex.h"
#include "client/forms/buttonfield.h"
#include "client/forms/stringfields.h"
#include "client/objects/box.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"

namespace {

constexpr KLOSType kTypeFormSet = 0x51566673;  // 'QVfs'
constexpr KLOSType kTypeForm = 0x51566674;     // 'QVft'
// The alert shown when not even the "No form" template opens.
constexpr int32_t kAlertNoForm = 4026;
// Form 125's box whose text is a password.
constexpr int32_t kFormWithPassword = 125;
constexpr int32_t kBoxForm125Password = 1217;
constexpr uint32_t kAttrPassword = 0x200000;
// The subject takes at most this many characters.
constexpr int32_t kSubjectMax = 81;
// The item's icon: box 1 of a template, which the pane names by the field it edits.
constexpr int32_t kBoxIcon = 1;
constexpr int32_t kFieldIcon = 8018;
constexpr uint16_t kVersionIconEdit = 5561;
constexpr uint32_t kAttrIconEditable = 0x8000800;
// The read and unread marks (a box shown for each state) and the boxes of the name lists.
constexpr int32_t kBoxRead = 37;
constexpr int32_t kBoxUnread = 38;
constexpr int32_t kBoxSubjectField = 7;
constexpr int32_t kBoxToList = 9;
constexpr int32_t kBoxCcLabel = 10;
constexpr int32_t kBoxCcList = 11;
constexpr int32_t kBoxAttachLabel = 12;
constexpr int32_t kBoxBccList = 30;
constexpr int32_t kBoxFromName = 5;
constexpr int32_t kBoxExtraNames = 32;
// The icon drawn beside the sender's name.
constexpr int16_t kIconPerson = 9201;
// A form in view mode shows its boxes without editing them.
constexpr int32_t kFormModeView = 1;
constexpr int32_t kBoxAttachments = 13;
constexpr int32_t kBoxBccLabel = 29;
constexpr uint8_t kStatusARead = 0x02;

}  // namespace

KLErr CDirectoryForm::Open(CServerObjWindow* owner, KLOSType type, int32_t id, const MLItem* item, int32_t editable) {
  KLErr err = IByResource(type, id, editable, 0);
  if (err != kNoErr) err = IByResource(kTypeFormSet, id, editable, 0);
  if (err != kNoErr) err = IByResource(kTypeForm, kFormIdNoForm, editable, 0);
  if (err != kNoErr) {
    KLConsolePrintf("Form %d could not be opened\n", static_cast<int>(id));
    if (owner != nullptr)
      owner->ReportError(0, kAlertNoForm, nullptr);
    else
      (void)KLShowMessage(kAlertNoForm, nullptr);
    return err;
  }
  if (id == kFormWithPassword) {
    if (CBox* box = GetBoxPtr(kBoxForm125Password, 0)) box->Attrs |= kAttrPassword;
  }
  if (CGroup* to = GetBoxByID(kBoxToList)) toListWidth = to->Bounds.right - to->Bounds.left;
  if (CGroup* files = GetBoxByID(kBoxAttachments)) attachmentListWidth = files->Bounds.right - files->Bounds.left;
  if (CBox* subject = GetBoxPtr(kBoxSubjectField, 0); subject != nullptr && subject->IsKindOf(kClassIdStringField))
    static_cast<CStringField*>(subject)->MaxChars = kSubjectMax;
  FillFormFromMLItem(editable, item);
  return kNoErr;
}

void CDirectoryForm::FillFormFromMLItem(int32_t editable, const MLItem* item) {
  // A received item is shown, not edited: the form's view mode draws its boxes read-only.
  if (!editable) SetMode(kFormModeView);
  // The attachment list shows once an attachment arrives.
  SetBoxActive(kBoxAttachments, 0);
  SetBoxActive(kBoxRead, editable);
  SetBoxActive(kBoxUnread, editable);
  // The icon box edits the item's icon (field 8018): from servers that take the change, an
  // editable form lets it be focused and changed.
  if (CBox* icon = GetBoxPtr(kBoxIcon, 0)) {
    icon->ID = kFieldIcon;
    boxIndex_.reset();  // the index knows the box by its old id
    CAppSession* session = document != nullptr ? document->appSession() : nullptr;
    if (editable && session != nullptr && session->GetServerVersion() >= kVersionIconEdit)
      icon->Attrs = (icon->Attrs & ~kBoxNoFocus) | kAttrIconEditable;
  }
  if (editable) {
    // Bcc shows when the user asks for it.
    SetBoxActive(kBoxBccLabel, 0);
    SetBoxActive(kBoxBccList, 0);
  } else {
    // The name lists of a received item show as their names arrive; until then they, their
    // labels and the attachment label stay out of the way.
    for (int32_t id : {kBoxToList, kBoxCcList, kBoxBccList, kBoxCcLabel, kBoxAttachLabel, kBoxBccLabel})
      SetBoxActive(id, 0);
  }
  // Names and the sender are drawn with a person's icon.
  for (int32_t id : {kBoxToList, kBoxCcList, kBoxBccList, kBoxFromName, kBoxExtraNames})
    (void)ReplaceBoxByClass(id, kClassIdStringWithIcon);
  if (CBox* from = GetBoxPtr(kBoxFromName, 0); from != nullptr && from->IsKindOf(kClassIdStringWithIcon))
    static_cast<CStringWithIcon*>(from)->ResourceID = kIconPerson;
  if (item == nullptr) return;
  unsigned char subject[256] = {};
  if (GetMLItemPString(item, kMLFieldSubject, subject) && subject[0] != 0) {
    if (CBox* box = GetBoxPtr(kBoxSubjectField, 0)) (void)SetBoxData(box, subject + 1, subject[0]);
  }
  // A form with a name box (a document's, an address book entry's) shows the item's name.
  unsigned char name[256] = {};
  if (GetMLItemPString(item, kMLFieldName, name) && name[0] != 0) {
    if (CBox* box = GetBoxPtr(kMLFieldName, 0)) (void)SetBoxData(box, name + 1, name[0]);
  }
  if (CBox* icon = GetBoxPtr(kFieldIcon, 0)) (void)SetBoxLong(icon, std::abs(static_cast<int32_t>(item->info.iconId)));
  SetReadBoxes((item->info.flagsA & kStatusARead) == 0 ? 1 : 0);
}

void CDirectoryForm::SetReadBoxes(int32_t unread) {
  // Bit 7 takes a mark out of the focus order and the reader's view: the read mark shows for
  // a read item, the unread mark for an unread one.
  const bool read = unread == 0;
  for (const auto& [id, hidden] : {std::pair<int32_t, bool>{kBoxRead, !read}, {kBoxUnread, read}}) {
    CBox* box = GetBoxPtr(id, 0);
    if (box == nullptr) continue;
    const uint32_t before = box->Attrs;
    box->Attrs = hidden ? (box->Attrs | kBoxNoFocus) : (box->Attrs & ~kBoxNoFocus);
    if (box->Attrs != before) box->Invalidate(kDrawAll);
  }
}

void CDirectoryForm::GetBoxIDAndIndex(CBox* box, int32_t* id, int32_t* index) {
  *id = -1;
  *index = -1;
  if (box == nullptr || box->parentBox == nullptr) return;
  *id = box->ID;
  *index = box->parentBox->IsGroup() ? static_cast<CGroup*>(box->parentBox)->IndexOf(box) : 0;
}

KLErr CDirectoryForm::MailItemText(const unsigned char* text, int32_t index) {
  if (document == nullptr) return KLErr(kErrOutOfMemoryClass);
  return OpenObjectPart(document, index, text);
}
