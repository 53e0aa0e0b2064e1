#include "client/desk/clienthooks.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/qvpurl.h"
#include "client/desk/clientapp.h"
#include "client/desk/settingsdoc.h"
#include "client/graphics/clipboard.h"
#include "client/graphics/drawhooks.h"
#include "client/graphics/soundplayer.h"
#include "client/listwin/streamdoc.h"
#include "client/objects/box.h"
#include "client/objects/drawport.h"
#include "client/objects/printjob.h"
#include "client/objects/win.h"
#include "client/text/docimage.h"
#include "client/windows/contentview.h"
#include "platform/gdi/printer.h"
#include "platform/user/print_dialog.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klobject.h"

namespace {

constexpr KLOSType kTypeBitmapFile = 0x424D5020;  // 'BMP '
constexpr KLOSType kTypePicture = 0x50494354;     // 'PICT'

std::unique_ptr<CClipboard> gProgramClipboard;

// Images erase with the drawing port's background when they draw into the port itself.
void EraseForImage(HDC dc, const RECT& rect) {
  if (dc != nullptr && dc == PortGetDC()) {
    PortEraseRect(&rect);
    return;
  }
  FillRect(dc, &rect, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1)));
}

// Pictures draw with the program's palette into the current port, and as for a printer while
// it prints. The port keeps a stack of its own, so offscreen drawing does not switch it.
const ImageDrawHooks kImageDrawHooks = {&PortPalette, &PortGetDC, &PortIsPrinting, nullptr, &EraseForImage};

bool FileExists(CKLFile* file) { return file != nullptr && file->Exists(); }

// Printing writes PDF files: into VELLORIDGE_PRINT_FOLDER when set, else the user's
// Documents folder when there is one, else the home folder.
std::string PrintFolder() {
  std::error_code ec;
  if (const char* folder = std::getenv("VELLORIDGE_PRINT_FOLDER"); folder != nullptr && folder[0] == '/') return folder;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return "/tmp";
  const std::string documents = std::string(home) + "/Documents";
  return std::filesystem::is_directory(documents, ec) ? documents : std::string(home);
}

constexpr char kPdfPrinter[] = "PDF File";

// The printers offered: "PDF File", then the system's print queues; the one chosen last (kept
// for the run) comes first, so printing without the dialog uses it.
std::string gChosenPrinter = kPdfPrinter;

vell::gdi::PrinterDevice PdfPrinter() {
  vell::gdi::PrinterDevice pdf;
  pdf.name = kPdfPrinter;
  pdf.dpi = 300;
  pdf.pdf_folder = PrintFolder();
  return pdf;
}

std::vector<vell::gdi::PrinterDevice> OfferedPrinters() {
  std::vector<vell::gdi::PrinterDevice> printers{PdfPrinter()};
  for (const std::string& queue : vell::gdi::SystemPrintQueues()) {
    if (queue == kPdfPrinter) continue;
    vell::gdi::PrinterDevice device;
    device.name = queue;
    device.dpi = 300;
    device.lpr_queue = queue;
    printers.push_back(device);
  }
  return printers;
}

void ConfigureChosenFirst(std::vector<vell::gdi::PrinterDevice> printers) {
  const auto chosen = std::find_if(printers.begin(), printers.end(),
                                   [](const vell::gdi::PrinterDevice& p) { return p.name == gChosenPrinter; });
  if (chosen != printers.end()) std::rotate(printers.begin(), chosen, chosen + 1);
  vell::gdi::ConfigurePrinters(printers);
}

// The print dialog: the printers as the system has them now, the pages and the copies.
int32_t AskPrinter(CWin* window, int32_t pageCount, PrintChoice* choice) {
  const std::vector<vell::gdi::PrinterDevice> printers = OfferedPrinters();
  vell::user::PrintDialogRequest request;
  for (const vell::gdi::PrinterDevice& p : printers) {
    if (p.name == gChosenPrinter) request.printer = static_cast<int>(request.printers.size());
    request.printers.push_back(p.name);
  }
  request.max_page = pageCount;
  request.to = pageCount;
  if (!vell::user::ShowPrintDialog(window != nullptr ? window->hwnd : nullptr, &request)) return 0;
  gChosenPrinter = request.printers[static_cast<size_t>(request.printer)];
  ConfigureChosenFirst(printers);
  choice->printer = gChosenPrinter;
  choice->allPages = request.all ? 1 : 0;
  choice->firstPage = request.from;
  choice->lastPage = request.to;
  choice->copies = request.copies;
  return 1;
}

// "Printed by:" names the user logged in on the current session: the name the server's
// preferences give, else the user id.
std::string PrintingUser() {
  CAppSession* session = CurrentAppSession();
  if (session == nullptr) session = InstalledMenuSession();
  if (session == nullptr) return {};
  const unsigned char* name = session->userName[0] != 0 ? session->userName : session->UserId();
  return name != nullptr ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : std::string();
}

}  // namespace

int32_t ViewDocImage(CDocImage* image) {
  if (image == nullptr) return -1;
  // The viewer reads bitmap files and pictures: a decoded image gives its bitmap as a file.
  const std::vector<uint8_t> bytes = image->FileBytes();
  if (bytes.empty()) return -1;
  const KLOSType type = bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M' ? kTypeBitmapFile : kTypePicture;
  unsigned char title[256] = {};
  const std::string& name = image->FileName();
  title[0] = static_cast<unsigned char>(std::min<size_t>(name.size(), 255));
  std::memcpy(title + 1, name.data(), title[0]);
  return OpenContentWindow(bytes.data(), static_cast<uint32_t>(bytes.size()), type, title);
}

std::string SessionSettingsName(CAppSession* session) {
  CClientApp* app = GetClientApp();
  if (app == nullptr || session == nullptr) return {};
  for (const CClientApp::SessionDocument& entry : app->sessionDocuments) {
    if (entry.session != session || entry.document == nullptr) continue;
    char path[1024] = {};
    entry.document->GetPath(path, sizeof path);
    std::string name = path;
    const size_t slash = name.find_last_of("\\/:");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.empty()) return {};
    std::unique_ptr<CKLFile, KLObjectDeleter> file(KLNewFile());
    if (file == nullptr) return {};
    // The name alone serves when the "Settings" folder holds the document; else its own path.
    if (SetToSettingsFolder(file.get()) == kNoErr && file->SetName(name.c_str(), 0) == kNoErr && FileExists(file.get()))
      return name;
    if (file->SetPathC(path) == kNoErr && FileExists(file.get())) return name;
    return {};
  }
  return {};
}

void PumpSessionsWhileTracking() {
  for (CSession* s = FirstSession(); s != nullptr; s = s->NextSession())
    if (s->GetLink() != nullptr) (void)PollQVP(s);
}

void InstallClientHooks() {
  if (gProgramClipboard == nullptr) gProgramClipboard = std::make_unique<CClipboard>();
  SetImageViewer(&ViewDocImage);
  SetSessionSettingsNameHook(&SessionSettingsName);
  SetBoxTrackIdleProc(&PumpSessionsWhileTracking);
  SetImageDrawHooks(&kImageDrawHooks);
  SetSoundPlayer(&BeepOrPlaySound);
  SetSoundDataPlayer(&PlaySoundBytes);
  // The system's queues are asked for when the print dialog opens.
  vell::gdi::ConfigurePrinters({PdfPrinter()});
  SetPrintDialogProc(&AskPrinter);
  SetPrintBannerNameHook(&PrintingUser);
}

void RemoveClientHooks() {
  SetPrintBannerNameHook(nullptr);
  SetPrintDialogProc(nullptr);
  SetSoundDataPlayer(nullptr);
  SetSoundPlayer(nullptr);
  PlaySoundBytes(nullptr, 0);
  SetImageDrawHooks(nullptr);
  SetBoxTrackIdleProc(nullptr);
  SetSessionSettingsNameHook(nullptr);
  SetImageViewer(nullptr);
  (void)FlushClipboard();
  gProgramClipboard.reset();
}
