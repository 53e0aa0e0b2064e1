// Printing a window: the job makes a printer's device context the drawing port at 72 units
// to the inch, gives every page a two-line header and lets each printable view of the
// window draw itself page by page.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/geometry.h"
#include "platform/win32/types.h"

typedef struct HDC__* HDC;

class CWin;
class CView;

// What the print dialog answered: the printer, the range and the copies.
struct PrintChoice {
  std::string printer;  // empty: the default printer
  int32_t firstPage = 1;
  int32_t lastPage = 1;
  int32_t copies = 1;
  int32_t allPages = 1;
};
// Asks the user; answers 0 when cancelled. Without one, jobs print on the default printer.
typedef int32_t (*PrintDialogProc)(CWin* window, int32_t pageCount, PrintChoice* choice);
void SetPrintDialogProc(PrintDialogProc proc);

inline constexpr int32_t kMaxPrintViews = 100;

// How a view wider than the page prints: smaller, `wide` units of the view to `narrow`
// points of the page, so that it is whole across the page (equal for a view that fits).
struct PrintFit {
  int32_t wide = 1;
  int32_t narrow = 1;
  int32_t ToView(int32_t points) const;
  int32_t ToPage(int32_t units) const;
};

class CPrintJob {
 public:
  // Prints the window: 1 when the document was printed, 0 when cancelled or no printer.
  int32_t Print(CWin* window, int32_t mode, int32_t showDialog);
  // Ends the current page and starts the next (with the header when asked). 1 while the
  // new page lies within the range or the job is not printing.
  int32_t BeginPage(int32_t withHeader);
  void GetPageRect(RECT* rect) const { *rect = pageRect_; }
  void SetPageRect(const RECT& rect) { pageRect_ = rect; }
  int32_t GetPageNumber() const { return page_; }
  int32_t InRange() const { return page_ >= first_ && page_ <= last_; }
  int32_t Printing() const { return printing_; }
  // Whether the person cancelled the job in its "Printing" dialog: views stop at the page.
  static int32_t Aborted();
  void SetupPageMapping();
  void PrintRule();
  // The fit of a view `width` units wide to the free page width.
  PrintFit FitWidth(int32_t width) const;
  // Makes `area` of the view (its units) draw at the free page rectangle's top-left at the
  // fit's scale, clipped to it; SetupPageMapping puts the page's own mapping back.
  void PlaceView(const PrintFit& fit, const RECT& area);

 private:
  void PrintPass();
  // The pages the window's views fill: a pass that draws nothing on the job's printer.
  int32_t CountPages();
  // The same on a printer of that name, made for the count.
  int32_t PagesOn(const std::string& printer);
  void ComputePageRect();
  void DrawHeader(int32_t full);
  void StartNextPage();
  // The modeless "Printing" dialog with its Cancel button, owned by the window printed, and
  // the abort procedure that lets it (and the rest of the program) take its messages between
  // pages. The dialog is missing when the program has no "PrintDlgBox" resource.
  void OpenAbortDialog(const char* title);

  CWin* window_ = nullptr;  // not owned
  HDC dc_ = nullptr;
  int32_t printing_ = 0;
  int32_t first_ = 1;
  int32_t last_ = 1;
  int32_t page_ = 0;
  int32_t pageCount_ = 1;
  int32_t lastCopy_ = 0;
  int32_t mode_ = 0;
  RECT pageRect_ = {};
};

// Sets the window origin so that rect's top-left lands at (h, v) and clips to it there.
void PrintSetOrigin(HDC dc, const RECT& rect, int32_t h, int32_t v);
// The name printed after "Printed by: ": the user logged in on the current session (through
// the hook the program installs), else "PrintBannerName" of the INI file, else the login
// name of the machine's user.
std::string GetPrintBannerName();
typedef std::string (*PrintBannerNameHook)();
void SetPrintBannerNameHook(PrintBannerNameHook hook);
