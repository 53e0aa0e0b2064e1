// A client extension for the tests: it shows test images (data beginning with "TESTIMG") and
// rates PNG data as the built-in viewer does, draws a rectangle of the image's colour through
// the host's drawing layer, counts its idle calls, and asks the host to end its instance from
// inside a data call when the image says so. With VELL_TEST_PLUGIN_CHAT set to a number it
// is a chat extension of that type instead; VELL_TEST_PLUGIN_VERSION sets the version it
// answers; VELL_TEST_PLUGIN_OWN_WINDOW makes it a viewer with a window of its own.
//
// A test image: "TESTIMG", a mode byte ('N' plain, 'K' end the instance from the data call,
// 'E' refuse the data at its end), the height and width (big-endian 16 bits each) and the
// colour (red, green, blue).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/cxabi/cxparamblock.h"
#include "platform/win32/gdi.h"

namespace {

const uint8_t kPattern[] = {'T', 'E', 'S', 'T', 'I', 'M', 'G', '?'};
const uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const unsigned char kName[] = "\x0BTest Viewer";
const unsigned char kChatName[] = "\x09Test Chat";

struct Image {
  std::vector<uint8_t> data;
  bool complete = false;
};

int gIdles = 0;
int gDraws = 0;
int gInstances = 0;
int gLastMode = 0;
int gLastPrinting = -1;  // the print flag of the last draw
std::vector<std::string> gChatLines;

bool IsTestImage(const uint8_t* d, size_t n) { return n >= 15 && std::memcmp(d, kPattern, 7) == 0; }

int ChatType() {
  const char* v = std::getenv("VELL_TEST_PLUGIN_CHAT");
  return v != nullptr ? std::atoi(v) : 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int VellTestPluginIdles() { return gIdles; }
extern "C" __attribute__((visibility("default"))) int VellTestPluginDraws() { return gDraws; }
// The live instances and the mode the last one was made in.
extern "C" __attribute__((visibility("default"))) int VellTestPluginInstances() { return gInstances; }
extern "C" __attribute__((visibility("default"))) int VellTestPluginLastMode() { return gLastMode; }
extern "C" __attribute__((visibility("default"))) int VellTestPluginLastPrinting() { return gLastPrinting; }
extern "C" __attribute__((visibility("default"))) int VellTestPluginChatLines() {
  return static_cast<int>(gChatLines.size());
}

extern "C" __attribute__((visibility("default"))) void CXEntry(tCXParamBlock* b) {
  b->result = kCXOk;
  auto* image = static_cast<Image*>(b->instanceRef);
  switch (b->selector) {
    case kCXOpenComponent: {
      CXOpenData& o = b->data.open;
      const char* version = std::getenv("VELL_TEST_PLUGIN_VERSION");
      o.version = static_cast<uint16_t>(version != nullptr ? std::atoi(version) : kCXInterfaceVersion);
      const int chat = ChatType();
      o.mode = chat != 0 ? kCXModeNewItem : std::getenv("VELL_TEST_PLUGIN_OWN_WINDOW") != nullptr ? kCXModeOwnWindow : kCXModeRenders;
      o.typeId = static_cast<uint16_t>(chat);
      o.signature = chat != 0 ? nullptr : kPattern;
      o.signatureLength = chat != 0 ? 0 : sizeof kPattern;
      o.ratingLength = 16;
      o.dataType = 0x54535469;  // 'TSTi'
      o.displayName = chat != 0 ? kChatName : kName;
      o.capabilities = kCXCapIdle | kCXCapClicks | kCXCapCommand5;
      b->componentRef = reinterpret_cast<void*>(0x5E5E);
      return;
    }
    case kCXCloseComponent:
      return;
    case kCXNewInstance:
      b->instanceRef = new Image;
      ++gInstances;
      gLastMode = b->data.newInstance.mode;
      return;
    case kCXDisposeInstance:
      if (image != nullptr) --gInstances;
      delete image;
      b->instanceRef = nullptr;
      return;
    case kCXRateData: {
      const CXRateData& r = b->data.rate;
      const bool png = r.byteCount >= sizeof kPng && std::memcmp(r.data, kPng, sizeof kPng) == 0;
      b->data.rate.score = IsTestImage(r.data, r.byteCount) || png ? 51 : 0;
      return;
    }
    case kCXData: {
      if (image == nullptr) {
        b->result = kCXNotAllInterpreted;
        return;
      }
      const CXDataData& d = b->data.data;
      if (d.subCode == kCXDataChatEvent || d.subCode == kCXDataChatName) {
        gChatLines.emplace_back(d.subCode == kCXDataChatName ? "name" : "event");
        return;
      }
      if (d.subCode == kCXDataChunk && d.bytes != nullptr) {
        const auto* p = static_cast<const uint8_t*>(d.bytes);
        image->data.insert(image->data.end(), p, p + d.byteCount);
        if (IsTestImage(image->data.data(), image->data.size()) && image->data[7] == 'K') {
          auto kill = reinterpret_cast<CXKillInstanceProc>(reinterpret_cast<void*>(b->hostFunctions[kCXEntryKillInstance]));
          (void)kill(b);
          b->result = kCXOk;
        }
        return;
      }
      if (d.subCode == kCXDataEnd) {
        if (!IsTestImage(image->data.data(), image->data.size())) {
          b->result = image->data.size() >= sizeof kPng ? kCXOk : kCXMoreDataExpected;
          image->complete = b->result == kCXOk;
          return;
        }
        if (image->data[7] == 'E') {
          b->result = kCXOutOfOrder;
          return;
        }
        image->complete = true;
      }
      return;
    }
    case kCXGetExtent:
      if (image == nullptr || !image->complete) {
        b->result = kCXMoreDataExpected;
        return;
      }
      if (IsTestImage(image->data.data(), image->data.size())) {
        b->data.extent.height = static_cast<uint16_t>(image->data[8] << 8 | image->data[9]);
        b->data.extent.width = static_cast<uint16_t>(image->data[10] << 8 | image->data[11]);
      } else {
        b->data.extent.height = b->data.extent.width = 16;
      }
      return;
    case kCXDraw: {
      if (image == nullptr || !image->complete) {
        b->result = kCXMoreDataExpected;
        return;
      }
      ++gDraws;
      gLastPrinting = b->data.draw.printing;
      const CXRect& r = b->data.draw.destination;
      COLORREF colour = RGB(0, 0, 255);
      if (IsTestImage(image->data.data(), image->data.size()))
        colour = RGB(image->data[12], image->data[13], image->data[14]);
      HBRUSH brush = CreateSolidBrush(colour);
      const RECT area{r.left, r.top, r.right, r.bottom};
      FillRect(static_cast<HDC>(b->data.draw.deviceContext), &area, brush);
      DeleteObject(brush);
      return;
    }
    case kCXIdle:
      ++gIdles;
      return;
    case kCXCommand:
      b->result = b->data.command.command == 5 ? kCXOk : kCXNotImplemented;
      return;
    case kCXInputEvent:
      return;
    default:
      b->result = kCXNotImplemented;
  }
}
