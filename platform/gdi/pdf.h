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

// A piece of text drawn on a page, in device pixels of the printable area: the PDF carries it
// unseen over the page's picture, so its words can be found, selected and copied.
struct PdfTextRun {
  int32_t x = 0;
  int32_t baseline = 0;
  int32_t height = 0;  // ascent + descent
  int32_t width = 0;
  std::u32string text;
};
using PdfPageText = std::vector<PdfTextRun>;

// Writes the pages (each the printable area of one sheet) to a new file at the host path,
// with the text of each page when `text` holds as many entries as there are pages: false,
// with nothing left behind, when a page cannot be read or the file cannot be written.
bool WritePdf(const std::vector<const Surface*>& pages, const PdfSheet& sheet, const std::string& host_path,
              const std::vector<PdfPageText>* text = nullptr);

// A run's characters in the PDF's WinAnsi encoding, as the file carries them; characters
// the encoding lacks are left out.
std::string PdfRunText(const PdfTextRun& run);

// A file name made from a document's name: letters, digits, blanks, '-', '_' and '.' kept,
// anything else (path separators included) becomes '_', no leading dot, at most 64
// characters; "Document" when nothing is left.
std::string PdfFileStem(const std::string& document_name);

}  // namespace vell::gdi
