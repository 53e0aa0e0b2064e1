// The "Format Image" window (template 308).
#include <algorithm>
#include <cmath>
#include <string>

#include "client/graphics/datatypes.h"
#include "client/text/bodyobjects.h"
#include "client/text/docimage.h"
#include "client/text/document.h"
#include "client/text/editprop.h"
#include "client/text/stylearray.h"
#include "client/textwindows/formatwindows.h"
#include "runtime/kldialog.h"
#include "client/objects/commander.h"
#include "runtime/klmenu.h"

namespace {

bool SameRatio(int32_t h1, int32_t w1, int32_t h2, int32_t w2) {
  // The two height/width ratios count as equal when they differ by less than 0.01, so a size
  // rounded to whole units still matches its original. For example 48 by 250 gives 0.192 and 50 by
  // 250 gives 0.2, which pass as the same. A width of zero or less never matches, which also keeps
  // the division valid.
  if (w1 <= 0 || w2 <= 0) return false;
  return std::fabs(double(h1) / double(w1) - double(h2) / double(w2)) < 0.01;
}

}  // namespace

// Succeeds only when the selection covers one whole style run that has both a picture style and a
// picture object. The four results are written only on success, so after false the caller's
// variables hold what they held before.
bool CFormatImageWindow::SelectedPicture(int32_t* start, int32_t* length, CPictureStyle** style, CBodyPicture** picture) {
  CTextPane* pane = Pane();
  if (pane == nullptr) return false;
  int32_t s = 0, e = 0;
  pane->GetSelection(&s, &e);
  if (e <= s) return false;
  int32_t runStart = 0;
  CStyleRun* run = pane->Document().Styles().FindRun(s, true, &runStart);
  // The run must start at the selection's start and have its exact length; a picture selected
  // together with neighbouring text is refused here.
  if (run == nullptr || runStart != s || run->Length() != e - s) return false;
  if (run->style_ == nullptr || run->style_->IsKindOf(kClassPictureStyle) == 0) return false;
  if (run->object_ == nullptr || run->object_->IsKindOf(kClassBodyPicture) == 0) return false;
  *start = s;
  *length = e - s;
  *style = static_cast<CPictureStyle*>(run->style_);
  *picture = static_cast<CBodyPicture*>(run->object_);
  return true;
}

// Reads the selected picture into the working state, then shows that state in the boxes. A nonzero
// flag also makes it the new baseline for Revert; zero refreshes the boxes and leaves the
// snapshot, the mark and the apply count alone. With no picture selected the boxes show the
// defaults of ImageFormatState.
void CFormatImageWindow::Fill(int32_t flag) {
  working_ = ImageFormatState{};
  int32_t start = 0, length = 0;
  CPictureStyle* style = nullptr;
  CBodyPicture* picture = nullptr;
  if (SelectedPicture(&start, &length, &style, &picture)) {
    BodyDescriptor d;
    picture->GetBodyDescriptor(&d);
    int32_t width = 0, height = 0;
    picture->GetSize(&width, &height);
    working_.height = height;
    working_.width = width;
    working_.name = d.fileName.substr(0, 254);
    // An original size of 1 by 1 stands in when the picture has no image or the image reports an
    // empty size, so later ratio calculations have nonzero values.
    working_.originalHeight = working_.originalWidth = 1;
    if (CDocImage* image = picture->GetImage()) {
      int32_t w = 0, h = 0;
      image->GetSize(&w, &h);
      if (w > 0 && h > 0) working_.originalWidth = w, working_.originalHeight = h;
      working_.size = image->GetImageDataSize();
    }
    working_.originalSize = working_.height == working_.originalHeight && working_.width == working_.originalWidth;
    working_.keepAspect = SameRatio(working_.height, working_.width, working_.originalHeight, working_.originalWidth);
    working_.alignment = style->alignment_;
    working_.border = style->space_;
    unsigned char type[256] = {};
    // The type name comes back with its length in the first byte and its text from the second,
    // hence the + 1 and the count taken from type[0].
    if (GetDataTypeName(int32_t(d.dataType), type, 255) != 0) working_.type.assign(reinterpret_cast<char*>(type) + 1, type[0]);
  }
  // The snapshot, the mark and the zeroed count belong together: Revert undoes back to the mark
  // only when applies were counted, then restores the snapshot.
  if (flag != 0) {
    applies_ = 0;
    snapshot_ = working_;
    mark_.Set(Pane());
  }
  SetBoxText(kImgName, working_.name.c_str());
  SetBoxText(kImgType, working_.type.c_str());
  SetBoxText(kImgSize, (std::to_string(working_.size) + " bytes").c_str());
  SetBoxLong(kImgAlignment, int32_t(working_.alignment));
  SetBoxLong(kImgBorder, working_.border);
  SetBoxLong(kImgHeight, working_.height);
  SetBoxLong(kImgWidth, working_.width);
  SetBoxLong(kImgKeepAspect, working_.keepAspect);
  SetBoxLong(kImgOriginalSize, working_.originalSize);
  ShowOriginalSize(working_.originalSize != 0);
}

int32_t CFormatImageWindow::TransferData(int32_t flag) {
  Fill(flag);
  return flag;
}

// While the original size is in force, height, width and the aspect choice are locked.
void CFormatImageWindow::ShowOriginalSize(bool on) {
  SetBoxReadOnly(kImgHeight, on);
  SetBoxReadOnly(kImgWidth, on);
  SetBoxReadOnly(kImgKeepAspect, on);
}

// Keeps height and width in step while the user edits. It changes only the working state and the
// boxes; the picture changes when Apply runs. It returns 1 for a box it knows or whose value can't
// be read, and 0 for other boxes.
int32_t CFormatImageWindow::BoxChanged(CBox* box) {
  if (box == nullptr || Form() == nullptr) return 0;
  int32_t value = 0;
  if (Form()->GetBoxLong(box, &value) == 0) return 1;
  // Proportions come from the picture's original size in the snapshot, not from the size now
  // shown, so repeated edits don't build up rounding errors. The minimum of 1 keeps the divisions
  // below valid.
  const int32_t oh = std::max(1, snapshot_.originalHeight), ow = std::max(1, snapshot_.originalWidth);
  const bool keep = BoxLong(kImgKeepAspect, 0) != 0;
  switch (box->ID) {
    case kImgAlignment: working_.alignment = uint32_t(value); return 1;
    case kImgBorder: working_.border = int16_t(value); return 1;
    case kImgHeight:
    case kImgKeepAspect: {
      // Turning the aspect lock off leaves both sizes as they are; turning it on goes on to fit
      // the width to the height.
      if (box->ID == kImgKeepAspect && value == 0) return 1;
      working_.height = std::max(1, box->ID == kImgHeight ? value : BoxLong(kImgHeight, working_.height));
      if ((keep || box->ID == kImgKeepAspect) && !SameRatio(working_.height, BoxLong(kImgWidth, 1), oh, ow)) {
        // The product is taken in 64 bits so that large sizes don't overflow before the division.
        // With an original of 48 by 250, a height of 96 gives 96 * 250 / 48 = 500.
        working_.width = std::max(1, int32_t(int64_t(working_.height) * ow / oh));
        SetBoxLong(kImgWidth, working_.width);
      }
      return 1;
    }
    case kImgWidth:
      working_.width = std::max(1, value);
      if (keep && !SameRatio(BoxLong(kImgHeight, 1), working_.width, oh, ow)) {
        // Division drops the fraction: a width of 100 on a 48 by 250 original gives a height of
        // 19. The minimum of 1 covers very small widths.
        working_.height = std::max(1, int32_t(int64_t(working_.width) * oh / ow));
        SetBoxLong(kImgHeight, working_.height);
      }
      return 1;
    // Choosing the original size writes it to the boxes, where Apply later reads it. Clearing the
    // choice keeps the sizes shown and only unlocks their boxes.
    case kImgOriginalSize:
      if (value != 0) {
        SetBoxLong(kImgHeight, snapshot_.originalHeight);
        SetBoxLong(kImgWidth, snapshot_.originalWidth);
      }
      ShowOriginalSize(value != 0);
      return 1;
    default: return 0;
  }
}

// Gives the state to the selected picture: alignment and border through a copy of its
// style, the displayed size through its descriptor. A size change is one undo step (its
// record holds the picture run before and after).
void CFormatImageWindow::ApplyState(const ImageFormatState& state, bool record) {
  CTextPane* pane = Pane();
  int32_t start = 0, length = 0;
  CPictureStyle* style = nullptr;
  CBodyPicture* picture = nullptr;
  if (pane == nullptr || !SelectedPicture(&start, &length, &style, &picture)) return;
  int32_t width = 0, height = 0;
  picture->GetSize(&width, &height);
  // Compared before the style change, because the copy for undo must be taken while the run still
  // has its old size and style.
  const bool resized = width != state.width || height != state.height;
  std::unique_ptr<CDocParcel> before;
  if (resized && record) {
    before = std::make_unique<CDocParcel>();
    (void)pane->CopyRangeToParcel(start, length, before.get(), false);
  }
  CPictureStyle copy;
  copy.CopyFrom(style);
  copy.alignment_ = state.alignment;
  // A negative border means "leave it": the copy keeps the spacing it took from the picture's
  // style.
  if (state.border >= 0) copy.space_ = state.border;
  pane->ApplyStyleChange(StyleChange{{0, 0, 0, kChangeAlign | kChangeSpace}}, &copy);
  if (resized) {
    // The style change may have given the run a new object: look it up again.
    if (!SelectedPicture(&start, &length, &style, &picture)) return;
    BodyDescriptor d;
    picture->GetBodyDescriptor(&d);
    d.height = state.height;
    d.width = state.width;
    picture->SetBodyDescriptor(d);
    pane->Rewrap();
    // The run as it was is recorded first, then the run as it is now. The second copy can be taken
    // only here, after the descriptor has the new size.
    if (record) {
      pane->RecordEdit(kUndoFormattingDel, start, nullptr, length, &before);
      auto after = std::make_unique<CDocParcel>();
      (void)pane->CopyRangeToParcel(start, length, after.get(), false);
      pane->CloseOpenStep();
      pane->RecordEdit(kUndoFormatting, start, nullptr, length, &after);
    }
  }
  pane->InvalidateObject(picture);
}

// Each box is read with the working value as its fallback, and sizes are held to at least 1. The
// count goes up on every call, and Revert and InsertFile use it to know whether there is anything
// to undo.
void CFormatImageWindow::Apply() {
  working_.alignment = uint32_t(BoxLong(kImgAlignment, int32_t(working_.alignment)));
  working_.border = int16_t(BoxLong(kImgBorder, working_.border));
  working_.height = std::max(1, BoxLong(kImgHeight, working_.height));
  working_.width = std::max(1, BoxLong(kImgWidth, working_.width));
  working_.keepAspect = BoxLong(kImgKeepAspect, working_.keepAspect) != 0;
  working_.originalSize = working_.height == snapshot_.originalHeight && working_.width == snapshot_.originalWidth;
  ApplyState(working_, true);
  ++applies_;
  if (CTextPane* pane = Pane()) pane->AdjustScrollBars();
}

// Every apply is undone, each in turn, and the history keeps what it held before the window
// opened; then the snapshot's alignment and border go back too (they are not undo steps).
void CFormatImageWindow::Revert() {
  CTextPane* pane = Pane();
  working_ = snapshot_;
  if (pane == nullptr) return;
  if (applies_ >= 1) mark_.UndoSince(pane);
  // Undoing comes first and brings back recorded sizes; this call then restores alignment and
  // border. Passing false keeps the restoration from recording a size change of its own.
  ApplyState(snapshot_, false);
  pane->AdjustScrollBars();
}

// The file is chosen first, so that a cancelled choice changes nothing. The window's applies
// are undone before the picture goes (undone after the insertion they would take the new
// picture away instead): the history then holds the replacement of the picture as it was.
// A file that gives no picture leaves the old one with the window's values applied again.
void CFormatImageWindow::InsertFile() {
  CTextPane* pane = Pane();
  int32_t start = 0, length = 0;
  CPictureStyle* style = nullptr;
  CBodyPicture* picture = nullptr;
  if (pane == nullptr || pane->editable_ == 0 || !SelectedPicture(&start, &length, &style, &picture)) return;
  char chosen[256] = {};
  if (!KLStandardFileDialog("", "", 0, kKLFileDialogMustExist, nullptr, chosen).ok() || chosen[0] == 0) return;
  // Selects the whole run that starts at the given position. Undoing or inserting can move the
  // selection, and SelectedPicture accepts nothing but an exact run.
  const auto selectRunAt = [pane](int32_t at) {
    int32_t runStart = 0;
    CStyleRun* run = pane->Document().Styles().FindRun(at, true, &runStart);
    if (run != nullptr && runStart == at) pane->SetSelection(at, at + run->Length());
  };
  if (applies_ > 0) {
    mark_.UndoSince(pane);
    applies_ = 0;
    selectRunAt(start);
  }
  if (pane->InsertFile(chosen, true) == 0) {
    selectRunAt(start);
    // The boxes still hold the user's values, so Apply can put them back after the undo above.
    // Fill(0) then keeps the old snapshot, and Cancel still leads back to it.
    Apply();
    Fill(0);
    return;
  }
  selectRunAt(start);
  // What now stands at this position isn't a picture run, so the window shows its defaults and
  // takes them as its baseline.
  if (!SelectedPicture(&start, &length, &style, &picture)) {
    Fill(1);
    return;
  }
  // The new picture keeps its own size and takes the alignment and border shown.
  ImageFormatState state;
  // With the size read from the picture itself, ApplyState sees no resize and changes only
  // alignment and border.
  picture->GetSize(&state.width, &state.height);
  state.alignment = uint32_t(BoxLong(kImgAlignment, int32_t(working_.alignment)));
  state.border = int16_t(BoxLong(kImgBorder, working_.border));
  ApplyState(state, false);
  pane->AdjustScrollBars();
  // The new picture becomes the baseline: a later Cancel returns to this state, not to the picture
  // that was replaced.
  Fill(1);
}

void CFormatImageWindow::SaveOrShow(int32_t command) {
  int32_t start = 0, length = 0;
  CPictureStyle* style = nullptr;
  CBodyPicture* picture = nullptr;
  if (!SelectedPicture(&start, &length, &style, &picture)) return;
  CDocImage* image = picture->GetImage();
  if (image == nullptr) return;
  if (command == 161) {
    (void)image->SaveAs(false, nullptr);
  } else {
    (void)image->OpenImage();
  }
}

void CFormatImageWindow::UpdateMenus() {
  // The commands are enabled whatever is selected; the handlers check the selection themselves and
  // do nothing without a picture.
  if (gMenuBar != nullptr) {
    for (int32_t command : {99, 101, 4, 100, 161, 504, 402}) (void)gMenuBar->EnableItem(command);
  }
  CTextToolWindow::UpdateMenus();
}

int32_t CFormatImageWindow::DoCommand(int32_t command) {
  switch (command) {
    case 402:
      InsertFile();
      return 1;
    case 161:
    case 504:
      SaveOrShow(command);
      return 1;
    case 99:
      Apply();
      // Refreshing with 0 shows what the picture really took while the opening snapshot stays, so
      // Cancel can still revert after several applies.
      Fill(0);
      return 1;
    case 100:
      Apply();
      Close();
      return 0;
    case 101:
    case 4:
      Revert();
      Close();
      return 0;
    default: return CTextToolWindow::DoCommand(command);
  }
}
