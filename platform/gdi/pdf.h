// Printed pages as a PDF file: each page one picture of the printable area, placed on a
// sheet of the paper's size at the device's resolution, compressed without loss.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/surface.h"

namespace vell::gdi {

struct PdfSheet {
  int32_t dpi = 150;
  int32_t paper_width_px = 0;   // the whole sheet, in device pixels
  int32_t paper_height_px = 0;
  int32_t offset_x_px = 0;  // where the printable area starts on the sheet
  int32_t offset_y_px = 0;
};

// Writes the pages (each the printable area of one sheet) to a new file at the host path:
// false, with nothing left behind, when a page cannot be read or the file cannot be written.
bool WritePdf(const std::vector<const Surface*>& pages, const PdfSheet& sheet, const std::string& host_path);

// A file name made from a document's name: letters, digits, blanks, '-', '_' and '.' kept,
// anything else (path separators included) becomes '_', no leading dot, at most 64
// characters; "Document" when nothing is left.
std::string PdfFileStem(const std::string& document_name);

}  // namespace vell::gdi
