/*
 * Carries drops from the host desktop to drop targets inside the program. Drops are queued under a
 * mutex, and a message posted to the active window signals that some wait. DeliverFileDrops then
 * empties the queue, asks the installed finder for the target under each point, turns host paths
 * into Windows paths and runs DragEnter and Drop with a data object. The URI list parsers turn
 * text into host paths or web addresses, and MakeDropFiles and ParseDropFiles write and read the
 * CF_HDROP block.
 */
#include "platform/user/filedrop.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/drives.h"
#include "platform/paths.h"

#include "platform/win32/ole.h"
#include "platform/win32/user.h"

namespace vell::user {

namespace {

constexpr size_t kHeader = 20;  // pFiles, pt.x, pt.y, fNC, fWide
// The registered format a dropped web address comes in (the address and a zero byte).
constexpr char kAddressFormat[] = "UniformResourceLocator";

// One drop waiting for delivery. The queue functions fill either paths or address and leave the
// other empty; paths are still host paths here.
struct PendingDrop {
  POINT screen;
  std::vector<std::string> paths;
  std::string address;  // a web address, when no file came
};

// A function-local static is built on first use, so the mutex is ready even if a drop is queued
// during static initialization. Pending() follows the same pattern and is touched only with this
// mutex held.
std::mutex& DropMutex() {
  static std::mutex mu;
  return mu;
}

std::vector<PendingDrop>& Pending() {
  static std::vector<PendingDrop> drops;
  return drops;
}

// Writes in the machine's own byte order and does not grow the vector: at + 4 must lie within its
// size.
void Put32(std::vector<uint8_t>* out, size_t at, uint32_t v) { std::memcpy(out->data() + at, &v, 4); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The files offered as CF_HDROP, for the drop target.
class FileDropData : public IDataObject {
 public:
  FileDropData(UINT format, std::vector<uint8_t> block) : format_(format), block_(std::move(block)) {}
  HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override {
    if (medium == nullptr || QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = GlobalAllocBytes(block_.data(), block_.size());
    return medium->hGlobal != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // GetData relies on this same test, so an object offers exactly the one format it was built
  // with.
  HRESULT QueryGetData(const FORMATETC* format) override {
    return format != nullptr && format->cfFormat == format_ ? S_OK : DV_E_FORMATETC;
  }

 private:
  UINT format_;
  std::vector<uint8_t> block_;
};

// Atomic, so the finder may be installed on one thread while another looks it up. Null means no
// foreign drops are taken.
std::atomic<ForeignDropFinder> gFinder{nullptr};

// The folder of the data folder (C:) that takes copies of dropped files lying outside the
// program's drives.
constexpr char kDroppedFolder[] = "Dropped";

}  // namespace

void SetForeignDropFinder(ForeignDropFinder finder) { gFinder = finder; }
bool ForeignDropsTaken() { return gFinder.load() != nullptr; }

HWND DropTargetAt(POINT screen, IDropTarget** target) {
  *target = nullptr;
  // Read once, so the null test and the call use the same pointer even if the finder is replaced
  // in between.
  const ForeignDropFinder finder = gFinder;
  return finder != nullptr ? finder(screen, target) : nullptr;
}

// A file on one of the program's drives keeps its place; another is first copied to the C: drive.
// Returns an empty string for a folder, a missing file or a failed copy, and the caller then
// leaves that file out.
std::string WindowsPathForDrop(const std::string& host_path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(host_path, ec)) return {};
  std::string windows = vell::platform::WindowsPathFromHost(host_path);
  if (!windows.empty()) return windows;
  const std::string root = vell::platform::DriveHostRoot('C');
  if (root.empty()) return {};
  const std::filesystem::path folder = std::filesystem::path(root) / kDroppedFolder;
  std::filesystem::create_directories(folder, ec);
  std::string name = std::filesystem::path(host_path).filename().string();
  if (!vell::platform::IsPlainFileName(name)) name = "Dropped file";
  const std::filesystem::path stem = std::filesystem::path(name).stem(), ext = std::filesystem::path(name).extension();
  // An existing copy is never overwritten: with a.txt taken, the next tries are "a (2).txt" and "a
  // (3).txt". After 999 taken names the file is given up.
  for (int n = 1; n < 1000; ++n) {
    const std::filesystem::path target =
        folder / (n == 1 ? name : stem.string() + " (" + std::to_string(n) + ")" + ext.string());
    if (std::filesystem::exists(target, ec)) continue;
    if (!std::filesystem::copy_file(host_path, target, ec)) return {};
    return vell::platform::WindowsPathFromHost(target.string());
  }
  return {};
}

// Names are single-byte, since fWide stays 0. Each ends in a zero byte and one more zero closes
// the list, so an empty list gives 21 bytes.
std::vector<uint8_t> MakeDropFiles(const std::vector<std::string>& paths, POINT point) {
  std::vector<uint8_t> out(kHeader, 0);
  Put32(&out, 0, static_cast<uint32_t>(kHeader));
  Put32(&out, 4, static_cast<uint32_t>(point.x));
  Put32(&out, 8, static_cast<uint32_t>(point.y));
  for (const std::string& p : paths) {
    // An empty name or one with a zero byte inside would end the list early and hide the names
    // after it.
    if (p.empty() || p.find('\0') != std::string::npos) continue;
    out.insert(out.end(), p.begin(), p.end());
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

std::vector<std::string> ParseDropFiles(const uint8_t* bytes, size_t size) {
  std::vector<std::string> names;
  if (bytes == nullptr || size < kHeader) return names;
  uint32_t offset = 0, wide = 0;
  std::memcpy(&offset, bytes, 4);
  std::memcpy(&wide, bytes + 16, 4);
  // Wide-character blocks are refused, as are name lists that start inside the header or past the
  // end.
  if (wide != 0 || offset < kHeader || offset >= size) return names;
  size_t at = offset;
  // With offset 20 and the single name C:\a.txt, n is 8 and at moves to 29, where the closing zero
  // stops the loop.
  while (at < size && bytes[at] != 0) {
    const void* end = std::memchr(bytes + at, 0, size - at);
    if (end == nullptr) return {};  // a name without its end
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(end) - (bytes + at));
    names.emplace_back(reinterpret_cast<const char*>(bytes + at), n);
    at += n + 1;
  }
  // Reaching size means the closing zero is absent, so the whole block is rejected, names already
  // read included.
  return at < size ? names : std::vector<std::string>{};
}

std::vector<std::string> WebAddressesFromUriList(const std::string& list) {
  std::vector<std::string> addresses;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find_first_of("\r\n", at);
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(at, end - at);
    // A CR LF pair yields an extra empty line, which matches no scheme and drops out.
    at = end + 1;
    for (const char* scheme : {"http://", "https://", "ftp://"}) {
      const size_t n = std::strlen(scheme);
      // The scheme must be lower case with something after it. The explicit length 3 keeps the
      // zero byte in the set of refused characters; without it the literal would end at the tab.
      if (line.size() > n && line.compare(0, n, scheme) == 0 &&
          line.find_first_of(std::string(" \t\0", 3)) == std::string::npos) {
        addresses.push_back(line);
        break;
      }
    }
  }
  return addresses;
}

std::vector<std::string> PathsFromUriList(const std::string& list) {
  std::vector<std::string> paths;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find_first_of("\r\n", at);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#' || line.compare(0, 7, "file://") != 0) continue;
    std::string rest = line.substr(7);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) continue;
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;
    std::string path;
    bool ok = true;
    for (size_t i = slash; i < rest.size(); ++i) {
      if (rest[i] != '%') {
        path.push_back(rest[i]);
        continue;
      }
      // Both digits must lie within the line. For %20, hi is 2 and lo is 0, giving byte 32, a
      // space. A broken escape or %00 discards the whole line, not just the character.
      const int hi = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
      const int lo = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
        ok = false;
        break;
      }
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
    if (ok && !path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

unsigned FileDropMessage() {
  // Registered once; later calls return the same number, so senders and message loops can compare
  // against it.
  static const unsigned message = RegisterWindowMessageA("VelloridgeFileDrop");
  return message;
}

namespace {
void Queue(PendingDrop drop) {
  {
    std::lock_guard<std::mutex> lock(DropMutex());
    Pending().push_back(std::move(drop));
  }
  // Posted after the lock is released. The message carries no data, only the news that drops wait;
  // with no active window the drop stays queued until the next DeliverFileDrops call.
  if (HWND active = GetActiveWindow()) (void)PostMessageA(active, FileDropMessage(), 0, 0);
}
}  // namespace

void QueueFileDrop(POINT screen, std::vector<std::string> paths) {
  if (!paths.empty()) Queue(PendingDrop{screen, std::move(paths), {}});
}

void QueueAddressDrop(POINT screen, std::string address) {
  if (!address.empty()) Queue(PendingDrop{screen, {}, std::move(address)});
}

// Returns how many drops reached a target's Drop call, whatever that call returned. A drop with no
// target, no usable content or a refusal is discarded, not queued again.
int DeliverFileDrops() {
  std::vector<PendingDrop> drops;
  {
    std::lock_guard<std::mutex> lock(DropMutex());
    // Taking the whole queue at once lets the targets run without the lock, so a target may itself
    // queue a drop; that one waits for the next call.
    drops.swap(Pending());
  }
  int delivered = 0;
  for (const PendingDrop& d : drops) {
    IDropTarget* target = nullptr;
    if (DropTargetAt(d.screen, &target) == nullptr || target == nullptr) continue;
    std::vector<std::string> files;
    for (const std::string& host : d.paths) {
      std::string windows = WindowsPathForDrop(host);
      if (!windows.empty()) files.push_back(std::move(windows));
    }
    if (files.empty() && d.address.empty()) continue;
    std::vector<uint8_t> address(d.address.begin(), d.address.end());
    address.push_back(0);
    // Files win over an address. The address is used only when no path could be converted.
    FileDropData data = files.empty() ? FileDropData(RegisterClipboardFormatA(kAddressFormat), std::move(address))
                                      : FileDropData(CF_HDROP, MakeDropFiles(files, d.screen));
    const POINTL at{d.screen.x, d.screen.y};
    DWORD effect = DROPEFFECT_COPY;
    (void)target->DragEnter(&data, 0, at, &effect);
    // DragEnter overwrites effect with the target's answer. Without the copy bit the target has
    // refused, and DragLeave closes the drag it was told about.
    if ((effect & DROPEFFECT_COPY) == 0) {
      (void)target->DragLeave();
      continue;
    }
    // Set again because DragEnter changed it; Drop must see the effects on offer, not the earlier
    // answer.
    effect = DROPEFFECT_COPY;
    (void)target->Drop(&data, 0, at, &effect);
    ++delivered;
  }
  return delivered;
}

}  // namespace vell::user
