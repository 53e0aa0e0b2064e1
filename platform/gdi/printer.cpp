/*
 * Implements printer device contexts and the Win32 print job calls on top of in-memory surfaces.
 * NewPrinterDC turns a configured printer into a DC with its own session; StartDocA then opens a
 * record, StartPage gives the session a blank surface, EndPage moves that surface into the record,
 * and EndDoc keeps the pages, writes a PDF or hands one to lpr. The printer list and the job
 * records are shared by the whole process and guarded by GdiMutex. That lock is released while the
 * abort procedure or lpr runs, so whatever is needed afterwards is looked up again.
 */
#include "platform/gdi/printer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/gdi/dc.h"
#include "platform/gdi/pdf.h"
#include "platform/gdi/png.h"
#include "platform/launch.h"

namespace vell::gdi {

namespace {

// pages and text run in parallel: entry i of text belongs to page i. KeepPage appends to both and
// WriteJobPdf clears both, which keeps them in step.
struct PrintRecord {
  PrintedDocument info;
  std::vector<std::shared_ptr<Surface>> pages;
  std::vector<PdfPageText> text;  // one entry a page
};

struct PrinterState {
  std::vector<PrinterDevice> printers{PrinterDevice{}};
  std::vector<PrintRecord> jobs;
  // Counts on when the records are cleared, so a job number is not handed out twice. It is
  // separate from the position of a record in jobs.
  int next_job = 1;
};

// Allocated once and not deleted, so it stays usable while static objects are destroyed at exit.
// The caller holds GdiMutex while using the reference.
PrinterState& State() {
  static PrinterState* state = new PrinterState();
  return *state;
}

// Compares without regard to case. The length test comes first, so the loop cannot index past the
// end of b.
bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Converts tenths of a millimetre to pixels, rounded to nearest: an inch is 254 tenths, and 127 is
// half of that. A 64 margin at 150 dpi gives (9600 + 127) / 254 = 38. The product is taken in 64
// bits so that it cannot overflow.
int32_t Pixels(int32_t mm10, int32_t dpi) { return static_cast<int32_t>((int64_t{mm10} * dpi + 127) / 254); }

std::shared_ptr<DeviceContext> FindPrinterDC(HDC hdc) {
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return nullptr;
  // An information DC has no printer session, so it is turned away here and cannot start a
  // document.
  if (dc->type != DCType::kPrinter || !dc->printer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return dc;
}

// The session stores a position counted from 1, with 0 for no document, so that it can be
// range-checked here. The pointer goes into a vector and is good only until the records change; do
// not hold it after releasing the lock.
PrintRecord* JobOf(const DeviceContext& dc) {
  PrinterState& st = State();
  const int j = dc.printer->job;
  return j > 0 && static_cast<size_t>(j) <= st.jobs.size() ? &st.jobs[static_cast<size_t>(j) - 1] : nullptr;
}

// A free name in the folder for the document: its stem, then " (2)", " (3)" ... as taken.
std::string FreePdfPath(const std::string& folder, const std::string& document_name) {
  const std::string stem = folder + "/" + PdfFileStem(document_name);
  std::error_code ec;
  // A name whose check reports an error is passed over like a taken one. When the tries run out,
  // the empty result makes WriteJobPdf mark the document as failed.
  for (int n = 1; n < 1000; ++n) {
    const std::string path = n == 1 ? stem + ".pdf" : stem + " (" + std::to_string(n) + ").pdf";
    if (!std::filesystem::exists(path, ec) && !ec) return path;
  }
  return {};
}

// The finished document goes to the folder as a PDF file; its pages are let go. The file's
// path, or empty when it could not be written.
std::string WriteJobPdf(PrintRecord* job, const PrinterSession& p, const std::string& folder) {
  std::vector<const Surface*> pages;
  for (const auto& page : job->pages) pages.push_back(page.get());
  const std::string path = pages.empty() ? std::string() : FreePdfPath(folder, job->info.name);
  // A document without pages also ends here. On failure the pages stay in the record, so
  // PrintedPage can still return them.
  if (path.empty() || !WritePdf(pages, p.sheet, path, &job->text)) {
    job->info.write_failed = true;
    return {};
  }
  // Stored before the pages are cleared, because PrintedDocuments reports this number once a file
  // is recorded.
  job->info.pages = pages.size();
  job->pages.clear();
  job->text.clear();
  return path;
}

// Ends the page being drawn: it joins its document with the text drawn on it.
void KeepPage(DeviceContext& dc) {
  PrinterSession& p = *dc.printer;
  if (PrintRecord* job = JobOf(dc)) {
    job->pages.push_back(p.page);
    job->text.push_back(std::move(p.page_text));
  }
  // The record holds its own reference by now, so this only detaches the session. With no record
  // found, the page is dropped.
  p.page.reset();
  p.page_text.clear();
  p.in_page = false;
}

// A leading dash would make lpr or a similar command read the name as an option. For example,
// "office_2" passes while "-o" and "a b" do not.
bool QueueNameUsable(const std::string& name) {
  if (name.empty() || name[0] == '-' || name.size() > 127) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.' && c != '@') return false;
  return true;
}

}  // namespace

void ConfigurePrinters(const std::vector<PrinterDevice>& printers) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  State().printers = printers;
}

std::vector<PrinterDevice> Printers() {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  return State().printers;
}

// Goes back to a single printer with the default values of PrinterDevice.
void ResetPrinters() { ConfigurePrinters({PrinterDevice{}}); }

std::vector<std::string> SystemPrintQueues() {
  std::string listed;
  std::vector<std::string> queues;
  if (vell::platform::RunForOutput({"lpstat", "-a"}, &listed, 1 << 16) != 0) return queues;
  size_t at = 0;
  while (at < listed.size()) {
    size_t end = listed.find('\n', at);
    // The last line may lack a newline; it then runs to the end of the output.
    if (end == std::string::npos) end = listed.size();
    const std::string line = listed.substr(at, end - at);
    at = end + 1;
    // The queue name is the first word of the line. Without a blank the search gives npos and the
    // whole line is taken.
    const std::string name = line.substr(0, line.find_first_of(" \t"));
    if (QueueNameUsable(name) && std::find(queues.begin(), queues.end(), name) == queues.end()) queues.push_back(name);
  }
  return queues;
}

// Text is accepted only while a page is open, so each run ends up with the page it was drawn on.
// No lock is taken here, although the session is otherwise changed under GdiMutex, so the caller
// needs to hold it.
void RecordPrintedText(DeviceContext& dc, PdfTextRun run) {
  if (dc.type != DCType::kPrinter || !dc.printer || !dc.printer->in_page || run.text.empty()) return;
  dc.printer->page_text.push_back(std::move(run));
}

std::vector<PrintedDocument> PrintedDocuments() {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::vector<PrintedDocument> out;
  for (const PrintRecord& j : State().jobs) {
    out.push_back(j.info);
    if (j.info.file.empty()) out.back().pages = j.pages.size();
  }
  return out;
}

// The shared pointer keeps the surface alive even if the records are cleared afterwards. A
// document whose PDF was written has let its pages go and gives null.
std::shared_ptr<const Surface> PrintedPage(size_t document, size_t page) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  const auto& jobs = State().jobs;
  if (document >= jobs.size() || page >= jobs[document].pages.size()) return nullptr;
  return jobs[document].pages[page];
}

bool SavePrintedPagePng(size_t document, size_t page, const std::string& host_path) {
  std::shared_ptr<const Surface> s = PrintedPage(document, page);
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  return s && WritePng(*s, host_path);
}

void ClearPrintedDocuments() {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  State().jobs.clear();
}

// Works on a copy of the printer, so the mode affects this DC alone and later calls to
// ConfigurePrinters leave it unchanged. If several printers match the name, the last one wins.
// Takes no lock itself while reading the shared list.
std::shared_ptr<DeviceContext> NewPrinterDC(const std::string& device, const DEVMODEA* mode, bool info_only) {
  const PrinterDevice* found = nullptr;
  for (const PrinterDevice& p : State().printers)
    if (SameName(device, p.name.c_str())) found = &p;
  if (!found) return nullptr;
  PrinterDevice d = *found;
  bool landscape = false;
  if (mode) {
    // Only positive values are resolutions in dpi; the negative ones are the DMRES_ quality
    // levels, which leave the printer's own resolution in place.
    if ((mode->dmFields & DM_PRINTQUALITY) && mode->dmPrintQuality > 0) d.dpi = mode->dmPrintQuality;
    if ((mode->dmFields & DM_ORIENTATION) && mode->dmOrientation == DMORIENT_LANDSCAPE) landscape = true;
    if ((mode->dmFields & DM_PAPERSIZE) && mode->dmPaperSize == DMPAPER_A4) {
      d.paper_width_mm10 = 2100;
      d.paper_height_mm10 = 2970;
    }
    // Explicit sizes come after the paper size so that they override it, each on its own.
    if ((mode->dmFields & DM_PAPERWIDTH) && mode->dmPaperWidth > 0) d.paper_width_mm10 = mode->dmPaperWidth;
    if ((mode->dmFields & DM_PAPERLENGTH) && mode->dmPaperLength > 0) d.paper_height_mm10 = mode->dmPaperLength;
  }
  d.dpi = std::clamp(d.dpi, 1, 1200);
  // Swapped last, so landscape turns the final paper size, whichever field it came from.
  if (landscape) std::swap(d.paper_width_mm10, d.paper_height_mm10);
  DeviceInfo info;
  info.technology = DT_RASPRINTER;
  info.bits_per_pixel = IsSupportedDepth(d.bits_per_pixel) ? d.bits_per_pixel : 24;
  info.dpi_x = info.dpi_y = d.dpi;
  info.physical_width = Pixels(d.paper_width_mm10, d.dpi);
  info.physical_height = Pixels(d.paper_height_mm10, d.dpi);
  info.offset_x = info.offset_y = Pixels(d.margin_mm10, d.dpi);
  // US Letter at 150 dpi is 1275 pixels wide; with 38 pixels off each side, 1199 remain. The lower
  // bound of 1 keeps the surface from having no extent when the margins use up the paper.
  info.width = std::max(1, info.physical_width - 2 * info.offset_x);
  info.height = std::max(1, info.physical_height - 2 * info.offset_y);
  std::shared_ptr<DeviceContext> dc = NewDC(info_only ? DCType::kInfo : DCType::kPrinter, info);
  if (!dc) return nullptr;
  if (!info_only) {
    dc->printer = std::make_unique<PrinterSession>();
    dc->printer->device_name = d.name;
    dc->printer->pdf_folder = d.pdf_folder;
    dc->printer->lpr_queue = d.lpr_queue;
    dc->printer->sheet = PdfSheet{d.dpi, info.physical_width, info.physical_height, info.offset_x, info.offset_y};
  }
  return dc;
}

}  // namespace vell::gdi

using namespace vell::gdi;

// Returns the job number, whereas the session keeps the record's position. After two documents are
// printed and cleared, the next one has number 3 and position 1. Starting again also lifts an
// earlier abort.
int StartDocA(HDC hdc, const DOCINFOA* info) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindPrinterDC(hdc);
  if (!dc) return SP_ERROR;
  PrinterSession& p = *dc->printer;
  if (p.in_doc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  PrinterState& st = State();
  PrintRecord job;
  job.info.name = info && info->lpszDocName ? info->lpszDocName : "";
  job.info.device = p.device_name;
  job.info.job = st.next_job++;
  st.jobs.push_back(std::move(job));
  p.job = static_cast<int>(st.jobs.size());
  p.in_doc = true;
  p.in_page = false;
  p.aborted = false;
  return st.jobs.back().info.job;
}

int StartPage(HDC hdc) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindPrinterDC(hdc);
  if (!dc) return SP_ERROR;
  PrinterSession& p = *dc->printer;
  if (!p.in_doc || p.in_page || p.aborted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // Created before the session is touched, so running out of memory leaves the document open and
  // StartPage can be tried again.
  std::shared_ptr<Surface> page = Surface::Create(dc->device.width, dc->device.height, dc->device.bits_per_pixel);
  if (!page) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return SP_OUTOFMEMORY;
  }
  page->Fill(page->FromRgb(0xFFFFFF));
  p.page = std::move(page);
  p.in_page = true;
  InvalidateClip(*dc);
  return 1;
}

// The page is kept before the abort procedure is asked, so a document stopped here still contains
// it.
int EndPage(HDC hdc) {
  ABORTPROC proc;
  {
    std::lock_guard<std::recursive_mutex> lock(GdiMutex());
    std::shared_ptr<DeviceContext> dc = FindPrinterDC(hdc);
    if (!dc) return SP_ERROR;
    PrinterSession& p = *dc->printer;
    if (!p.in_page) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return SP_ERROR;
    }
    KeepPage(*dc);
    InvalidateClip(*dc);
    proc = p.abort_proc;
  }
  // The abort procedure pumps messages: it runs without the lock.
  if (proc && !proc(hdc, 0)) {
    std::lock_guard<std::recursive_mutex> lock(GdiMutex());
    // Looked up anew because the procedure may have deleted the DC in the meantime. Closing the
    // document makes later StartPage and EndDoc calls fail until StartDocA is called again.
    std::shared_ptr<DeviceContext> dc = FindPrinterDC(hdc);
    if (dc) {
      dc->printer->aborted = true;
      dc->printer->in_doc = false;
      if (PrintRecord* job = JobOf(*dc)) job->info.aborted = true;
    }
    return SP_APPABORT;
  }
  return 1;
}

int EndDoc(HDC hdc) {
  std::string queue, spooled, title;
  int job_index = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(GdiMutex());
    std::shared_ptr<DeviceContext> dc = FindPrinterDC(hdc);
    if (!dc) return SP_ERROR;
    PrinterSession& p = *dc->printer;
    if (!p.in_doc) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return SP_ERROR;
    }
    // A page still open is kept as if EndPage had been called, but without asking the abort
    // procedure.
    if (p.in_page) KeepPage(*dc);
    if (PrintRecord* job = JobOf(*dc)) {
      job->info.finished = true;
      // A queue takes precedence over a PDF folder when both are set.
      if (!p.lpr_queue.empty()) {
        std::error_code ec;
        std::string folder = (std::filesystem::temp_directory_path(ec) / "velloridge-print-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so folder holds the real name afterwards.
        if (!ec && ::mkdtemp(folder.data()) != nullptr) {
          spooled = WriteJobPdf(job, p, folder);
          if (spooled.empty()) ::rmdir(folder.c_str());
        }
        if (spooled.empty()) job->info.write_failed = true;
        queue = p.lpr_queue;
        title = job->info.name;
        job_index = p.job;
      } else if (!p.pdf_folder.empty()) {
        job->info.file = WriteJobPdf(job, p, p.pdf_folder);
      }
    }
    p.in_doc = false;
    InvalidateClip(*dc);
  }
  // Success is returned even when spooling failed; the caller learns of it through write_failed.
  if (spooled.empty()) return 1;
  // The queue takes the file: lpr runs without the lock, an argument vector and no shell.
  std::string said;
  const int status = vell::platform::RunForOutput({"lpr", "-P", queue, "-T", title, spooled}, &said, 4096);
  // Removed whatever status lpr returned. The folder goes second because rmdir only removes an
  // empty one.
  std::remove(spooled.c_str());
  ::rmdir(std::filesystem::path(spooled).parent_path().c_str());
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  auto& jobs = State().jobs;
  // The records may have been cleared while lpr ran, so the position is checked again.
  if (job_index > 0 && static_cast<size_t>(job_index) <= jobs.size()) {
    PrintedDocument& info = jobs[static_cast<size_t>(job_index) - 1].info;
    if (status == 0) info.queue = queue;
    else info.write_failed = true;
  }
  return 1;
}

// Drops only the open page; pages already ended stay with the record. Clearing in_doc is enough to
// make StartPage refuse further pages.
int AbortDoc(HDC hdc) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindPrinterDC(hdc);
  if (!dc) return SP_ERROR;
  PrinterSession& p = *dc->printer;
  if (PrintRecord* job = JobOf(*dc)) job->info.aborted = true;
  p.page.reset();
  p.page_text.clear();
  p.in_page = false;
  p.in_doc = false;
  InvalidateClip(*dc);
  return 1;
}

// The procedure is called from EndPage after each page, and a null one turns the check off.
int SetAbortProc(HDC hdc, ABORTPROC proc) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindPrinterDC(hdc);
  if (!dc) return SP_ERROR;
  dc->printer->abort_proc = proc;
  return 1;
}
