/*
 * Turns a form's box tree into text records for a description of its window. The registered
 * callback walks the tree and adds a record for a box that is active, with a Walk carrying the
 * form and the output through the walk's untyped data pointer.
 */
#include "client/forms/formdescribe.h"

#include <string>
#include <vector>

#include "client/forms/form.h"
#include "client/forms/group.h"
#include "client/objects/viewdescribe.h"

namespace {

struct Walk {
  CForm* form;
  vell::user::WindowContent* content;
};

void DescribeForm(CView* view, vell::user::WindowContent* content) {
  auto* form = static_cast<CForm*>(view);
  // A form without a tree or a window adds nothing; the window is needed to place frames on the
  // screen.
  if (form->root == nullptr || form->hwnd == nullptr) return;
  Walk walk{form, content};
  (void)form->ForEachBox(-1, kWalkAll, [](CBox* box, void* data) -> int32_t {
    auto& w = *static_cast<Walk*>(data);
    // Returning 0 goes on with the walk.
    if (!box->IsActive()) return 0;
    std::string text;
    // A password box's value is not even exported; its text field stays empty, which keeps the
    // later fields in place.
    if ((box->Attrs & kBoxPassword) == 0) {
      CStringTextSink sink;
      (void)box->ExportValue(&sink);
      text = sink.text;
    }
    std::string flags;
    if (box == w.form->current) flags += 'c';
    if ((box->Attrs & kBoxGreyed) != 0) flags += 'g';
    if ((box->Attrs & kBoxHighlighted) != 0) flags += 'h';
    if ((box->Attrs & kBoxNoFocus) != 0) flags += 'r';
    if ((box->Attrs & kBoxPressed) != 0) flags += 'p';  // a button drawn held down
    if ((box->Attrs & kBoxDefaultLook) != 0) flags += 'd';  // a default button; raised in a toolbar
    RECT r = box->frame;
    // Frames count from the form's origin, not the window's: a left of 120 with the view at 100
    // becomes 20.
    OffsetRect(&r, -w.form->viewRect.left, -w.form->viewRect.top);
    std::vector<std::string> fields{std::to_string(box->ID), std::to_string(box->GetClassID()), text, flags,
                                    ScreenRectText(w.form->hwnd, r)};
    // The note is a sixth field only when there is one.
    if (std::string note = box->DrawnNote(); !note.empty()) fields.push_back(std::move(note));
    w.content->Add("box", fields);
    return 0;
  }, &walk);
}

}  // namespace

void RegisterFormDescriber() { RegisterViewDescriber(kClassIdForm, &DescribeForm); }
