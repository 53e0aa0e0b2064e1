/*
 * Ties a spelling checker to the form window that shows its state. CSpellWindow is the checker's
 * side: it reads and writes boxes by ID and fills the suggestion list. CSpellFormWindow is the
 * user's side: it turns buttons and list picks into commands for the checker's pane, or for the
 * checker itself when there is no pane. The two point at each other, and whichever goes first
 * clears the pointer to itself or drops its own, so that neither calls the other during its end.
 */
#include "client/textwindows/spellwindow.h"

#include <algorithm>
#include <cstring>

#include "client/forms/group.h"
#include "client/text/textpane.h"

// ---- The form window ----

CSpellFormWindow::CSpellFormWindow(CSpellChecker* checker, CSpellWindow* link)
    : CTextToolWindow(checker != nullptr ? checker->GetPane() : nullptr), checker_(checker), link_(link) {}

CSpellFormWindow::~CSpellFormWindow() {
  // link_ is still set only when the form window goes before its link. WindowGone comes first
  // because it empties the link's pointer: if the link is destroyed next, its destructor finds no
  // window to close a second time.
  if (link_ != nullptr) {
    link_->WindowGone();
    link_ = nullptr;
    // The checker still holds the link: it forgets it and ends the check.
    checker_->DeleteWindow();
    (void)checker_->EndCheckSession();
  }
}

int32_t CSpellFormWindow::DoCommand(int32_t command) {
  CTextPane* pane = Pane();
  // 257 is a pick from the list: the suggestion is taken first, then the command goes on as 518,
  // Replace.
  if (command == 257) {
    checker_->TakeSuggestion();
    command = 518;
  }
  if ((command >= 515 && command <= 528) || command == 4 || command == 101) {
    // The checker may delete this window while it handles the command: nothing of the
    // window is touched afterwards.
    if (pane != nullptr) return pane->DoCommand(command == 101 ? 4 : command);
    return checker_->DoCommand(command == 101 ? 4 : command);
  }
  return CFormWind::DoCommand(command);
}

int32_t CSpellFormWindow::BoxChanged(CBox* box) {
  CForm* f = Form();
  if (box == nullptr || f == nullptr) return 0;
  // A row is recognised by the ID of its parent, the list, because its own ID does not name the
  // list.
  const bool inList = box->GetParent() != nullptr && box->GetParent()->ID == kSpellSuggestionList;
  if (inList || box->ID == kSpellUnknownField) {
    checker_->TakeSuggestion();
    f->SetDefaultButton(kSpellReplaceButton, 0);
    return 1;
  }
  if (box->ID == kSpellReplaceField) {
    f->SetDefaultButton(kSpellReplaceButton, 0);
    return 1;
  }
  return 0;
}

void CSpellForm::OnBoxDefault(int32_t x, int32_t y, CBox* box) {
  const bool inList = box != nullptr && ((box->GetParent() != nullptr && box->GetParent()->ID == kSpellSuggestionList) ||
                                         box->ID == kSpellSuggestionList);
  if (inList) {
    (void)window_->DoCommand(257);
    return;
  }
  CForm::OnBoxDefault(x, y, box);
}

// ---- The link ----

CSpellWindow::~CSpellWindow() {
  if (window_ != nullptr) {
    CSpellFormWindow* window = window_;
    window_ = nullptr;
    // Forget keeps the form window's destructor from calling back into this link, which is itself
    // being destroyed.
    window->Forget();
    window->Close();
  }
}

int32_t CSpellWindow::Open() {
  window_ = new CSpellFormWindow(checker_, this);
  const int32_t err = window_->OpenToolForm(kSpellTemplate, new CSpellForm(window_));
  if (err != 0) {
    CSpellFormWindow* window = window_;
    window_ = nullptr;
    // Without Forget the disposal would end the check session from the window's destructor, while
    // the caller still waits for the error.
    window->Forget();
    CPropertyRoot::Dispose(window);
  }
  return err;
}

int32_t CSpellWindow::GetFieldText(int32_t id, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  CForm* form = window_ != nullptr ? window_->Form() : nullptr;
  if (form == nullptr) return 0;
  int32_t length = size - 1;
  if (form->GetBoxData(form->GetBoxPtr(id, 0), buffer, &length) == 0) return 0;
  // One byte stays free for the terminator: a size of 256 asks for at most 255 characters, and the
  // clamp holds the index inside the buffer whatever length comes back.
  length = std::clamp(length, 0, size - 1);
  buffer[length] = '\0';
  return length;
}

void CSpellWindow::SetFieldText(int32_t id, const char* text, int32_t length) {
  CForm* form = window_ != nullptr ? window_->Form() : nullptr;
  if (form == nullptr || text == nullptr) return;
  CBox* box = form->GetBoxPtr(id, 0);
  if (box == nullptr) return;
  (void)form->SetBoxData(box, text, length);
  // Each newly shown unknown word makes Skip the default button; BoxChanged turns it to Replace
  // once the user touches a field or a suggestion.
  if (id == kSpellUnknownField) form->SetDefaultButton(kSpellSkipButton, 0);
  box->Invalidate(0);
}

int32_t CSpellWindow::GetFieldNumber(int32_t id) { return window_ != nullptr ? window_->BoxLong(id, 0) : 0; }

void CSpellWindow::SetFieldNumber(int32_t id, int32_t value) {
  if (window_ != nullptr) window_->SetBoxLong(id, value);
}

void CSpellWindow::GetCurrentField(int32_t* id, int32_t* sub) {
  *id = 0;
  *sub = -1;
  CForm* form = window_ != nullptr ? window_->Form() : nullptr;
  if (form == nullptr) return;
  int32_t focus = 0, index = -1;
  form->GetFocusBoxID(&focus, &index);
  *id = focus;
  *sub = focus == kSpellSuggestionList ? index : -1;
}

void CSpellWindow::SetCurrentField(int32_t id, int32_t sub) {
  CForm* form = window_ != nullptr ? window_->Form() : nullptr;
  if (form == nullptr) return;
  // A sub of -1, which GetCurrentField gives for boxes outside the list, is raised to 0, so its
  // pair can be handed straight back.
  if (CBox* box = form->GetBoxPtr(id, std::max(sub, 0), 1)) form->SetCurrentBox(box, 0);
}

void CSpellWindow::SetSuggestions(const std::vector<std::string>& rows) {
  CForm* form = window_ != nullptr ? window_->Form() : nullptr;
  if (form == nullptr) return;
  int32_t row = 0;
  for (const std::string& text : rows) {
    if (row >= CSpellChecker::kMaxSuggestions) break;
    CBox* box = form->GetBoxPtr(kSpellSuggestionList, row, 1);
    if (box == nullptr) box = form->AddRow(kSpellSuggestionList, row, nullptr);
    if (box == nullptr) break;
    (void)form->SetBoxData(box, text.data(), int32_t(text.size()));
    ++row;
  }
  // Surplus rows go; one empty row always stays.
  while (form->GetBoxPtr(kSpellSuggestionList, std::max(row, 1), 1) != nullptr) {
    // The index does not move: with 3 suggestions, row 3 is removed until no box is found there. A
    // failed removal must end the loop, or it would try the same row forever.
    if (form->RemoveRow(kSpellSuggestionList, std::max(row, 1)) != 0) break;
  }
  if (row == 0) {
    if (CBox* first = form->GetBoxPtr(kSpellSuggestionList, 0, 1)) (void)form->SetBoxData(first, "", 0);
  }
  if (CBox* list = form->GetBoxPtr(kSpellSuggestionList, kSubIndexGroup, 1)) list->Invalidate(0);
}

int32_t CSpellWindow::GetSelectedText(int32_t id, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  CForm* form = window_ != nullptr ? window_->Form() : nullptr;
  if (form == nullptr) return 0;
  CBox* box = nullptr;
  if (id == kSpellSuggestionList) {
    int32_t focus = 0, index = -1;
    form->GetFocusBoxID(&focus, &index);
    // A suggestion counts as selected only while its row has the focus; otherwise the result is 0
    // and the buffer is empty.
    if (focus == kSpellSuggestionList && index >= 0) box = form->GetBoxPtr(kSpellSuggestionList, index, 1);
  } else {
    box = form->GetBoxPtr(id, 0);
  }
  if (box == nullptr) return 0;
  int32_t length = size - 1;
  if (form->GetBoxData(box, buffer, &length) == 0) return 0;
  length = std::clamp(length, 0, size - 1);
  buffer[length] = '\0';
  return length;
}

void CSpellWindow::BringForward() {
  if (window_ != nullptr) window_->Select();
}

CSpellWindowLink* OpenSpellWindow(CSpellChecker* checker) {
  auto* link = new CSpellWindow(checker);
  if (link->Open() != 0) {
    delete link;
    return nullptr;
  }
  return link;
}
