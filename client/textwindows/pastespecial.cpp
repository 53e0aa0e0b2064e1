/*
 * Offers the clipboard's data types in a list and pastes the contents as the type the user picks.
 * OpenPasteSpecial opens the form and has the window fill it, storing each type number at the
 * index of its row. Choosing a row looks up that number, and the form's command handler pastes
 * with it and closes the window. The rows and the type array must therefore stay in step.
 */
#include "client/textwindows/pastespecial.h"

#include <algorithm>

#include "client/forms/group.h"
#include "client/graphics/clipboard.h"
#include "client/graphics/datatypes.h"
#include "client/text/textpane.h"

CPasteSpecialForm::CPasteSpecialForm(CPasteSpecialWindow* window) : CTextToolForm(window) {}

void CPasteSpecialForm::Choose() {
  int32_t id = 0, row = -1;
  GetFocusBoxID(&id, &row);
  if (id != kPasteSpecialList) {
    // The list's highlighted row when the focus is elsewhere (on the OK button).
    int16_t rows[1] = {-1};
    int32_t count = 1;
    if (GetHilitedIndexes(kPasteSpecialList, rows, &count) != 0 && count > 0) row = rows[0];
  }
  // An invalid or empty row leaves the earlier choice as it was; 0 means nothing is chosen.
  if (row >= 0 && row < kPasteSpecialMaxTypes && types[row] != 0) chosen = types[row];
}

int32_t CPasteSpecialForm::DoCommand(int32_t command) {
  // 257 takes the current row and then continues as OK.
  if (command == 257) {
    Choose();
    command = 100;
  }
  if (command == 100 || command == 4 || command == 101) {
    if (command == 100) {
      if (chosen == 0) Choose();
      if (chosen != 0) {
        if (CTextPane* pane = window_->Pane()) pane->PasteQuoted(0, chosen);
      }
    }
    window_->Close();
    return 1;
  }
  return CForm::DoCommand(command);
}

void CPasteSpecialForm::OnBoxDefault(int32_t x, int32_t y, CBox* box) {
  // The event may come from the list itself or from a cell whose parent is the list.
  if (box != nullptr && (box->ID == kPasteSpecialList || (box->GetParent() != nullptr && box->GetParent()->ID == kPasteSpecialList))) {
    (void)DoCommand(257);
    return;
  }
  CForm::OnBoxDefault(x, y, box);
}

int32_t CPasteSpecialWindow::FillTypes() {
  CPasteSpecialForm* f = SpecialForm();
  if (f == nullptr || Pane() == nullptr) return 0;
  for (int32_t& t : f->types) t = 0;
  f->chosen = 0;
  int32_t row = 0;
  for (int32_t type : ClipboardDataTypes(kPasteSpecialMaxTypes)) {
    if (row >= kPasteSpecialMaxTypes) break;
    unsigned char name[256] = {};
    // A type without a name, or whose row can't be made or filled, uses up no row number: if the
    // first of two types has no name, the second goes into row 0.
    if (GetDataTypeName(type, name, 255) == 0 || name[0] == 0) continue;
    CBox* box = f->GetBoxPtr(kPasteSpecialList, row, 1);
    if (box == nullptr) box = f->AddRow(kPasteSpecialList, row, nullptr);
    if (box == nullptr || f->SetBoxData(box, name + 1, name[0]) == 0) continue;
    f->types[row++] = type;
  }
  // Surplus rows go; one empty row always stays.
  while (f->GetBoxPtr(kPasteSpecialList, std::max(row, 1), 1) != nullptr) {
    // With three types and five old rows, row 3 is removed until none is left there. A failed
    // removal ends the loop, which would otherwise never finish.
    if (f->RemoveRow(kPasteSpecialList, std::max(row, 1)) != 0) break;
  }
  if (row == 0) {
    if (CBox* first = f->GetBoxPtr(kPasteSpecialList, 0, 1)) (void)f->SetBoxData(first, "", 0);
  }
  if (CBox* first = f->GetBoxPtr(kPasteSpecialList, 0, 1)) f->SetCurrentBox(first, 0);
  if (CBox* list = f->GetBoxPtr(kPasteSpecialList, kSubIndexGroup, 1)) list->Invalidate(0);
  return 1;
}

int32_t CPasteSpecialWindow::DoCommand(int32_t command) {
  if (command == 101) {
    Close();
    return 0;
  }
  return CTextToolWindow::DoCommand(command);
}

CWin* OpenPasteSpecial(CTextPane* pane) {
  auto* window = new CPasteSpecialWindow(pane);
  auto* form = new CPasteSpecialForm(window);
  // The form must be open before FillTypes can put rows in it. If either step fails, the window is
  // disposed of before it is attached to the pane.
  if (window->OpenToolForm(kPasteSpecialTemplate, form) != 0 || window->FillTypes() == 0) {
    CPropertyRoot::Dispose(window);
    return nullptr;
  }
  (void)pane->AttachToolWindow(window);
  return window;
}
