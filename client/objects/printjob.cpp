/*
 * Runs one layout pass over a window's printable views several times: first with printing_ at 0 to
 * count pages, then once per copy to print. Print drives it, PrintPass starts the first page and
 * hands the job to each view, and a view asks for further pages through BeginPage. page_ counts
 * through the whole document while StartPage and EndPage are called just for pages in range, so
 * counting and printing must move pageRect_ alike. gAborted and gAbortDialog are shared by the
 * dialog, the abort procedure and the job, so one job can run at a time.
 */
#include "client/objects/printjob.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/wind.h"
#include "platform/gdi/printer.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"
#include "platform/win32/menus.h"
#include "runtime/klconsole.h"
#include "runtime/klstrlist.h"

namespace {

PrintDialogProc gDialog = nullptr;
PrintBannerNameHook gBannerName = nullptr;
constexpr char kSection[] = "ZUDarid";
constexpr int32_t kPrintStatusField = 2;  // the status line's message

// The "Printing" dialog: its texts (string list 266 items 5-7), the product name for its
// title (list 161 item 1), and its items.
constexpr int32_t kPrintTexts = 266;
constexpr int32_t kProductNames = 161;
enum : int { kAbortCancel = 1, kAbortPrintingLabel = 2, kAbortDocument = 3, kAbortPageLabel = 4, kAbortPage = 5 };

// Program-wide: the dialog while a job prints (null otherwise) and whether it was cancelled.
HWND gAbortDialog = nullptr;
int32_t gAborted = 0;

INT_PTR CALLBACK AbortDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      // Only Cancel ends it.
      EnableMenuItem(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
      return TRUE;
    case WM_COMMAND:
      gAborted = 1;
      // The owner is enabled before the dialog goes; with a disabled owner Windows would activate
      // some other window instead.
      if (HWND owner = GetWindow(dialog, GW_OWNER); owner != nullptr) EnableWindow(owner, TRUE);
      DestroyWindow(dialog);
      return TRUE;
    case WM_DESTROY:
      gAbortDialog = nullptr;
      return TRUE;
    default:
      return FALSE;
  }
}

// Called by the printer between pages: the waiting messages are taken (the dialog's by the
// dialog) so that Cancel can be pressed; printing goes on unless it was.
BOOL CALLBACK AbortProc(HDC, int) {
  MSG msg;
  // The loop ends at once on a cancel, leaving what is still queued to the program's own loop.
  // Once the dialog is gone gAbortDialog is null and messages take the ordinary way.
  while (!gAborted && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (gAbortDialog != nullptr && IsDialogMessageA(gAbortDialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return gAborted ? FALSE : TRUE;
}

std::string ListText(int32_t list, int32_t item) {
  unsigned char text[256] = {};
  (void)KLGetIndString(text, list, item);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

int32_t Margin(const char* key, int32_t fallback) {
  return static_cast<int32_t>(GetPrivateProfileIntA(kSection, key, fallback, nullptr));
}

void DrawTextAt(HDC dc, int32_t x, int32_t y, const std::string& text) {
  // SetupPageMapping's TA_UPDATECP makes text start at the current position, so the move places
  // it; y is the baseline.
  MoveToEx(dc, x, y, nullptr);
  PortDrawText(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace

void SetPrintDialogProc(PrintDialogProc proc) { gDialog = proc; }
void SetPrintBannerNameHook(PrintBannerNameHook hook) { gBannerName = hook; }

std::string GetPrintBannerName() {
  if (gBannerName != nullptr) {
    if (std::string user = gBannerName(); !user.empty()) return user.substr(0, 255);
  }
  char name[256] = {};
  GetPrivateProfileStringA(kSection, "PrintBannerName", "", name, sizeof name, nullptr);
  if (name[0] != 0) return name;
  if (const char* user = getenv("USER"); user != nullptr) return user;
  return "";
}

void PrintSetOrigin(HDC dc, const RECT& rect, int32_t h, int32_t v) {
  // With rect.left 100 and h 54 the origin becomes 46, so 100 lands where 54 would from origin 0.
  SetWindowOrgEx(dc, rect.left - h, rect.top - v, nullptr);
  POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
  // Clip regions are in device units, so the corners are converted, and after the origin is set.
  // SelectClipRgn keeps a copy, which lets the region be deleted.
  LPtoDP(dc, corners, 2);
  HRGN clip = CreateRectRgn(corners[0].x, corners[0].y, corners[1].x, corners[1].y);
  SelectClipRgn(dc, clip);
  DeleteObject(clip);
}

// For a view 1044 wide on 522 free points, 54 points are 108 view units, and ToPage turns 108
// units into 54 points again.
int32_t PrintFit::ToView(int32_t points) const { return MulDiv(points, wide, narrow); }
int32_t PrintFit::ToPage(int32_t units) const { return MulDiv(units, narrow, wide); }

PrintFit CPrintJob::FitWidth(int32_t width) const {
  // At least 1, since narrow divides in ToView. The larger of width and room becomes wide, so a
  // view is shrunk but never enlarged: 300 units in 522 points gives 522 to 522.
  const int32_t room = std::max<int32_t>(pageRect_.right - pageRect_.left, 1);
  return PrintFit{std::max(width, room), room};
}

void CPrintJob::PlaceView(const PrintFit& fit, const RECT& area) {
  // A larger window extent over an unchanged viewport shrinks the drawing. The extent is read from
  // the context, so a second call without SetupPageMapping in between would scale twice. The
  // margins are converted because the origin now counts in view units.
  if (fit.wide != fit.narrow) {
    SIZE extent{};
    GetWindowExtEx(dc_, &extent);
    SetWindowExtEx(dc_, fit.ToView(extent.cx), fit.ToView(extent.cy), nullptr);
  }
  PrintSetOrigin(dc_, area, fit.ToView(pageRect_.left), fit.ToView(pageRect_.top));
}

void CPrintJob::ComputePageRect() {
  // Pixels to points: 5100 pixels at 600 to the inch are 612 points, which with the default
  // margins puts the sides at 54 and 576.
  const int32_t w = MulDiv(GetDeviceCaps(dc_, HORZRES), 72, GetDeviceCaps(dc_, LOGPIXELSX));
  const int32_t h = MulDiv(GetDeviceCaps(dc_, VERTRES), 72, GetDeviceCaps(dc_, LOGPIXELSY));
  pageRect_ = RECT{Margin("PrintLMargin", 54), Margin("PrintTMargin", 36), w - Margin("PrintRMargin", 36),
                   h - Margin("PrintBMargin", 36)};
}

void CPrintJob::SetupPageMapping() {
  SelectClipRgn(dc_, nullptr);
  SetMapMode(dc_, MM_ANISOTROPIC);
  const int32_t w = MulDiv(GetDeviceCaps(dc_, HORZRES), 72, GetDeviceCaps(dc_, LOGPIXELSX));
  const int32_t h = MulDiv(GetDeviceCaps(dc_, VERTRES), 72, GetDeviceCaps(dc_, LOGPIXELSY));
  SetWindowExtEx(dc_, w, h, nullptr);
  SetViewportExtEx(dc_, MulDiv(w, GetDeviceCaps(dc_, LOGPIXELSX), 72), MulDiv(h, GetDeviceCaps(dc_, LOGPIXELSY), 72),
                   nullptr);
  SetTextAlign(dc_, TA_BASELINE | TA_UPDATECP);
  PortTextFont(0);
  PortTextSize(9);
  PortTextFace(0);
  PortSysColor(kPortColorWindowText, 0);
  SetBkMode(dc_, TRANSPARENT);
  // With the rectangle's own corner as target the origin is 0, 0, and what is left is the clip to
  // pageRect_, below the header if that has been laid out already.
  PrintSetOrigin(dc_, pageRect_, pageRect_.left, pageRect_.top);
}

void CPrintJob::DrawHeader(int32_t full) {
  // Measuring and moving pageRect_.top go on when nothing is drawn, or the count would find more
  // room per page than printing has. With ascent 9, descent 2, leading 1 and a top of 36, the full
  // header has baselines at 46 and 57, its rule at 61 and the new top at 63.
  const bool draw = printing_ && InRange();
  PortTextFont(1);
  PortTextSize(9);
  PortFontInfo info{};
  PortGetFontInfo(&info);
  const int32_t lineHeight = info.ascent + info.descent;
  int32_t baseline = pageRect_.top + info.ascent + info.leading;
  const int32_t left = pageRect_.left + 2;
  const int32_t right = pageRect_.right - 2;
  PortSetPrinting(true);
  auto rightAligned = [&](int32_t y, const std::string& text) {
    DrawTextAt(dc_, right - PortTextWidth(text.data(), static_cast<int32_t>(text.size())), y, text);
  };
  auto labelled = [&](int32_t y, const std::string& label, const std::string& value) {
    DrawTextAt(dc_, left, y, label);
    PortTextFace(1);
    DrawTextAt(dc_, left + PortTextWidth(label.data(), static_cast<int32_t>(label.size())), y, value);
    PortTextFace(0);
  };
  if (full) {
    if (draw) {
      labelled(baseline, "Printed by: ", GetPrintBannerName());
      char stamp[64];
      const time_t now = time(nullptr);
      struct tm local{};
      localtime_r(&now, &local);
      strftime(stamp, sizeof stamp, "%A, %B %d, %Y  %H:%M:%S", &local);
      rightAligned(baseline, stamp);
    }
    baseline += lineHeight;
  }
  if (draw) {
    char title[256] = {};
    GetWindowTextA(window_->hwnd, title, sizeof title);
    labelled(baseline, "Title: ", title);
    rightAligned(baseline, "Page " + std::to_string(page_) + " of " + std::to_string(pageCount_));
    const int32_t y = baseline + info.leading + info.descent + 1;
    MoveToEx(dc_, pageRect_.left, y, nullptr);
    LineTo(dc_, pageRect_.right, y);
  }
  PortSetPrinting(false);
  pageRect_.top = baseline + info.leading + info.descent + 3;
}

void CPrintJob::PrintRule() {
  if (InRange()) {
    PortSetPrinting(true);
    MoveToEx(dc_, pageRect_.left, pageRect_.top, nullptr);
    LineTo(dc_, pageRect_.right, pageRect_.top);
    PortSetPrinting(false);
  }
  // Moves on outside the range too, so that layout does not depend on which pages are printed.
  pageRect_.top += 2;
}

int32_t CPrintJob::Aborted() { return gAborted; }

void CPrintJob::OpenAbortDialog(const char* title) {
  gAbortDialog = CreateDialogParamA(GetModuleHandleA(nullptr), "PrintDlgBox", window_->hwnd, AbortDialogProc, 0);
  if (gAbortDialog == nullptr) {
    KLConsolePrintf("Print: no \"Printing\" dialog (error %ld)\n", static_cast<int32_t>(GetLastError()));
  } else {
    // The template's own texts stay where the program's lists have none.
    if (const std::string product = ListText(kProductNames, 1); !product.empty())
      SetWindowTextA(gAbortDialog, product.c_str());
    static const int kItems[][2] = {{kAbortPrintingLabel, 5}, {kAbortPageLabel, 6}, {kAbortCancel, 7}};
    for (const auto& [item, index] : kItems) {
      if (const std::string text = ListText(kPrintTexts, index); !text.empty())
        SetDlgItemTextA(gAbortDialog, item, text.c_str());
    }
    SetDlgItemTextA(gAbortDialog, kAbortDocument, title);
    UpdateWindow(gAbortDialog);
  }
  SetAbortProc(dc_, AbortProc);
}

void CPrintJob::StartNextPage() {
  ++page_;
  if (gAbortDialog != nullptr && InRange()) {
    SetDlgItemInt(gAbortDialog, kAbortPage, static_cast<UINT>(page_), FALSE);
    UpdateWindow(gAbortDialog);
  }
  if (printing_ && InRange()) StartPage(dc_);
  // Both afresh for each page: the header has moved pageRect_ down, and a view may have changed
  // the mapping.
  ComputePageRect();
  SetupPageMapping();
}

int32_t CPrintJob::BeginPage(int32_t withHeader) {
  if (gAborted) return 0;
  // Before page_ moves on, since InRange here must judge the page being ended. EndPage can run the
  // abort procedure and so deliver a cancel, hence the second test.
  if (printing_ && InRange()) EndPage(dc_);
  if (gAborted) return 0;
  StartNextPage();
  if (withHeader) DrawHeader(1);
  // 0 does not mean the range is over: with 3 to 5 asked for, the step to page 2 gives 0 as well.
  return (InRange() || !printing_) ? 1 : 0;
}

void CPrintJob::PrintPass() {
  std::vector<CView*> views;
  for (CView* v = window_->firstSubview; v != nullptr && views.size() < kMaxPrintViews; v = v->nextSibling) {
    if (v->printFlag) views.push_back(v);
  }
  std::stable_sort(views.begin(), views.end(), [](CView* a, CView* b) {
    RECT ra{}, rb{};
    a->GetFrameRect(&ra);
    b->GetFrameRect(&rb);
    return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
  });
  StartNextPage();
  DrawHeader(1);
  for (CView* v : views) {
    // No EndPage on this way out; Print calls AbortDoc for a cancelled copy.
    if (gAborted) return;
    v->PrintView(this);
  }
  if (printing_ && InRange() && !gAborted) EndPage(dc_);
}

int32_t CPrintJob::CountPages() {
  printing_ = 0;
  page_ = 0;
  first_ = 1;
  // A range this wide makes InRange hold for the views while printing_ at 0 keeps StartPage out.
  // Both ends are overwritten, so Print must set the real range after its count.
  last_ = std::numeric_limits<int16_t>::max();
  PrintPass();
  return std::max({1, page_, window_->GetPageCount()});
}

int32_t CPrintJob::PagesOn(const std::string& printer) {
  dc_ = CreateDCA("WINSPOOL", printer.c_str(), nullptr, nullptr);
  if (dc_ == nullptr) return std::max(1, window_->GetPageCount());
  PortFocus(dc_);
  const int32_t pages = CountPages();
  PortUnfocus(true);
  DeleteDC(dc_);
  dc_ = nullptr;
  return pages;
}

int32_t CPrintJob::Print(CWin* window, int32_t mode, int32_t showDialog) {
  window_ = window;
  mode_ = mode;
  lastCopy_ = 0;
  gAborted = 0;
  std::vector<vell::gdi::PrinterDevice> printers = vell::gdi::Printers();
  if (printers.empty()) return 0;
  // The dialog needs a count before a printer is chosen, so the first one listed serves; the
  // chosen one may have another page size and is counted again below.
  pageCount_ = PagesOn(printers.front().name);
  PrintChoice choice;
  choice.lastPage = pageCount_;
  if (showDialog && gDialog != nullptr && !gDialog(window, pageCount_, &choice)) return 0;
  printers = vell::gdi::Printers();  // the dialog may have found others
  if (choice.printer.empty()) {
    if (printers.empty()) return 0;
    choice.printer = printers.front().name;
  }
  dc_ = CreateDCA("WINSPOOL", choice.printer.c_str(), nullptr, nullptr);
  if (dc_ == nullptr) return 0;
  PortFocus(dc_);
  pageCount_ = CountPages();
  // On 5 pages, an answer of 3 to 9 prints 3 to 5, 7 to 9 prints page 5, and 4 to 2 prints page 4.
  first_ = std::min(choice.firstPage, pageCount_);
  last_ = choice.allPages ? pageCount_ : std::min(choice.lastPage, pageCount_);
  last_ = std::max(last_, first_);
  // The abort procedure dispatches messages for the whole program, so the window is kept from
  // input while its views print.
  EnableWindow(window->hwnd, FALSE);
  int32_t printed = 0;
  const size_t jobsBefore = vell::gdi::PrintedDocuments().size();
  char title[256] = {};
  GetWindowTextA(window->hwnd, title, sizeof title);
  OpenAbortDialog(title);
  for (int32_t copy = 1; copy <= std::max(1, choice.copies) && !gAborted; ++copy) {
    lastCopy_ = copy == choice.copies ? 1 : 0;
    printing_ = 1;
    page_ = 0;
    DOCINFOA doc{sizeof(DOCINFOA), title, nullptr, nullptr, 0};
    const int rc = StartDocA(dc_, &doc);
    KLConsolePrintf("StartDoc: rc:%d GetLastError:%ld\n", rc, static_cast<int32_t>(GetLastError()));
    if (rc > 0) {
      PrintPass();
      printed = 1;
    }
    if (gAborted) {
      AbortDoc(dc_);
    } else {
      EndDoc(dc_);
    }
  }
  printing_ = 0;
  // Where each copy went (the file a PDF printer wrote, the queue that took it) shows on the
  // window's status line and in the log.
  const std::vector<vell::gdi::PrintedDocument> done = vell::gdi::PrintedDocuments();
  const auto chosen = std::find_if(printers.begin(), printers.end(),
                                   [&](const vell::gdi::PrinterDevice& p) { return p.name == choice.printer; });
  const std::string queue = chosen != printers.end() ? chosen->lpr_queue : std::string();
  std::string said;
  // A later record overwrites the message of an earlier one, and one failed copy turns the whole
  // answer to 0.
  for (size_t i = std::min(jobsBefore, done.size()); i < done.size(); ++i) {
    if (!done[i].file.empty()) said = "Printed to " + done[i].file;
    if (!done[i].queue.empty()) said = "Printed on " + done[i].queue;
    if (done[i].write_failed) {
      said = queue.empty() ? "Printing failed: the PDF file could not be written"
                           : "Printing failed: " + queue + " did not take the document";
      printed = 0;
    }
    if (!said.empty()) KLConsolePrintf("%s (\"%s\")\n", said.c_str(), done[i].name.c_str());
  }
  if (gAborted) {
    said = "Printing cancelled";
    printed = 0;
    KLConsolePrintf("Print: \"%s\" cancelled at page %d\n", title, static_cast<int>(page_));
  }
  PortUnfocus(true);
  DeleteDC(dc_);
  dc_ = nullptr;
  // Enabled before the dialog is destroyed, as in AbortDialogProc; after a cancel the dialog is
  // gone already and its handle null.
  EnableWindow(window->hwnd, TRUE);
  if (gAbortDialog != nullptr) DestroyWindow(gAbortDialog);
  gAbortDialog = nullptr;
  // What the window painted while its views were laid out for the page (the abort procedure
  // lets paints through between pages) is painted again as the window shows.
  RedrawWindow(window->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  PortSetPrinting(false);
  if (!said.empty() && window->SetStatusText(kPrintStatusField, said.c_str()) == 0 && gApplication != nullptr)
    gApplication->SetStatusText(kPrintStatusField, said.c_str());
  return printed;
}
