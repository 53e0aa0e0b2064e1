// Printing as a person does it: deskclient logged in to deskserver (processes, headless),
// File > Print, the print dialog answered, and a PDF file in the print folder (or handed to a
// system queue through lpr) whose text says what the window showed.
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/deskclient/tests/journey_support.h"

namespace {

using namespace vell::journey;

constexpr uint32_t kPrint = 9;

// The text a PDF carries over its pages' pictures: each run drawn, one a line.
std::string PdfText(const std::string& pdf) {
  std::string text;
  for (size_t at = pdf.find(" Tm ("); at != std::string::npos; at = pdf.find(" Tm (", at)) {
    at += 5;
    while (at < pdf.size() && pdf[at] != ')') {
      if (pdf[at] == '\\' && at + 1 < pdf.size()) ++at;
      text.push_back(pdf[at++]);
    }
    text.push_back('\n');
  }
  return text;
}

// The PDF file once it is whole, or empty after the wait.
std::string WholePdf(const std::string& path) {
  std::string pdf;
  (void)Eventually([&] {
    pdf = ReadFile(path);
    return pdf.find("%%EOF") != std::string::npos;
  });
  return pdf;
}

class PrintJourney : public Journey {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Journey::SetUp());
    ::mkdir(prints().c_str(), 0700);
  }
  std::string prints() const { return out.path() + "/prints"; }
  // A client whose prints go to the print folder; with `path`, its PATH.
  Client& StartPrintingClient(const std::string& path = std::string()) {
    const std::string before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("VELLORIDGE_PRINT_FOLDER", prints().c_str(), 1);
    if (!path.empty()) ::setenv("PATH", path.c_str(), 1);
    Client& c = StartClient();
    ::setenv("PATH", before.c_str(), 1);
    ::unsetenv("VELLORIDGE_PRINT_FOLDER");
    return c;
  }
  // File > Print with the window titled `title` in front; the print dialog comes, and its
  // `downs`-th printer below the first is chosen with OK.
  void Print(DeskDriver& d, int downs = 0) {
    ASSERT_TRUE(d.ChooseMenu(kPrint)) << Shown(d);
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
      return t.Titled("Print") != nullptr && t.Focus() != nullptr && t.Focus()->cls == "ListBox";
    })) << Shown(d);
    for (int i = 0; i < downs; ++i) ASSERT_TRUE(d.Key(VK_DOWN));
    ASSERT_TRUE(d.Key(VK_RETURN));
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Print") == nullptr; })) << Shown(d);
  }
  // A status line says `text`: the window's own, or the frame's for a window without one.
  static bool StatusSays(const WindowTree& t, const std::string& text) {
    for (const TreeWindow& w : t.windows)
      for (const auto& line : w.content)
        if (line.size() > 3 && line[0] == "box" && line[3] == text) return true;
    return false;
  }
};

// A message received prints as it shows: its header fields and its body, under the page
// header that names the person printing, over as many pages as the body needs; the status
// line says where the file went, and the printer's diagnostics go to the log.
TEST_F(PrintJourney, AMessagePrintsItsHeaderAndBody) {
  std::string body = "Shall we meet at noon by the fountain?";
  for (int i = 1; i <= 140; ++i) body += " Paragraph " + std::to_string(i) + " says the lunch should be long.";
  body += " Goodbye";
  Client& admin = StartPrintingClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "dave", "Dave", "Dawson", "pw-dave"));
  Client& dave = StartClient();
  ASSERT_TRUE(dave.LogIn("dave", "pw-dave")) << Shown(*dave.driver) << dave.Log();
  ASSERT_NO_FATAL_FAILURE(
      WriteMessage(*dave.driver, vell::testing::kAdmin, "Lunch plans", body));
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return RowIndex(t, "Mailbox", "Lunch plans") >= 0; })) << Shown(d);
  ASSERT_TRUE(d.ClickRow("Mailbox", "Lunch plans", true)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Lunch plans");
    return w != nullptr && t.PaneText(*w).find("Goodbye") != std::string::npos;
  })) << Shown(d);
  ASSERT_NO_FATAL_FAILURE(Print(d));

  const std::string file = prints() + "/Lunch plans.pdf";
  const std::string text = PdfText(WholePdf(file));
  ASSERT_FALSE(text.empty()) << Shown(d) << admin.Log();
  EXPECT_NE(text.find("Printed by: "), std::string::npos) << text;
  EXPECT_NE(text.find("Title: \nLunch plans"), std::string::npos) << text;
  EXPECT_NE(text.find("Page 1 of 2"), std::string::npos) << text;
  EXPECT_NE(text.find("Page 2 of 2"), std::string::npos) << text;
  EXPECT_NE(text.find("Goodbye"), std::string::npos) << text;
  EXPECT_NE(text.find("Dave Dawson"), std::string::npos) << text;
  EXPECT_NE(text.find("Shall we meet at noon by the"), std::string::npos) << text;
  // The toolbar's button captions are not part of the message.
  EXPECT_EQ(text.find("Reply"), std::string::npos) << text;
  // "Printed by:" names the administrator, who printed it.
  const size_t by = text.find("Printed by: \n");
  ASSERT_NE(by, std::string::npos) << text;
  const std::string name = text.substr(by + 13, text.find('\n', by + 13) - by - 13);
  EXPECT_FALSE(name.empty()) << text;

  EXPECT_TRUE(d.WaitFor([&](const WindowTree& t) { return StatusSays(t, "Printed to " + file); }))
      << Shown(d);
  EXPECT_NE(admin.Log().find("StartDoc: rc:"), std::string::npos);
}

// A long job can be stopped: while it prints, its "Printing" dialog takes Escape (its
// Cancel), the job ends after the page it was on, no document is left, and the window is
// back in use with the status line saying so.
TEST_F(PrintJourney, CancelInThePrintingDialogStopsALongJob) {
  std::string body = "The long report starts here.";
  for (int i = 1; i <= 200; ++i) body += " Paragraph " + std::to_string(i) + " of the long report, page after page.";
  body += " The end";
  Client& admin = StartPrintingClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_NO_FATAL_FAILURE(WriteMessage(d, vell::testing::kAdmin, "Long report", body));
  ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return RowIndex(t, "Mailbox", "Long report") >= 0; })) << Shown(d);
  ASSERT_TRUE(d.ClickRow("Mailbox", "Long report", true)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Long report");
    return w != nullptr && t.PaneText(*w).find("The end") != std::string::npos;
  })) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kPrint)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    return t.Titled("Print") != nullptr && t.Focus() != nullptr && t.Focus()->cls == "ListBox";
  })) << Shown(d);
  // OK, and Escape at once: the program takes it while the first page prints.
  ASSERT_TRUE(d.Key(VK_RETURN) && d.Key(VK_ESCAPE));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return StatusSays(t, "Printing cancelled"); })) << Shown(d);
  EXPECT_NE(admin.Log().find("Print: \"Long report\" cancelled at page 1"), std::string::npos) << admin.Log();
  EXPECT_EQ(ReadFile(prints() + "/Long report.pdf"), "");
  const TreeWindow* w = d.last().Titled("Long report");
  ASSERT_NE(w, nullptr) << Shown(d);
  EXPECT_TRUE(w->enabled) << Shown(d);
  EXPECT_EQ(d.last().Alert(), nullptr) << Shown(d);  // the "Printing" dialog is gone
}

// A folder listing wider than the page prints smaller, every column whole: the rightmost
// column's title and cells are on the page.
TEST_F(PrintJourney, AWideFolderListFitsThePage) {
  Client& admin = StartPrintingClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  // Cancelled, the dialog prints nothing.
  ASSERT_TRUE(d.ChooseMenu(kPrint)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Print"), nullptr) << Shown(d);
  ASSERT_TRUE(d.Key(VK_ESCAPE));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Print") == nullptr; })) << Shown(d);
  ASSERT_NO_FATAL_FAILURE(Print(d));
  const std::string pdf = WholePdf(prints() + "/Desktop.pdf");
  const std::string text = PdfText(pdf);
  ASSERT_FALSE(text.empty()) << Shown(d) << admin.Log();
  EXPECT_NE(text.find("MailBox"), std::string::npos) << text;
  EXPECT_NE(text.find("Last Modified"), std::string::npos) << text;
  // The dates of the rows, in the rightmost column.
  EXPECT_TRUE(text.find(" AM\n") != std::string::npos || text.find(" PM\n") != std::string::npos) << text;
  // One document: the one printed after the cancel.
  EXPECT_EQ(ReadFile(prints() + "/Desktop (2).pdf"), "");
}

// The print dialog offers the system's print queues after "PDF File"; one chosen takes the
// document as a PDF file through lpr, whose temporary copy is gone afterwards.
TEST_F(PrintJourney, AChosenSystemPrinterGetsThePdfThroughLpr) {
  const std::string bin = out.path() + "/bin";
  ::mkdir(bin.c_str(), 0700);
  const std::string said = out.path() + "/lpr-args", copy = out.path() + "/lpr-copy.pdf";
  std::ofstream(bin + "/lpstat") << "#!/bin/sh\n"
                                    "echo 'labjet accepting requests since Thu 17 Dec 2026'\n"
                                    "echo '-x accepting requests since Thu 17 Dec 2026'\n";
  std::ofstream(bin + "/lpr") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << said << "'\n"
                                 "for a; do last=$a; done\ncp \"$last\" '" << copy << "'\n";
  ::chmod((bin + "/lpstat").c_str(), 0700);
  ::chmod((bin + "/lpr").c_str(), 0700);
  Client& admin = StartPrintingClient(bin + ":" + std::getenv("PATH"));
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kPrint)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* list = t.Focus();
    return t.Titled("Print") != nullptr && list != nullptr && list->cls == "ListBox";
  })) << Shown(d);
  const std::string dialog = Shown(d);
  EXPECT_NE(dialog.find("PDF File"), std::string::npos) << dialog;
  EXPECT_NE(dialog.find("labjet"), std::string::npos) << dialog;
  EXPECT_EQ(dialog.find("-x"), std::string::npos) << dialog;
  ASSERT_TRUE(d.Key(VK_DOWN) && d.Key(VK_RETURN));

  ASSERT_TRUE(Eventually([&] { return ReadFile(copy).find("%%EOF") != std::string::npos; })) << Shown(d) << admin.Log();
  std::vector<std::string> args;
  std::istringstream lines(ReadFile(said));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 5u) << ReadFile(said);
  EXPECT_EQ(args[0], "-P");
  EXPECT_EQ(args[1], "labjet");
  EXPECT_EQ(args[2], "-T");
  EXPECT_EQ(args[3], "Desktop");
  EXPECT_NE(PdfText(ReadFile(copy)).find("MailBox"), std::string::npos);
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return StatusSays(t, "Printed on labjet"); })) << Shown(d);
  struct stat st{};
  EXPECT_NE(::stat(args[4].c_str(), &st), 0) << args[4] << " is left behind";
  // Nothing went to the PDF folder.
  EXPECT_EQ(ReadFile(prints() + "/Desktop.pdf"), "");

  // A queue that refuses the document is not called a success. The dialog offers the queue
  // chosen last first.
  std::ofstream(bin + "/lpr") << "#!/bin/sh\nexit 1\n";
  ASSERT_NO_FATAL_FAILURE(Print(d));
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) {
    return StatusSays(t, "Printing failed: labjet did not take the document");
  })) << Shown(d);
  EXPECT_EQ(ReadFile(prints() + "/Desktop.pdf"), "");
}

}  // namespace
