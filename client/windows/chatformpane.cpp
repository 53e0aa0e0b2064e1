/*
 * Passes three things from the chat form to its owner: the sounds setting, a double click on a
 * participant and the input line gaining focus. The form's own handling runs as well.
 */
#include "client/windows/chatformpane.h"

#include "client/objects/box.h"

namespace {

// The id of a box's group row (a list row's group), else its own.
int32_t GroupId(CBox* box) {
  if (box->parentBox != nullptr && box->parentBox->IsGroup()) return box->parentBox->ID;
  return box->ID;
}

}  // namespace

int32_t CChatFormPane::OnBoxAction(CBox* box) {
  if (box != nullptr && box->ID == kChatSoundsBox && chat != nullptr) {
    int32_t value = 0;
    if (GetBoxLong(box, &value) == 1) chat->SetEnableSounds(value);
  }
  return CForm::OnBoxAction(box);
}

void CChatFormPane::OnFormEvent(CBox* box, const FormEventRecord& record) {
  CForm::OnFormEvent(box, record);
  // Tested after the base handler, so `current` is the box which that handling left current.
  if (chat == nullptr || current == nullptr) return;
  switch (record.action) {
    case kFormEventDoubleClick:
    case kFormEventFormDoubleClick: {
      if (GroupId(current) != kChatParticipantsBox || !chat->HasSession()) return;
      // One byte more than the longest name, for the length byte in front; a length of 0 is a row
      // without a name, which opens nothing.
      unsigned char name[kChatParticipantMax + 1] = {0};
      if (GetBoxPString(current, name, kChatParticipantMax) != 1 || name[0] == 0) return;
      int32_t id = 0, row = 0;
      GetFocusBoxID(&id, &row);
      chat->OpenParticipant(row, name);
      return;
    }
    case kFormEventKeyboardGotFocus:
    case kFormEventMouseGotFocus:
    case kFormEventWindowGotFocus:
    case kFormEventCodeGotFocus:
      if (box == current && box->ID == kChatInputBox) chat->SetInputKeys(kChatInputKeys, 4);
      return;
    default:
      return;
  }
}
