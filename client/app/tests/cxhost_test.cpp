// The client-extension host with the test library in "Plugins": which files load and in
// what order, ratings and ties, versions refused, an instance ended from inside its own data
// call, idle calls, image data rendered by pictures or by the library, the results mapped to
// messages, and host calls from a block that names no live instance.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/app/cxhost.h"
#include "client/app/objectsregister.h"
#include "client/forms/blobfield.h"
#include "client/graphics/dibitmap.h"
#include "client/graphics/offscreen.h"
#include "client/objects/drawport.h"
#include "client/objects/pictformat.h"
#include "platform/win32/module.h"
#include "runtime/kldialog.h"
#include "testing/temp_folder.h"

extern "C" CXResult CXSendData(tCXParamBlock* block, uint16_t kind, const void* data, uint32_t length, uint32_t datum,
                               uint32_t flag);

namespace {

std::vector<uint8_t> TestImage(char mode, uint16_t height, uint16_t width, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> d = {'T', 'E', 'S', 'T', 'I', 'M', 'G', static_cast<uint8_t>(mode)};
  d.push_back(static_cast<uint8_t>(height >> 8));
  d.push_back(static_cast<uint8_t>(height));
  d.push_back(static_cast<uint8_t>(width >> 8));
  d.push_back(static_cast<uint8_t>(width));
  d.insert(d.end(), {r, g, b});
  return d;
}

const std::vector<uint8_t> kPngStart = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};

// A picture of 20 x 10 with no opcodes to draw, in a picture file (its 512-byte header first).
std::vector<uint8_t> PictFile() {
  std::vector<uint8_t> d(kPictFileHeaderSize, 0);
  const uint8_t pict[] = {0x00, 0x0E, 0, 0, 0, 0, 0, 10, 0, 20, 0x11, 0x01, 0xFF, 0xFF};
  d.insert(d.end(), std::begin(pict), std::end(pict));
  return d;
}

// An owner that records its deletion instead of going.
class RecordingOwner : public CXOwner {
 public:
  void DestroyOwner() override { ++destroyed; }
  int destroyed = 0;
};

class CXHostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    UnloadCXExtensions();
    unsetenv("VELL_TEST_PLUGIN_VERSION");
    unsetenv("VELL_TEST_PLUGIN_CHAT");
    unsetenv("VELL_TEST_PLUGIN_OWN_WINDOW");
    KLGetPendingAlert()->pending = 0;
  }
  // The test library copied into "Plugins" under `name` with `mode`.
  void AddLibrary(const std::string& name, mode_t mode = 0700) {
    std::filesystem::create_directories(folder.Host("Plugins"));
    const std::string to = folder.Host("Plugins/" + name);
    std::filesystem::copy_file(VELL_TEST_PLUGIN, to, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::chmod(to.c_str(), mode), 0);
  }
  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (const auto& c : CXHost::Get()->components()) ids.push_back(c->id);
    return ids;
  }
  vell::testing::TempDataFolder folder;
};

TEST_F(CXHostTest, LibrariesOfTheUserLoadInListingOrderAndOtherFilesUseUpTheirIds) {
  AddLibrary("a.so");
  ASSERT_TRUE(folder.WriteFile("Plugins/b.txt", "not a library"));
  AddLibrary("c.so", 0766);  // others may write it
  AddLibrary("d.so");
  ASSERT_TRUE(LoadCXExtensions().ok());
  // The last registered first.
  EXPECT_EQ(Ids(), (std::vector<int32_t>{10006, 10003, kCXPngViewer, kCXPictViewer}));
  const CXComponent* d = CXHost::Get()->Find(10006);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->componentRef, reinterpret_cast<void*>(0x5E5E));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d->displayName[1]), d->displayName[0]), "Test Viewer");
  // Libraries are loaded only while used.
  EXPECT_EQ(d->openCount, 0);
  EXPECT_EQ(d->module, nullptr);
}

TEST_F(CXHostTest, WithoutPluginsTheViewersStayAndTheirRatingsChooseByTypeAndSignature) {
  EXPECT_FALSE(LoadCXExtensions().ok());
  EXPECT_EQ(Ids(), (std::vector<int32_t>{kCXPngViewer, kCXPictViewer}));
  CXHost* host = CXHost::Get();
  // PNG data is the PNG viewer's even without a type; a picture needs its type.
  CXComponent* png = host->FindComponentForData(kPngStart.data(), kPngStart.size(), 0, nullptr, kCXModeRenders);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->id, kCXPngViewer);
  const auto pict = PictFile();
  EXPECT_EQ(host->FindComponentForData(pict.data(), pict.size(), 0, nullptr, kCXModeRenders), nullptr);
  CXComponent* byType = host->FindComponentForData(pict.data(), pict.size(), kPictType, nullptr, kCXModeRenders);
  ASSERT_NE(byType, nullptr);
  EXPECT_EQ(byType->id, kCXPictViewer);
  // A picture file renders without any extension.
  std::unique_ptr<COffscreenBitmap> bitmap = RenderImageData(pict.data(), pict.size(), 0, nullptr);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->bounds().right, 20);
  EXPECT_EQ(bitmap->bounds().bottom, 10);
}

TEST_F(CXHostTest, EqualRatingsGoToTheLibraryRegisteredLast) {
  AddLibrary("a.so");
  AddLibrary("b.so");
  ASSERT_TRUE(LoadCXExtensions().ok());
  const auto image = TestImage('N', 2, 2, 0, 0, 0);
  CXComponent* c = CXHost::Get()->FindComponentForData(image.data(), image.size(), 0, nullptr, kCXModeRenders);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id, 10004);  // b.so: 51 like a.so, and first in the list
}

TEST_F(CXHostTest, ALibraryAnsweringANewerVersionIsDropped) {
  AddLibrary("a.so");
  setenv("VELL_TEST_PLUGIN_VERSION", "5501", 1);
  ASSERT_TRUE(LoadCXExtensions().ok());
  EXPECT_EQ(Ids(), (std::vector<int32_t>{kCXPngViewer, kCXPictViewer}));
}

TEST_F(CXHostTest, AnInstanceEndedFromItsOwnDataCallGoesAtTheNextIdlePass) {
  AddLibrary("a.so");
  ASSERT_TRUE(LoadCXExtensions().ok());
  CXHost* host = CXHost::Get();
  CXComponent* c = host->Find(10003);
  RecordingOwner owner;
  CXResult r = kCXOk;
  CXInstance* instance = host->NewInstance(c, &owner, kCXModeRenders, 0, 0, &r);
  ASSERT_NE(instance, nullptr) << r;
  EXPECT_EQ(c->openCount, 1);  // loaded while the instance lives
  const auto data = TestImage('K', 4, 4, 1, 2, 3);
  EXPECT_EQ(host->SendData(instance, kCXDataChunk, 0, data.data(), static_cast<uint32_t>(data.size()), true), kCXOk);
  EXPECT_EQ(owner.destroyed, 0);  // not during the call
  // Two ended within one idle interval (two viewer windows closed together) both go.
  RecordingOwner second;
  CXInstance* other = host->NewInstance(c, &second, kCXModeRenders, 0, 0, &r);
  ASSERT_NE(other, nullptr) << r;
  EXPECT_EQ(host->SendData(other, kCXDataChunk, 0, data.data(), static_cast<uint32_t>(data.size()), true), kCXOk);
  host->IdlePass();
  EXPECT_EQ(owner.destroyed, 1);
  EXPECT_EQ(second.destroyed, 1);
  host->DisposeInstance(&other);
  // Idle calls reach instances of libraries that ask for them.
  auto idles = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(c->module, "VellTestPluginIdles")));
  ASSERT_NE(idles, nullptr);
  const int before = idles();
  host->IdlePass();
  EXPECT_EQ(idles(), before + 1);
  host->DisposeInstance(&instance);
  EXPECT_EQ(instance, nullptr);
  EXPECT_EQ(c->openCount, 0);
}

// A blob field's data reaches a viewer with a window of its own (a movie), asked for that
// window; the user closing it ends the instance at the next idle pass.
TEST_F(CXHostTest, BlobFieldsReachViewersWithWindowsOfTheirOwn) {
  AddLibrary("a.so");
  setenv("VELL_TEST_PLUGIN_OWN_WINDOW", "1", 1);
  RegisterExtensionHost();
  CBlobViewerHost* blobs = GetBlobViewerHost();
  ASSERT_NE(blobs, nullptr);
  const auto data = TestImage('K', 4, 4, 1, 2, 3);
  const int32_t id = blobs->FindComponentForData(0, nullptr, data.data(), data.size());
  ASSERT_EQ(id, 10003);
  std::unique_ptr<CBlobViewer> keeper = blobs->NewViewer(id, nullptr);  // keeps the library loaded
  std::unique_ptr<CBlobViewer> viewer = blobs->NewViewer(id, nullptr);
  ASSERT_NE(viewer, nullptr);
  CXComponent* c = CXHost::Get()->Find(id);
  ASSERT_NE(c->module, nullptr);
  auto lookUp = [&](const char* name) {
    return reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(c->module, name)));
  };
  ASSERT_NE(lookUp("VellTestPluginLastMode"), nullptr);
  EXPECT_EQ(lookUp("VellTestPluginLastMode")(), kCXModeOwnWindow);
  const int live = lookUp("VellTestPluginInstances")();
  // The 'K' image ends its instance from the data call, as a closed window does: the field
  // then knows its viewer was closed (a double click makes a new one).
  EXPECT_EQ(viewer->SendData(data.data(), data.size()), 0);
  EXPECT_FALSE(viewer->Closed());
  CXHost::Get()->IdlePass();
  EXPECT_EQ(lookUp("VellTestPluginInstances")(), live - 1);
  EXPECT_TRUE(viewer->Closed());
  EXPECT_FALSE(keeper->Closed());
  const RECT r{0, 0, 10, 10};
  EXPECT_EQ(viewer->Draw(r, r), 0);  // the field stays as it is rather than opening it again
  viewer.reset();
  keeper.reset();
  UnregisterExtensionHost();
}

// A blob field drawn while its form prints tells its viewer so (the print flag), and only then.
TEST_F(CXHostTest, ABlobFieldDrawnWhilePrintingCarriesThePrintFlag) {
  AddLibrary("a.so");
  RegisterExtensionHost();
  CBlobViewerHost* blobs = GetBlobViewerHost();
  ASSERT_NE(blobs, nullptr);
  const auto data = TestImage('N', 4, 4, 1, 2, 3);
  const int32_t id = blobs->FindComponentForData(0, nullptr, data.data(), data.size());
  std::unique_ptr<CBlobViewer> viewer = blobs->NewViewer(id, nullptr);
  ASSERT_NE(viewer, nullptr);
  ASSERT_EQ(viewer->SendData(data.data(), data.size()), 0);
  CXComponent* c = CXHost::Get()->Find(id);
  auto lastPrinting =
      reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(c->module, "VellTestPluginLastPrinting")));
  ASSERT_NE(lastPrinting, nullptr);
  COffscreenBitmap page;
  const RECT r{0, 0, 4, 4};
  ASSERT_EQ(page.Create(r), 0);
  for (const bool printing : {true, false}) {
    HDC dc = page.BeginDraw();
    PortFocus(dc);
    PortSetPrinting(printing);
    EXPECT_EQ(viewer->Draw(r, r), 0);
    PortSetPrinting(false);
    PortUnfocus(true);
    page.EndDraw();
    EXPECT_EQ(lastPrinting(), printing ? 1 : 0);
  }
  viewer.reset();
  UnregisterExtensionHost();
}

TEST_F(CXHostTest, ImageDataRendersThroughTheLibraryAndItsFailuresAreMapped) {
  AddLibrary("a.so");
  ASSERT_TRUE(LoadCXExtensions().ok());
  const auto image = TestImage('N', 10, 30, 200, 20, 10);
  std::unique_ptr<COffscreenBitmap> bitmap = RenderImageData(image.data(), image.size(), 0, nullptr);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->bounds().right, 30);
  EXPECT_EQ(bitmap->bounds().bottom, 10);
  std::unique_ptr<CDIBitmap> pixels(bitmap->ToDIBitmap());
  ASSERT_NE(pixels, nullptr);
  // The library filled its rectangle with the image's colour.
  ASSERT_EQ(pixels->pixel_format, kDIBRGB32);
  const uint8_t* bgr = pixels->GetRow(5) + 4 * 15;
  EXPECT_EQ(bgr[2], 200);
  EXPECT_EQ(bgr[1], 20);
  EXPECT_EQ(bgr[0], 10);

  // A library that refuses the data: alert 4083 with its result's message ("Data out of order.").
  const auto refused = TestImage('E', 10, 30, 0, 0, 0);
  EXPECT_EQ(RenderImageData(refused.data(), refused.size(), 0, nullptr), nullptr);
  EXPECT_EQ(KLGetPendingAlert()->code1, kErrImageNotMade);
  EXPECT_EQ(KLGetPendingAlert()->code2, 4073);
  for (const auto& [result, message] : std::vector<std::pair<int32_t, int32_t>>{
           {5000, 4067}, {5005, 4072}, {5009, 4076}, {5010, 4065}, {-1, 4065}})
    EXPECT_EQ(CXMessageForResult(result), message) << result;
}

TEST_F(CXHostTest, HostCallsFromABlockWithoutALiveInstanceAnswerNoOwner) {
  ASSERT_FALSE(LoadCXExtensions().ok());
  tCXParamBlock block{};
  CXInstance stranger;  // never made by the host
  block.hostInstance = &stranger;
  EXPECT_EQ(CXSendData(&block, 58, "x", 1, 0, 0), kCXNotAllInterpreted);
  EXPECT_EQ(block.result, kCXNotAllInterpreted);
}

TEST_F(CXHostTest, ChatLibrariesGiveTheirTypes) {
  AddLibrary("chat.so");
  setenv("VELL_TEST_PLUGIN_CHAT", "77", 1);
  ASSERT_TRUE(LoadCXExtensions().ok());
  EXPECT_TRUE(IsKnownChatType(0));
  EXPECT_TRUE(IsKnownChatType(1));
  EXPECT_TRUE(IsKnownChatType(77));
  EXPECT_FALSE(IsKnownChatType(78));
  ASSERT_NE(FindChatComponent(77), nullptr);
  EXPECT_EQ(FindChatComponent(77)->id, 10003);
  EXPECT_EQ(ChatTypeOfComponent(kCXBuiltinChat), 0);
}

}  // namespace
