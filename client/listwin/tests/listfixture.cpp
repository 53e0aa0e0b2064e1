/*
 * These helpers let the list tests run against plain data in memory instead of a server. A table
 * source answers cell requests from its rows, a recorder turns each outgoing call into an entry a
 * test can compare, and record builders produce the bytes fed in the other direction. The window
 * part goes from setup through a top-level window to a PNG, with pane coordinates turned into
 * screen points on the way. SetUpLists has to run before a list window is created; PaneWindow
 * calls it itself, other tests call it first.
 */
#include "client/listwin/tests/listfixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/graphics/pictwriter.h"
#include "client/listwin/listwinclasses.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/hwndtable.h"
#include "runtime/klres.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"
#include "testing/x11_view.h"

namespace listtest {

// A row out of range is refused before the counter moves, while a refused column has already been
// counted.
KLErr TableSource::GetCellData(int32_t row, int32_t column, CellValue* cell) {
  if (row < 0 || row >= GetRowCount()) return KLErr(7123);
  ++cellsAsked;
  const Row& r = rows_[static_cast<size_t>(row)];
  // The length is the caller's room on entry and the bytes copied on return: 300 characters into
  // room for 255 give 255. No terminator is written, and a null buffer still gets a length.
  auto text = [cell](const std::string& s) {
    const int32_t n = std::min<int32_t>(static_cast<int32_t>(s.size()), cell->length);
    if (cell->text != nullptr) std::memcpy(cell->text, s.data(), static_cast<size_t>(n));
    cell->length = n;
    cell->kind = kCellText;
  };
  switch (column) {
    case 0: text(r.key); return kNoErr;
    case 1: text(r.name); return kNoErr;
    case 2:
      // The kind is a request here: a caller asking for text gets the digits, anyone else the
      // number itself.
      if (cell->kind == kCellText) {
        text(std::to_string(r.number));
      } else {
        cell->kind = kCellNumber;
        cell->value = static_cast<uint32_t>(r.number);
      }
      return kNoErr;
    case 3:
      cell->kind = kCellDate;
      cell->value = r.date;
      return kNoErr;
    default:
      return KLErr(7123);
  }
}

TableSource* MakeKeyedSource(const std::vector<std::string>& keys) {
  std::vector<TableSource::Row> rows;
  // Keys {"a", "b"} give rows {"a", "n0", 0, 0} and {"b", "n1", 1, 0}, so name and number tell
  // where a row stood before sorting.
  for (size_t i = 0; i < keys.size(); ++i) rows.push_back({keys[i], "n" + std::to_string(i), static_cast<int32_t>(i), 0});
  return new TableSource(std::move(rows));
}

KLErr HookRecorder::CreateListWindow(int32_t, const unsigned char* title) {
  // The title is a Pascal string: its first byte is the length and the text follows.
  titles.emplace_back(reinterpret_cast<const char*>(title + 1), title[0]);
  return kNoErr;
}

KLErr HookRecorder::SendRequest(int32_t code, const uint8_t* record, size_t length) {
  requests.push_back({code, std::vector<uint8_t>(record, record + length)});
  return kNoErr;
}

KLErr HookRecorder::OpenAddress(const char* text) {
  addresses.push_back(text);
  return kNoErr;
}

KLErr HookRecorder::OpenUserDocument(const unsigned char* name, int32_t index, int32_t view) {
  opened.push_back(std::string(reinterpret_cast<const char*>(name + 1), name[0]) + "/" + std::to_string(index) + "/" +
                   std::to_string(view));
  return kNoErr;
}

std::vector<uint8_t> ObjectDataRecord(uint16_t kind, uint16_t index, const std::vector<uint8_t>& body) {
  // The header is big-endian and eight bytes long: kind 0x0102 with index 3 gives 0 9 1 2 0 3 0 0,
  // and the body starts at offset 8.
  std::vector<uint8_t> r = {0, 9, uint8_t(kind >> 8), uint8_t(kind), uint8_t(index >> 8), uint8_t(index), 0, 0};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

// The body must already be large enough, as nothing here grows it. Text "abc" with length 10 and
// room 2 writes the byte 10, then "ab".
void PutString(std::vector<uint8_t>* body, int32_t at, const std::string& text, int length, size_t room) {
  (*body)[static_cast<size_t>(at)] = static_cast<uint8_t>(length < 0 ? text.size() : static_cast<size_t>(length));
  std::memcpy(body->data() + at + 1, text.data(), std::min(text.size(), room));
}

std::string CellText(CListDataSource* source, int32_t row, int32_t column) {
  char text[256] = {};
  CellValue cell{kCellText, 255, 0, text};
  if (source->GetCellData(row, column, &cell) != kNoErr) return "?";
  return std::string(text, static_cast<size_t>(cell.length));
}

int32_t CellNumber(CListDataSource* source, int32_t row, int32_t column) {
  // With no buffer and no room, a TableSource text cell succeeds and yields 0, not -1.
  CellValue cell{kCellAny, 0, 0, nullptr};
  if (source->GetCellData(row, column, &cell) != kNoErr) return -1;
  return static_cast<int32_t>(cell.value);
}

// For an item at (100, 50) the icon spans x 100 to 132 and the name 81 to 151, both centred on
// 116. The whole item also covers the two-pixel gap between them.
bool IconList::GetCellRect(int32_t dsRow, int32_t column, RECT* rect) {
  if (dsRow < 0 || dsRow >= static_cast<int32_t>(positions.size())) return false;
  const POINT p = positions[static_cast<size_t>(dsRow)];
  switch (column) {
    case kCellPosition: *rect = RECT{p.x, p.y, p.x + 32, p.y + 32}; return true;
    case 1: *rect = RECT{p.x - 19, p.y + 34, p.x + 51, p.y + 48}; return true;
    case kCellWholeItem: *rect = RECT{p.x - 19, p.y, p.x + 51, p.y + 48}; return true;
    default: return false;
  }
}

bool IconList::MoveItem(int32_t dsRow, int32_t h, int32_t v) {
  if (dsRow < 0 || dsRow >= static_cast<int32_t>(positions.size())) return false;
  positions[static_cast<size_t>(dsRow)] = POINT{h, v};
  return true;
}

void SetUpLists() {
  KLInitResourceChain(GetModuleHandleA(nullptr));
  InitHwndTable();
  (void)RegisterWindowClasses(nullptr);
  PortApplySettings(PortSettings{}, 96, 96);
  PortInitFontTable("Arial", "Arial");
  PortSet3DLook(1);
  RegisterListWindowClasses();
}

PaneWindow::PaneWindow(int32_t width, int32_t height) {
  SetUpLists();
  window_ = new CWind;
  RECT outer{40, 60, 40 + width, 60 + height};
  // A failed Create leaves window_ set but not shown, and the destructor still disposes of it.
  if (window_->Create(kFrameCaption | kFrameBorder | kFrameSysMenu | kFrameOnDesktop, &outer, nullptr, 1200, 0) != 0) {
    return;
  }
  ShowWindow(window_->hwnd, SW_SHOW);
}

PaneWindow::~PaneWindow() {
  if (window_ != nullptr) CPropertyRoot::Dispose(window_);
  // gTarget is global, so it is cleared to keep a later test from starting with this window's
  // target.
  gTarget = nullptr;
}

RECT PaneWindow::ClientRect() const {
  RECT r{};
  if (window_ != nullptr) GetClientRect(window_->hwnd, &r);
  return r;
}

POINT PaneWindow::PanePoint(const CWin* pane, int32_t x, int32_t y) {
  // Subtracting the view's origin undoes scrolling: y 250 in a view scrolled to 200 lies 50 below
  // the pane's top.
  return vell::testing::ClientPoint(pane->hwnd, x - pane->viewRect.left, y - pane->viewRect.top);
}

std::string PaneWindow::SavePng(const CWin* pane, const std::string& name) {
  const char* base = std::getenv("VELL_TEST_TMP");
  std::string folder = std::string(base != nullptr ? base : "/tmp") + "/lists-png";
  ::mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/" + name + ".png";
  return vell::testing::SaveWindowPng(pane->hwnd, path, true) ? path : std::string();
}

::testing::AssertionResult PaneWindow::ShownInX11(const CWin* window, const std::string& name) {
  // The drawing comes first because its path also supplies the folder for the X11 picture.
  const std::string path = SavePng(window, name);
  if (path.empty()) return ::testing::AssertionFailure() << "cannot draw " << name;
  vell::testing::X11View x11;
  if (!x11.running()) return ::testing::AssertionSuccess() << "no X display";
  return x11.Shows(window->hwnd, path.substr(0, path.rfind('/') + 1) + "x11-" + name + ".png");
}

// A picture holding a 256-colour bitmap of diagonal stripes.
std::vector<uint8_t> StripedPicture(int width, int height) {
  // An 8-bit bitmap needs its colour table directly behind the header, which this struct provides;
  // unused colours stay zero.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  // A negative height makes the rows run top down, so row y starts at y * stride.
  info.header.biHeight = -height;
  info.header.biPlanes = 1;
  info.header.biBitCount = 8;
  info.colours[0] = RGBQUAD{200, 120, 40, 0};
  info.colours[1] = RGBQUAD{60, 200, 250, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return {};
  // Bitmap rows are padded to four bytes: a width of 30 takes 32.
  const int stride = (width + 3) / 4 * 4;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) static_cast<uint8_t*>(bits)[y * stride + x] = ((x + y) / 12) % 2;
  }
  KLHandle picture = HBITMAPToPict(bitmap, nullptr);
  DeleteObject(bitmap);
  std::vector<uint8_t> out;
  {
    KLHandleLock lock(picture);
    if (lock) out.assign(lock.bytes(), lock.bytes() + lock.size());
  }
  // The lock's scope has ended by now, so the handle is released unlocked, after its bytes were
  // copied.
  KLDispose(&picture);
  return out;
}

}  // namespace listtest
