/*
 * Writes rendered pages into a new PDF file, each as a deflated RGB picture with optional
 * invisible text on top. WritePdf fixes all object numbers in advance, so objects can refer to
 * ones written later. For each page it packs the pixels, then emits the page, its drawing commands
 * and the picture. PdfOut counts the bytes written, because the cross-reference table at the end
 * needs each object's exact offset. Any failure along the way removes the file.
 */
#include "platform/gdi/pdf.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace vell::gdi {

namespace {

// The page's pixels as 8-bit RGB rows, top row first, deflated.
bool PackPage(const Surface& page, std::vector<uint8_t>* out) {
  const int32_t w = page.width(), h = page.height();
  if (w <= 0 || h <= 0) return false;
  // Three bytes a pixel with no row padding: 100 by 50 pixels take 15000 bytes. The factors are
  // widened first so the product is not computed in 32 bits.
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  std::vector<uint32_t> row(static_cast<size_t>(w));
  size_t at = 0;
  for (int32_t y = 0; y < h; ++y) {
    page.ReadRow(0, y, w, row.data());
    for (uint32_t v : row) {
      const uint32_t c = page.ToRgb(v);
      rgb[at++] = RedOf(c);
      rgb[at++] = GreenOf(c);
      rgb[at++] = BlueOf(c);
    }
  }
  // compressBound gives the worst-case size, so compress2 cannot run out of room. It then sets
  // size to the length really used, and the second resize trims the buffer to it.
  uLongf size = compressBound(static_cast<uLong>(rgb.size()));
  out->resize(size);
  if (compress2(out->data(), &size, rgb.data(), static_cast<uLong>(rgb.size()), Z_BEST_SPEED) != Z_OK) return false;
  out->resize(size);
  return true;
}

// Everything must go through Text or Bytes, or at_ no longer equals the file position and the
// recorded offsets go wrong. The FILE is borrowed: the caller closes it.
class PdfOut {
 public:
  explicit PdfOut(std::FILE* f) : f_(f) {}
  void Text(const std::string& s) { Bytes(s.data(), s.size()); }
  void Bytes(const void* p, size_t n) {
    // A failed write is remembered and later writes do not clear it, so the caller can check ok()
    // once at the end.
    if (n != 0 && std::fwrite(p, 1, n, f_) != n) ok_ = false;
    at_ += n;
  }
  // Starts object `number` (from 1): its offset goes to the cross-reference table.
  void Begin(size_t number) {
    // Growing on demand lets objects be begun in any order, but each number up to the highest must
    // be begun before Finish, or its entry keeps offset 0.
    if (offsets_.size() < number) offsets_.resize(number);
    offsets_[number - 1] = at_;
    Text(std::to_string(number) + " 0 obj\n");
  }
  // Must come last: it lists the offsets gathered by Begin, and startxref points back to where the
  // table starts.
  void Finish(size_t root) {
    const size_t xref = at_;
    // The count is one more than the objects written, because entry 0 is the reserved head of the
    // free list.
    Text("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
    char line[32];
    for (size_t o : offsets_) {
      // Each entry must be exactly 20 bytes, the blank before the newline included, since readers
      // find entries by multiplication. Offset 15 becomes "0000000015 00000 n ".
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
      Text(line);
    }
    Text("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " + std::to_string(root) +
         " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  }
  bool ok() const { return ok_; }

 private:
  std::FILE* f_;
  size_t at_ = 0;
  std::vector<size_t> offsets_;
  bool ok_ = true;
};

// Pixels to points, 72 to the inch: 300 pixels at 150 dpi give "144.00". dpi must not be zero,
// which WritePdf checks before calling.
std::string Points(int32_t px, int32_t dpi) {
  char s[32];
  std::snprintf(s, sizeof s, "%.2f", static_cast<double>(px) * 72.0 / dpi);
  return s;
}

// A character in the PDF's WinAnsi encoding; 0 when it has none there.
uint8_t WinAnsi(char32_t c) {
  if (c == '\t') return ' ';
  if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
  // Position i holds the character encoded as byte 0x80 + i, so 0x20AC at position 0 becomes 0x80.
  // Zero marks a byte with no character here.
  static constexpr char32_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                         0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  // The test for zero keeps a NUL character from matching one of the empty positions.
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] != 0 && kHigh[i] == c) return static_cast<uint8_t>(0x80 + i);
  return 0;
}

// Every character of the unseen text is as wide as every other (500 of 1000 units); each run
// is stretched to the width it was drawn with.
constexpr int kTextCharWidth = 500;

// The runs of a page as PDF text: rendering mode 3 (neither filled nor stroked).
std::string PageText(const PdfPageText& runs, const PdfSheet& sheet, int32_t page_height) {
  std::string out;
  char line[160];
  for (const PdfTextRun& run : runs) {
    const std::string bytes = PdfRunText(run);
    // Zero height would mean font size 0, and with no bytes there is nothing to find or select.
    if (bytes.empty() || run.height <= 0) continue;
    const double size = run.height * 72.0 / sheet.dpi;
    // At 150 dpi a run 25 pixels high has size 12. Ten characters are then naturally 10 * 12 * 500
    // / 1000 = 60 points wide; drawn 150 pixels (72 points) wide, they need a stretch of 120
    // percent.
    const double natural = bytes.size() * size * kTextCharWidth / 1000.0;
    const double wide = run.width * 72.0 / sheet.dpi;
    const double stretch = natural > 0 && wide > 0 ? 100.0 * wide / natural : 100.0;
    const double x = (sheet.offset_x_px + run.x) * 72.0 / sheet.dpi;
    // Flips y, as PDF measures upwards from the sheet's bottom. A baseline below the picture is
    // first pulled up to its lower edge. With paper height 1650, offset 50 and baseline 100 at 150
    // dpi, y is 1500 * 72 / 150 = 720.
    const double y = (sheet.paper_height_px - sheet.offset_y_px - std::min(run.baseline, page_height)) * 72.0 / sheet.dpi;
    std::snprintf(line, sizeof line, "BT 3 Tr /T1 %.2f Tf %.2f Tz 1 0 0 1 %.2f %.2f Tm (", size, stretch, x, y);
    out += line;
    for (char c : bytes) {
      // Parentheses delimit a PDF string and the backslash escapes, so all three need a backslash
      // in front.
      if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out += ") Tj ET\n";
  }
  return out;
}

}  // namespace

// Works byte by byte, so "..a/b. " becomes "a_b": leading dots and blanks are skipped without
// counting towards the limit, and trailing ones are trimmed after it.
std::string PdfFileStem(const std::string& document_name) {
  std::string stem;
  for (char c : document_name) {
    if (stem.size() >= 64) break;
    // isalnum is undefined for negative values, which a plain char above 127 may be.
    const auto u = static_cast<unsigned char>(c);
    const bool kept = std::isalnum(u) || c == ' ' || c == '-' || c == '_' || c == '.';
    if (stem.empty() && (c == '.' || c == ' ')) continue;
    stem.push_back(kept ? c : '_');
  }
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  return stem.empty() ? "Document" : stem;
}

// Gives one byte for each character kept, so PageText can use the byte count as the character
// count for its width.
std::string PdfRunText(const PdfTextRun& run) {
  std::string bytes;
  for (char32_t c : run.text)
    if (const uint8_t b = WinAnsi(c); b != 0) bytes.push_back(static_cast<char>(b));
  return bytes;
}

bool WritePdf(const std::vector<const Surface*>& pages, const PdfSheet& sheet, const std::string& host_path,
              const std::vector<PdfPageText>* text) {
  if (pages.empty() || sheet.dpi <= 0) return false;
  // Text that does not match the pages one to one is ignored, and the pictures are still written.
  if (text != nullptr && text->size() != pages.size()) text = nullptr;
  // The "x" makes fopen fail if the file exists, so the remove below can only delete a file
  // created here.
  std::FILE* f = std::fopen(host_path.c_str(), "wbx");
  if (f == nullptr) return false;
  PdfOut out(f);
  // The comment line of four bytes above 127 marks the file as binary for transfer tools. These 15
  // bytes put object 1 at offset 15.
  out.Text("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  // Objects: 1 catalogue, 2 page tree, then for each page its page, contents and picture, and
  // last the font of the unseen text.
  const size_t count = pages.size();
  // Page 0 owns objects 3, 4 and 5, and page 1 owns 6, 7 and 8. With two pages the font is
  // therefore object 9.
  const auto pageObject = [](size_t i) { return 3 + 3 * i; };
  const size_t font = pageObject(count);
  out.Begin(1);
  out.Text("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  out.Begin(2);
  std::string kids;
  for (size_t i = 0; i < count; ++i) kids += std::to_string(pageObject(i)) + " 0 R ";
  out.Text("<< /Type /Pages /Count " + std::to_string(count) + " /Kids [" + kids + "] >>\nendobj\n");
  const std::string sheetW = Points(sheet.paper_width_px, sheet.dpi), sheetH = Points(sheet.paper_height_px, sheet.dpi);
  bool ok = true;
  for (size_t i = 0; i < count && ok; ++i) {
    const Surface* page = pages[i];
    std::vector<uint8_t> packed;
    if (page == nullptr || !PackPage(*page, &packed)) {
      ok = false;
      break;
    }
    const size_t p = pageObject(i);
    out.Begin(p);
    out.Text("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + sheetW + " " + sheetH + "] /Resources << /XObject << /P" +
             std::to_string(i) + " " + std::to_string(p + 2) + " 0 R >> /Font << /T1 " + std::to_string(font) +
             " 0 R >> >> /Contents " + std::to_string(p + 1) + " 0 R >>\nendobj\n");
    // The picture fills the printable area: PDF counts from the sheet's bottom-left corner.
    const int32_t bottom = sheet.paper_height_px - sheet.offset_y_px - page->height();
    // An image is drawn as a unit square, so the matrix scales it to the page's size and moves it
    // to its lower-left corner. The q and Q pair confines that matrix to the picture, leaving the
    // text after it in sheet coordinates.
    const std::string draw = "q " + Points(page->width(), sheet.dpi) + " 0 0 " + Points(page->height(), sheet.dpi) +
                             " " + Points(sheet.offset_x_px, sheet.dpi) + " " + Points(bottom, sheet.dpi) + " cm /P" +
                             std::to_string(i) + " Do Q\n" +
                             (text != nullptr ? PageText((*text)[i], sheet, page->height()) : std::string());
    out.Begin(p + 1);
    // draw ends in a newline, with or without text, so endstream starts its own line and the
    // length is still exact.
    out.Text("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "endstream\nendobj\n");
    out.Begin(p + 2);
    out.Text("<< /Type /XObject /Subtype /Image /Width " + std::to_string(page->width()) + " /Height " +
             std::to_string(page->height()) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
             std::to_string(packed.size()) + " >>\nstream\n");
    out.Bytes(packed.data(), packed.size());
    // The newline before endstream is not part of the picture and is not counted in its length.
    out.Text("\nendstream\nendobj\n");
  }
  if (ok) {
    out.Begin(font);
    std::string widths;
    // 224 equal widths, 16 to a line. They must agree with the width PageText assumes, or the
    // stretched runs no longer cover the drawn words.
    for (int c = 32; c <= 255; ++c) widths += std::to_string(kTextCharWidth) + (c % 16 == 15 ? "\n" : " ");
    out.Text("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /FirstChar 32 "
             "/LastChar 255 /Widths [" + widths + "] >>\nendobj\n");
    out.Finish(1);
  }
  ok = ok && out.ok();
  // Buffered bytes may reach the disk only now, so a full disk can first show up here.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::remove(host_path.c_str());
  return ok;
}

}  // namespace vell::gdi
