// The drag loop of the OLE library over queued input: the registered target under the mouse hears enter, over,
// leave and drop with the key state; a release drops, Escape cancels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/filedrop.h"
#include "platform/user/input.h"
#include "platform/win32/ole.h"
#include "platform/win32/user_input.h"
#include "platform/tests/ole_library.h"
#include "testing/temp_folder.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

// Each call becomes one line of text, so a test can compare a whole sequence at once. Enter and
// over add the key state masked to Shift (4) and Control (8): "over 4" means Shift alone was held,
// and the mouse button bit does not show.
class CRecordingTarget : public IDropTarget {
 public:
  // The effect arrives as what the source allows and is only narrowed: copy and move (1 | 2 = 3)
  // masked with copy gives 1, and a source that offers no copy would get 0.
  HRESULT DragEnter(IDataObject*, DWORD keys, POINTL, DWORD* effect) override {
    calls.push_back("enter " + std::to_string(keys & (MK_SHIFT | MK_CONTROL)));
    *effect &= DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragOver(DWORD keys, POINTL, DWORD* effect) override {
    calls.push_back("over " + std::to_string(keys & (MK_SHIFT | MK_CONTROL)));
    *effect &= DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragLeave() override {
    calls.push_back("leave");
    return S_OK;
  }
  HRESULT Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    calls.push_back("drop");
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  std::vector<std::string> calls;
};

// Refuses every format, which is enough here because CRecordingTarget never looks at the object it
// is handed.
class CNoData : public IDataObject {
 public:
  HRESULT GetData(const FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT QueryGetData(const FORMATETC*) override { return DV_E_FORMATETC; }
};

class CReleaseDrops : public IDropSource {
 public:
  // Escape is looked at first, so it wins even when the button is already up. After that the
  // button decides: still down goes on, up drops.
  HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override {
    if (escape) return DRAGDROP_S_CANCEL;
    return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
  }
};

class DragDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "DropTest";
    RegisterClassA(&wc);
    left_ = CreateWindowExA(0, "DropTest", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    right_ = CreateWindowExA(0, "DropTest", "", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
    // Works off what creating the windows queued, so that a test starts with its own input alone.
    vell::testing::PumpPending();
    ASSERT_TRUE(ole_.ready());
  }
  // Declared before ole_ because members are built in this order and destroyed in reverse: the
  // environment is there before the library and outlives it.
  vell::testing::UiTestEnvironment env_;
  vell::testing::OleLibrary ole_;
  HWND left_ = nullptr, right_ = nullptr;
  CNoData data_;
  CReleaseDrops source_;
};

TEST_F(DragDropTest, TheTargetUnderTheMouseHearsEachPhase) {
  CRecordingTarget target;
  ASSERT_EQ(ole_.RegisterDragDrop(left_, &target), S_OK);
  EXPECT_EQ(ole_.RegisterDragDrop(left_, &target), DRAGDROP_E_ALREADYREGISTERED);
  // The press is pumped away before the drag starts, so the drag loop begins with the button
  // already down at a point inside left_.
  ASSERT_TRUE(vell::user::InjectMouseButton(POINT{10, 10}, 0, true));
  vell::testing::PumpPending();
  // DoDragDrop returns only when the source ends the drag, so all the input it is to see, the
  // release included, has to be queued before the call.
  ASSERT_TRUE(vell::user::InjectKey(VK_SHIFT, true));
  ASSERT_TRUE(vell::user::InjectKey(VK_SHIFT, false));
  ASSERT_TRUE(vell::user::InjectMouseMove(POINT{30, 30}));
  ASSERT_TRUE(vell::user::InjectMouseButton(POINT{30, 30}, 0, false));
  DWORD effect = 0;
  EXPECT_EQ(ole_.DoDragDrop(&data_, &source_, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
  // Mouse moves queued one after another arrive merged: the target hears the key change.
  EXPECT_EQ(target.calls, (std::vector<std::string>{"enter 0", "over 4", "drop"}));
  // The first call removes the registration and the second finds none, which shows that
  // registering twice above did not leave two.
  EXPECT_EQ(ole_.RevokeDragDrop(left_), S_OK);
  EXPECT_EQ(ole_.RevokeDragDrop(left_), DRAGDROP_E_NOTREGISTERED);
}

TEST_F(DragDropTest, EscapeCancels) {
  CRecordingTarget target;
  ASSERT_EQ(ole_.RegisterDragDrop(left_, &target), S_OK);
  ASSERT_TRUE(vell::user::InjectMouseButton(POINT{10, 10}, 0, true));
  vell::testing::PumpPending();
  ASSERT_TRUE(vell::user::InjectKey(VK_ESCAPE, true));
  // Starts as copy so that the check for none below proves that the cancelled drag wrote the
  // value.
  DWORD effect = DROPEFFECT_COPY;
  EXPECT_EQ(ole_.DoDragDrop(&data_, &source_, DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
  EXPECT_EQ(target.calls.back(), "leave");
  (void)vell::user::InjectKey(VK_ESCAPE, false);
  (void)vell::user::InjectMouseButton(POINT{10, 10}, 0, false);
  vell::testing::PumpPending();
}

// Drops from other programs reach registered targets only while OLE is initialised: without
// it (a program that could not load the library) they are refused.
TEST_F(DragDropTest, DropsFromOtherProgramsNeedOle) {
  vell::testing::TempDataFolder data;
  ASSERT_TRUE(data.WriteFile("plan.txt", "a plan"));
  CRecordingTarget target;
  ASSERT_EQ(ole_.RegisterDragDrop(left_, &target), S_OK);
  // The point lies inside left_. The count returned is of drops a target took: 1 here, and 0 for
  // the same drop once OLE is shut down.
  vell::user::QueueFileDrop(POINT{20, 20}, {data.Host("plan.txt")});
  EXPECT_EQ(vell::user::DeliverFileDrops(), 1);
  EXPECT_EQ(target.calls, (std::vector<std::string>{"enter 0", "drop"}));

  ole_.OleUninitialize();
  EXPECT_EQ(ole_.RegisterDragDrop(left_, &target), CO_E_NOTINITIALIZED);
  vell::user::QueueFileDrop(POINT{20, 20}, {data.Host("plan.txt")});
  EXPECT_EQ(vell::user::DeliverFileDrops(), 0);
  // Still the two calls of the first drop: the registration made earlier does not bring the target
  // a third.
  EXPECT_EQ(target.calls.size(), 2u);
  // After the shutdown this counts as a first initialisation again and answers S_OK; the next one
  // on the thread gets S_FALSE.
  EXPECT_EQ(ole_.OleInitialize(nullptr), S_OK);
  EXPECT_EQ(ole_.OleInitialize(nullptr), S_FALSE) << "once per thread";
}

}  // namespace
