// The OLE binding against the OLE stand-in loaded as the program loads it: everything bound
// and the drop target made, or, when a library, an entry point or the initialisation fails,
// the one log line, no OLE, and what was bound before the failure kept.
#include "client/graphics/olebinding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/modules.h"
#include "testing/console_capture.h"

namespace {

std::vector<void*> Pointers() {
  const OleEntryPoints& e = gOle;
  return {reinterpret_cast<void*>(e.pOleInitialize),        reinterpret_cast<void*>(e.pOleUninitialize),
          reinterpret_cast<void*>(e.pReleaseStgMedium),     reinterpret_cast<void*>(e.pCoLockObjectExternal),
          reinterpret_cast<void*>(e.pCoGetMalloc),          reinterpret_cast<void*>(e.pRegisterDragDrop),
          reinterpret_cast<void*>(e.pRevokeDragDrop),       reinterpret_cast<void*>(e.pDoDragDrop),
          reinterpret_cast<void*>(e.pOleGetClipboard),      reinterpret_cast<void*>(e.pOleSetClipboard),
          reinterpret_cast<void*>(e.pOleFlushClipboard),    reinterpret_cast<void*>(e.pOleBuildVersion),
          reinterpret_cast<void*>(e.pSysStringLen),         reinterpret_cast<void*>(e.pSysStringByteLen),
          reinterpret_cast<void*>(e.pLoadRegTypeLib),       reinterpret_cast<void*>(e.pLoadTypeLib),
          reinterpret_cast<void*>(e.pCreateStdDispatch),    reinterpret_cast<void*>(e.pCoRevokeClassObject),
          reinterpret_cast<void*>(e.pCoRegisterClassObject)};
}

// How many entry points, counted from the first in lookup order, are bound; -1 when one is
// bound after a gap.
int BoundPrefix() {
  const std::vector<void*> all = Pointers();
  size_t n = 0;
  while (n < all.size() && all[n] != nullptr) ++n;
  for (size_t i = n; i < all.size(); ++i)
    if (all[i] != nullptr) return -1;
  return static_cast<int>(n);
}

class OleBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    vell::platform::AddLibraryFolder(VELL_PROVIDER_DIR);
    ResetOleBindingForTests();
  }
  void TearDown() override {
    ResetOleBindingForTests();
    vell::platform::ClearHiddenModules();
  }
};

TEST_F(OleBinding, BindsEveryEntryPointInitialisesOleAndMakesTheDropTarget) {
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(LoadOLE(), 0);
  EXPECT_EQ(gOLEReady, 1);
  EXPECT_EQ(BoundPrefix(), 19);
  ASSERT_NE(gDropTarget, nullptr);
  EXPECT_NE(gComModule, nullptr);
  EXPECT_EQ(gComModule, gOleModule) << "one library, loaded twice";
  EXPECT_NE(gAutomationModule, nullptr);
  EXPECT_EQ(gOle.pOleBuildVersion() >> 16, 23u);
  // The drop target lives on the lock OLE holds: one reference taken and given back leaves it.
  EXPECT_EQ(gDropTarget->AddRef(), 3u);
  EXPECT_EQ(gDropTarget->Release(), 2u);
  EXPECT_EQ(LoadOLE(), 0) << "once ready, a second call changes nothing";
  EXPECT_FALSE(console.Contains("OLE2"));
}

TEST_F(OleBinding, AFailureLeavesOleNotReadyAndKeepsWhatWasBound) {
  struct Case {
    const char* name;
    const char* hiddenLibrary;
    const char* hiddenProc;  // of OLE32.DLL
    bool initialisedBefore;
    int bound;  // entry points bound, in lookup order
    bool modules;  // the COM and OLE modules loaded
  };
  const Case cases[] = {
      {"OLE32.DLL missing", "OLE32.DLL", nullptr, false, 0, false},
      {"OLEAUT32.DLL missing", "OLEAUT32.DLL", nullptr, false, 0, true},
      {"the last entry point missing", nullptr, "CoRegisterClassObject", false, 18, true},
      {"OLE initialised already (S_FALSE)", nullptr, nullptr, true, 19, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOleBindingForTests();
    vell::platform::ClearHiddenModules();
    if (c.hiddenLibrary != nullptr) vell::platform::HideLibrary(c.hiddenLibrary);
    if (c.hiddenProc != nullptr) vell::platform::HideProcedure("OLE32.DLL", c.hiddenProc);
    HMODULE early = nullptr;
    decltype(&OleUninitialize) uninitialise = nullptr;
    if (c.initialisedBefore) {
      early = LoadLibraryA("OLE32.DLL");
      ASSERT_NE(early, nullptr);
      auto initialise = reinterpret_cast<decltype(&OleInitialize)>(reinterpret_cast<void*>(GetProcAddress(early, "OleInitialize")));
      uninitialise = reinterpret_cast<decltype(&OleUninitialize)>(reinterpret_cast<void*>(GetProcAddress(early, "OleUninitialize")));
      ASSERT_EQ(initialise(nullptr), S_OK);
    }
    vell::testing::ConsoleCapture console;
    EXPECT_EQ(LoadOLE(), -1);
    EXPECT_EQ(gOLEReady, 0);
    EXPECT_EQ(gDropTarget, nullptr);
    EXPECT_EQ(BoundPrefix(), c.bound);
    EXPECT_EQ(gComModule != nullptr && gOleModule != nullptr, c.modules);
    EXPECT_EQ(console.Text(), "Failed to load/initialize OLE2\n");
    if (uninitialise != nullptr) uninitialise();
    if (early != nullptr) (void)FreeLibrary(early);
  }
}

}  // namespace
