// A printer with a PDF folder writes each finished document there as a PDF file: one sheet per
// page, the page's drawing as a lossless picture placed on the printable area.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/gdi/pdf.h"
#include "platform/gdi/printer.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"
#include "testing/temp_folder.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The first picture of the file, inflated: 8-bit RGB rows.
std::vector<uint8_t> FirstPicture(const std::string& pdf, int* width, int* height) {
  const size_t image = pdf.find("/Subtype /Image");
  if (image == std::string::npos) return {};
  *width = std::stoi(pdf.substr(pdf.find("/Width ", image) + 7));
  *height = std::stoi(pdf.substr(pdf.find("/Height ", image) + 8));
  const size_t length = std::stoul(pdf.substr(pdf.find("/Length ", image) + 8));
  const size_t start = pdf.find("stream\n", image) + 7;
  std::vector<uint8_t> out(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3);
  uLongf size = out.size();
  if (uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(pdf.data() + start), length) != Z_OK) return {};
  return out;
}

// Prints a document of `pages` pages, a red square at (10, 10)-(60, 60) on the first.
void PrintDocument(const char* printer, const char* name, int pages) {
  HDC dc = CreateDCA("WINSPOOL", printer, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  DOCINFOA doc{sizeof(DOCINFOA), name, nullptr, nullptr, 0};
  ASSERT_GT(StartDocA(dc, &doc), 0);
  for (int i = 0; i < pages; ++i) {
    ASSERT_GT(StartPage(dc), 0);
    if (i == 0) {
      HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
      RECT square{10, 10, 60, 60};
      FillRect(dc, &square, red);
      DeleteObject(red);
    }
    ASSERT_GT(EndPage(dc), 0);
  }
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
}

class PdfPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vell::gdi::PrinterDevice pdf;
    pdf.name = "PDF File";
    pdf.dpi = 72;
    pdf.pdf_folder = folder.path();
    vell::gdi::ConfigurePrinters({pdf});
    vell::gdi::ClearPrintedDocuments();
  }
  void TearDown() override {
    vell::gdi::ResetPrinters();
    vell::gdi::ClearPrintedDocuments();
  }
  vell::testing::TempDataFolder folder;
};

TEST_F(PdfPrinterTest, AFinishedDocumentIsWrittenAsAPdfWithItsPagesAndDrawing) {
  PrintDocument("PDF File", "Lunch on Friday", 2);
  std::vector<vell::gdi::PrintedDocument> done = vell::gdi::PrintedDocuments();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].file, folder.Host("Lunch on Friday.pdf"));
  EXPECT_EQ(done[0].pages, 2u);
  EXPECT_FALSE(done[0].write_failed);
  EXPECT_EQ(vell::gdi::PrintedPage(0, 0), nullptr) << "the pages went to the file";
  const std::string pdf = folder.ReadFile("Lunch on Friday.pdf");
  ASSERT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0u);
  EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
  EXPECT_EQ(Count(pdf, "/Type /Page "), 2u);
  EXPECT_NE(pdf.find("/MediaBox [0 0 612.00 792.00]"), std::string::npos) << "US Letter at 72 dpi";
  int w = 0, h = 0;
  const std::vector<uint8_t> rgb = FirstPicture(pdf, &w, &h);
  ASSERT_FALSE(rgb.empty());
  const auto at = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + x) * 3]; };
  EXPECT_EQ(at(30, 30)[0], 255);
  EXPECT_EQ(at(30, 30)[1], 0);
  EXPECT_EQ(at(100, 100)[1], 255) << "white paper elsewhere";

  // The same name again takes the next free file.
  PrintDocument("PDF File", "Lunch on Friday", 1);
  done = vell::gdi::PrintedDocuments();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].file, folder.Host("Lunch on Friday (2).pdf"));
}

// A document's name comes from a window title, which a server can set: it never leaves the
// folder or hides the file.
TEST(PdfFileStem, NamesStayInsideTheFolder) {
  struct Case {
    const char* name;
    const char* stem;
  };
  for (const Case& c : {Case{"Re: plans/ideas", "Re_ plans_ideas"}, Case{"../../etc/passwd", "_.._etc_passwd"},
                        Case{"..", "Document"}, Case{"", "Document"}, Case{".hidden", "hidden"},
                        Case{"a\nb", "a_b"}})
    EXPECT_EQ(vell::gdi::PdfFileStem(c.name), c.stem) << c.name;
  EXPECT_EQ(vell::gdi::PdfFileStem(std::string(300, 'x')).size(), 64u);
}

// The text drawn on a page rides along unseen (rendering mode 3), where it was drawn: what
// the clip hides stays out (a view printed in slices puts each line on one page only), and
// the PDF's string delimiters are escaped.
TEST_F(PdfPrinterTest, ThePagesTextIsInTheFileAsDrawnAndClipped) {
  HDC dc = CreateDCA("WINSPOOL", "PDF File", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  DOCINFOA doc{sizeof(DOCINFOA), "Notes", nullptr, nullptr, 0};
  ASSERT_GT(StartDocA(dc, &doc), 0);
  ASSERT_GT(StartPage(dc), 0);
  TextOutA(dc, 20, 20, "Lunch (at noon) \\ soon", 23);
  HRGN clip = CreateRectRgn(0, 100, 400, 200);
  SelectClipRgn(dc, clip);
  DeleteObject(clip);
  TextOutA(dc, 20, 40, "Hidden above the clip", 21);
  TextOutA(dc, 20, 150, "Shown inside it", 15);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  const std::string pdf = folder.ReadFile("Notes.pdf");
  EXPECT_NE(pdf.find("3 Tr"), std::string::npos);
  EXPECT_NE(pdf.find("(Lunch \\(at noon\\) \\\\ soon) Tj"), std::string::npos);
  EXPECT_NE(pdf.find("(Shown inside it) Tj"), std::string::npos);
  EXPECT_EQ(pdf.find("Hidden"), std::string::npos);
  EXPECT_NE(pdf.find("/BaseFont /Helvetica /Encoding /WinAnsiEncoding"), std::string::npos);
}

// Characters the PDF's encoding has keep their WinAnsi byte; others are left out.
TEST(PdfRunText, KeepsWhatWinAnsiHas) {
  vell::gdi::PdfTextRun run;
  run.text = U"caf\u00e9 \u20ac5 \u2014 \u4e2d!";
  EXPECT_EQ(vell::gdi::PdfRunText(run), "caf\xe9 \x80" "5 \x97 !");
}

TEST_F(PdfPrinterTest, AFolderThatCannotBeWrittenFailsTheDocument) {
  vell::gdi::PrinterDevice pdf;
  pdf.name = "PDF File";
  pdf.pdf_folder = folder.Host("missing/folder");
  vell::gdi::ConfigurePrinters({pdf});
  PrintDocument("PDF File", "Plans", 1);
  const std::vector<vell::gdi::PrintedDocument> done = vell::gdi::PrintedDocuments();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].file.empty());
  EXPECT_TRUE(done[0].write_failed);
}

}  // namespace
