// Printers: the printer devices a printer DC can be made for, and the documents printed.
//
// Each printer DC draws its pages into surfaces of the page's printable area at the device's
// resolution. A printer with a PDF folder writes each finished document there as a PDF file
// (a print to file, which any PDF viewer shows and `lpr` prints) and lets its pages go; one
// without keeps the pages with the document so tests (and a print preview) can look at them
// or save them as PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/surface.h"

namespace vell::gdi {

struct PrinterDevice {
  std::string name = "Capture Printer";
  int32_t dpi = 150;
  int32_t paper_width_mm10 = 2159;  // tenths of a millimetre (US Letter)
  int32_t paper_height_mm10 = 2794;
  int32_t margin_mm10 = 64;  // unprintable border on every side
  int bits_per_pixel = 24;
  // The host folder finished documents are written to as PDF files; empty: kept in memory.
  std::string pdf_folder;
  // A print queue of the system: each finished document goes to it as a PDF file through
  // `lpr -P <queue>` (the file is written to a temporary folder and removed afterwards).
  std::string lpr_queue;
};

// The printers, the first being the default. An empty list means no printer is installed.
void ConfigurePrinters(const std::vector<PrinterDevice>& printers);
std::vector<PrinterDevice> Printers();
void ResetPrinters();

struct PrintedDocument {
  std::string name;
  std::string device;
  int job = 0;
  bool finished = false;  // EndDoc was called
  bool aborted = false;   // AbortDoc, or the abort procedure asked to stop
  size_t pages = 0;
  // The PDF file written for a finished document of a PDF printer; empty when none was
  // (another printer, or the file could not be written: then write_failed is set).
  std::string file;
  bool write_failed = false;
  // The system queue the document was handed to; empty when none (or when handing it failed:
  // then write_failed is set).
  std::string queue;
};

// The print queues of the system, as `lpstat -a` names those that accept jobs; none when
// lpstat is missing or fails. Names that could be taken for an option are left out.
std::vector<std::string> SystemPrintQueues();

std::vector<PrintedDocument> PrintedDocuments();
// A page of a printed document (0-based), or null.
std::shared_ptr<const Surface> PrintedPage(size_t document, size_t page);
bool SavePrintedPagePng(size_t document, size_t page, const std::string& host_path);
void ClearPrintedDocuments();

}  // namespace vell::gdi
