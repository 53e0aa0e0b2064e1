/*
 * Keeps a single message window behind one file-level pointer: the first request opens it, later
 * requests select and refill it, and list id 0 only queues a close, so the pointer stays set until
 * the destructor clears it. Each request rewrites the title and both texts from the string list,
 * then fits the second text's box and repaints the window.
 */
#include "client/windows/statuswindow.h"

#include <algorithm>

#include "client/forms/form.h"
#include "client/objects/commander.h"
#include "runtime/klalert.h"
#include "runtime/klstrlist.h"

namespace {

CStatusForm* gStatusWindow = nullptr;  // not owned: the window layer owns its windows

constexpr int32_t kBoxFirstText = 1000;
constexpr int32_t kBoxSecondText = 1001;
constexpr int32_t kCmdClose = 4;

void SetExpanded(CForm* form, int32_t box, int32_t list, int32_t item, const unsigned char* parameter) {
  unsigned char text[256] = {};
  KLGetIndString(text, list, item);
  // The text is length-prefixed: byte 0 holds the length, so at most 255 characters fit in the
  // 256-byte buffer.
  KLExpandParamText(text, 255, parameter, nullptr, nullptr, nullptr);
  (void)form->SetBoxDataByID(box, 0, text + 1, text[0]);
}

}  // namespace

CStatusForm::~CStatusForm() {
  if (gStatusWindow == this) gStatusWindow = nullptr;
}

CStatusForm* CurrentStatusWindow() { return gStatusWindow; }

void ShowStatusWindow(int32_t listId, const unsigned char* parameter) {
  if (listId == 0) {
    if (gStatusWindow != nullptr) (void)PostObjectCommand(gStatusWindow, kCmdClose, 0);
    return;
  }
  if (gStatusWindow == nullptr) {
    auto* window = new CStatusForm;  // zero-filled; null when memory is short
    if (window == nullptr) return;
    if (window->OpenForm(kStatusFormTemplate).code() != 0 || window->form == nullptr) {
      // gStatusWindow is still null here, so a failed opening leaves the next request free to try
      // again.
      if (window->hwnd != nullptr) window->Close();
      else CPropertyRoot::Dispose(window);
      return;
    }
    gStatusWindow = window;
  } else {
    gStatusWindow->Select();
  }
  CStatusForm* window = gStatusWindow;
  unsigned char title[256] = {};
  KLGetIndString(title, listId, 1);
  window->SetTitle(std::string(reinterpret_cast<const char*>(title + 1), title[0]).c_str());
  CForm* form = window->form;
  SetExpanded(form, kBoxFirstText, listId, 2, parameter);
  SetExpanded(form, kBoxSecondText, listId, 3, parameter);
  // The second text's box is made exactly as high as its text.
  if (CBox* box = form->GetBoxPtr(kBoxSecondText, 0)) {
    form->FocusDraw();
    RECT natural = box->frame;
    const bool sized = box->GetNaturalSize(&natural) != 0;
    form->UnfocusDraw();
    box->Redraw(7);
    if (sized) {
      PropRect bounds = box->Bounds;
      // Only the height changes: a natural frame from 40 to 66 puts the bottom 26 below the
      // existing top.
      bounds.bottom = bounds.top + (natural.bottom - natural.top);
      box->SetBounds(bounds);
    }
    box->Redraw(7);
  }
  window->InvalidateAll();
}
