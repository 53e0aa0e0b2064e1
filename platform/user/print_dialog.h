// The print dialog: which printer, which pages and how many copies.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace vell::user {

struct PrintDialogRequest {
  std::vector<std::string> printers;  // offered in this order
  int printer = 0;                    // in: the one chosen first; out: the one chosen
  int max_page = 1;                   // the document's pages
  bool all = true;                    // out: every page, else from..to
  int from = 1;
  int to = 1;
  int copies = 1;
};

// Shows the dialog owned by `owner`: true when the user chose Print (the request then holds the
// choice, pages and copies within 1..max_page and 1..99), false when cancelled or when there is
// no printer to offer.
bool ShowPrintDialog(HWND owner, PrintDialogRequest* request);

}  // namespace vell::user
