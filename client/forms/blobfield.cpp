/*
 * Holds a blob field's bytes in hData and shows them through a viewer that the installed host
 * chooses from their type, name and content. Data that comes in by SetText, paste, import or a
 * dropped picture replaces the handle; the viewer is sent only the content behind the header,
 * while hData keeps both. The content window's pane borrows the field's viewer, so that pointer
 * must be cleared before the viewer is destroyed, and ownership moves to the pane when the field
 * goes first. Window and pane pointers are not owned and are tested with IsWindowObjectOpen before
 * use.
 */
#include "client/forms/blobfield.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/forms/blobdata.h"
#include "client/forms/fieldsupport.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/graphics/clipboard.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/graphics/offscreen.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/editpane.h"
#include "client/objects/mouse.h"
#include "client/objects/wind.h"
#include "platform/win32/resource.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmenu.h"
#include "runtime/klstartup.h"

namespace {

constexpr int32_t kCmdExtension1 = 5;
constexpr int32_t kCmdExtension3 = 9;
constexpr uint32_t kFileKindImport = 9;
constexpr int32_t kContentView = 32003;

CBlobViewerHost* gBlobViewerHost = nullptr;

// Where the content starts in bytes that may begin with a header, with its type and name.
struct BlobContent {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  KLOSType type = 0;
  unsigned char name[32] = {};
  bool named = false;
};

// The result points into the caller's bytes, so they must stay locked while it is used. Bytes with
// a refused header count as content from the first byte, without type or name.
BlobContent ContentOf(const uint8_t* bytes, size_t length) {
  BlobContent c;
  c.bytes = bytes;
  c.length = length;
  BlobHeader h;
  if (HasBlobHeader(bytes, length) && ReadBlobHeader(bytes, length, &h).ok()) {
    c.type = h.type;
    memcpy(c.name, h.name, sizeof c.name);
    c.named = true;
    c.bytes = bytes + h.headerLength;
    // ReadBlobHeader has made sure the header length is within the bytes, so the subtraction
    // cannot wrap. For 200 bytes with a 74-byte header, a data length of 100 gives 100 and one of
    // 500 gives 126.
    c.length = std::min<size_t>(length - h.headerLength, h.dataLength);
  }
  return c;
}

// A copy of the bytes becomes *hData: false (*hData released) when memory failed.
bool ReplaceData(KLHandle* hData, const uint8_t* bytes, size_t n) {
  KLHandle copy = 0;
  // A size of 0 skips the allocation and leaves a null handle, which means no data throughout the
  // field.
  if (n > 0 && KLPtrToHand(bytes, &copy, uint32_t(n)) != kNoErr) {
    KLDispose(hData);
    return false;
  }
  KLDispose(hData);
  *hData = copy;
  return true;
}

// GetKeyState is negative while a key is down. Shift and Control together give 0x200 | 0x800 =
// 0xA00.
int32_t ClickModifiers() {
  int32_t m = 0;
  if (GetKeyState(VK_SHIFT) < 0) m |= kBlobClickShift;
  if (GetKeyState(VK_CONTROL) < 0) m |= kBlobClickControl;
  if (GetKeyState(VK_MENU) < 0) m |= kBlobClickThird;
  return m;
}

}  // namespace

void SetBlobViewerHost(CBlobViewerHost* host) { gBlobViewerHost = host; }
CBlobViewerHost* GetBlobViewerHost() { return gBlobViewerHost; }

// --- CBlobContentPane ---

// The pane of a blob's content window: it draws the field's viewer, and owns it once the
// field is gone.
class CBlobContentPane : public CPane {
 public:
  void Draw(const RECT& area) override;
  // The viewer's extent: the scroll bars show only when the window is smaller.
  void GetContentBounds(RECT* rect) override {
    // After a handover the owned viewer is the valid one, since the field has cleared the borrowed
    // pointer. A missing viewer or a failed extent gives an empty rectangle.
    CBlobViewer* v = owned != nullptr ? owned.get() : viewer;
    int32_t height = 0, width = 0;
    if (v == nullptr || v->GetExtent(&height, &width) != 0) height = width = 0;
    *rect = RECT{0, 0, width, height};
  }

  CBlobViewer* viewer = nullptr;        // the field's while the field lives
  std::unique_ptr<CBlobViewer> owned;   // after the field handed it over
};



void CBlobContentPane::Draw(const RECT& /*area*/) {
  CBlobViewer* v = owned != nullptr ? owned.get() : viewer;
  if (v == nullptr) return;
  RECT client{};
  GetClientRect(hwnd, &client);
  RECT clip{};
  PortGetClipBox(&clip);
  PortEraseRect(&client);
  (void)v->Draw(client, clip);
}

// --- CBlobField ---

CBlobField::~CBlobField() {
  KLDispose(&hData);
  // The open window outlives the field, so its pane takes the viewer over. The owner is cleared
  // first because the extension must not call back into a destroyed field. After the move viewer_
  // is null, and DestroyViewer below has nothing left to destroy.
  if (contentWindow_ != nullptr && contentPane_ != nullptr && IsWindowObjectOpen(contentPane_) && viewer_ != nullptr) {
    viewer_->owner = nullptr;
    contentPane_->owned = std::move(viewer_);
    contentPane_->viewer = nullptr;
  }
  DestroyViewer();
}

const PropertyEntry* CBlobField::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      MakeBoxDescriptor("CBlobField", kClassIdBlobField, {{"hData", kPropTypeData, &hData, kBlobValuePropertyId}});
  return d.data();
}

int32_t CBlobField::IsKindOf(int32_t classId) { return classId == kClassIdBlobField ? 1 : CBox::IsKindOf(classId); }

// The pane's borrowed pointer is cleared before the viewer is freed, or the next paint of an open
// content window would use a dead object. The window itself stays open and draws nothing.
void CBlobField::DestroyViewer() {
  if (contentPane_ != nullptr && IsWindowObjectOpen(contentPane_) && contentPane_->viewer == viewer_.get()) {
    contentPane_->viewer = nullptr;
  }
  viewer_.reset();
}

// Detaches the pane before closing, and forgets both pointers even when the user has already
// closed the window. The viewer survives; callers that replace the data destroy it separately.
void CBlobField::CloseContentWindow() {
  if (contentWindow_ != nullptr && IsWindowObjectOpen(contentWindow_)) {
    if (contentPane_ != nullptr) contentPane_->viewer = nullptr;
    contentWindow_->Close();
  }
  contentWindow_ = nullptr;
  contentPane_ = nullptr;
}

void CBlobField::TellForm() { CommitBoxValue(this); }

void CBlobField::OpenViewer() {
  if (gBlobViewerHost == nullptr || hData == 0 || viewer_ != nullptr) return;
  // Set only once there is a host and data, so a field drawn before the host is installed still
  // gets its try later.
  viewerTried_ = true;
  {
    KLHandleLock lock(hData);
    if (!lock) return;
    const BlobContent c = ContentOf(lock.bytes(), lock.size());
    const int32_t component = gBlobViewerHost->FindComponentForData(c.type, c.named ? c.name : nullptr, c.bytes, c.length);
    if (component != 0) {
      std::unique_ptr<CBlobViewer> v = gBlobViewerHost->NewViewer(component, this);
      // The field adopts the instance only after it has accepted the data. One that refuses is
      // destroyed at the end of this block, and the field stays without a viewer.
      if (v != nullptr && v->SendData(c.bytes, c.length) == 0) {
        v->owner = this;
        viewer_ = std::move(v);
      }
    }
  }
}


// Keeps the current viewer when the host would choose the same component for the new data, and
// otherwise starts over through SetWholeBlob. That function destroys the viewer before it calls
// back here, so the second pass skips the first branch and the recursion ends.
int32_t CBlobField::SetText(const void* bytes, int32_t length) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  const size_t n = length > 0 && b != nullptr ? size_t(length) : 0;
  if (viewer_ != nullptr) {
    const BlobContent c = ContentOf(b, n);
    const int32_t component =
        gBlobViewerHost != nullptr ? gBlobViewerHost->FindComponentForData(c.type, c.named ? c.name : nullptr, c.bytes, c.length) : 0;
    if (component != viewer_->ComponentId()) {
      (void)SetWholeBlob(b, length);
      return length;
    }
    if (viewer_->SendData(c.bytes, c.length) == 0) {
      // The viewer shows the new data, and the field holds it.
      if (!ReplaceData(&hData, b, n)) return -1;
      Invalidate(kInvalContent);
      RefreshContentWindow();
    } else {
      // With the viewer gone, control falls into the branch below, which stores the data and looks
      // for a new viewer.
      DestroyViewer();
    }
  }
  if (viewer_ == nullptr && n >= 1) {
    if (!ReplaceData(&hData, b, n)) return -1;
    // The earlier try was for other data, so drawing may try again if this call finds no host.
    viewerTried_ = false;
    OpenViewer();
    Invalidate(kInvalContent);
  }
  return length;
}

int32_t CBlobField::SetWholeBlob(const uint8_t* bytes, int32_t length) {
  CloseContentWindow();
  DestroyViewer();
  const size_t given = length > 0 && bytes != nullptr ? size_t(length) : 0;
  // Trailing bytes beyond the header's own lengths are dropped here, so the count SetText answers
  // can be smaller than the length passed in.
  const int64_t keep = WholeBlobLength(bytes, given);
  if (keep < 0) {
    KLConsolePrintf("Blob header refused (%u bytes)\n", unsigned(given));
    return -1;
  }
  return SetText(bytes, int32_t(keep));
}

int32_t CBlobField::GetText(void* buffer, int32_t maximum) {
  if (hData == 0) return 0;
  int32_t n = 0;
  {
    KLHandleLock lock(hData);
    if (!lock) return 0;
    // A negative maximum counts as 0. With 500 bytes held and a maximum of 200 the answer is 200;
    // a null buffer gets the count without a copy.
    n = std::min<int32_t>(std::max(maximum, 0), int32_t(lock.size()));
    if (buffer != nullptr && n > 0) memcpy(buffer, lock.bytes(), size_t(n));
  }
  return n;
}

int32_t CBlobField::GetTextSize() { return hData != 0 ? int32_t(KLGetHandleSize(hData)) : 0; }

std::vector<uint8_t> CBlobField::PeekData() const {
  std::vector<uint8_t> out;
  if (hData == 0) return out;
  KLHandleLock lock(hData);
  if (lock) out.assign(lock.bytes(), lock.bytes() + lock.size());
  return out;
}

KLErr CBlobField::SetExtraData(int32_t /*key*/, const void* bytes, int32_t length) {
  // Any negative answer becomes -1 and the byte count is not passed on.
  return SetText(bytes, length) < 0 ? KLErr(-1) : KLErr(0);
}

void CBlobField::GetValueProperty(int32_t* id, int32_t* type) {
  *id = kBlobValuePropertyId;
  *type = kPropTypeData;
}

int32_t CBlobField::GetNaturalSize(RECT* rect) {
  SetBounds(ToPropRect(*rect));
  return 0;
}

void CBlobField::DrawContent(int32_t parts) {
  // Covers data that was stored without opening a viewer. The flag keeps each redraw from
  // searching the host again when nothing fitted.
  if (viewer_ == nullptr && hData != 0 && !viewerTried_) OpenViewer();
  if (parts & kDrawFrame) {
    DrawBackground();
    FrameBox();
  }
  if (parts & kDrawContent) {
    RECT inside = content;
    InflateRect(&inside, -1, -1);
    PortEraseRect(&inside);
    if (viewer_ != nullptr) {
      RECT clip{};
      PortGetClipBox(&clip);
      RECT visible{};
      // The viewer is not asked to draw when the clip misses its area. One that fails is dropped,
      // and because viewerTried_ stays set after OpenViewer, redraws do not bring it back; a click
      // does.
      if (IntersectRect(&visible, &clip, &inside) && viewer_->Draw(inside, visible) != 0) DestroyViewer();
    }
  }
  if (parts & kDrawFocus) DrawFocus();
}

void CBlobField::Click(int32_t x, int32_t y) {
  // A click ignores viewerTried_, so the user can retry data that found no viewer earlier.
  if (viewer_ == nullptr) OpenViewer();
  if (viewer_ != nullptr && viewer_->Click(x, y, ClickModifiers()) == 0) return;
  // Reached when no viewer used the click: moving the mouse starts a drag, and a plain click ends
  // here. The drag allows copying only, so the field's data stays.
  if (!WaitMouseMoved()) return;
  std::unique_ptr<CTransferData> item(new CBlobDragItem(this));
  (void)DoDragTransfer(&item, kDragAllowCopy);
}

int32_t CBlobField::DoubleClick(int32_t x, int32_t y) {
  if (viewer_ != nullptr && viewer_->Closed()) {
    // Its window was closed: the data is shown again in a new one.
    DestroyViewer();
    OpenViewer();
    return 1;
  }
  if (viewer_ == nullptr) return 0;
  // A component that asks for double clicks receives two clicks with the same modifiers, read once
  // so that a key released in between cannot make them differ.
  if (GetForm() != nullptr && (viewer_->Capabilities() & kBlobViewerDoubleClicks)) {
    const int32_t m = ClickModifiers();
    (void)viewer_->Click(x, y, m);
    (void)viewer_->Click(x, y, m);
    return 1;
  }
  // A content window that is still open is brought forward, so a field has at most one.
  if (contentWindow_ != nullptr && IsWindowObjectOpen(contentWindow_)) {
    contentWindow_->Select();
    return 1;
  }
  OpenContentWindow();
  return 1;
}

// Needs a viewer, which DoubleClick has checked. The size starts as the viewer's extent, or 200 by
// 150 when the viewer fails or reports a side that is not positive.
void CBlobField::OpenContentWindow() {
  contentWindow_ = nullptr;
  contentPane_ = nullptr;
  int32_t height = 150, width = 200;
  if (viewer_->GetExtent(&height, &width) != 0 || height <= 0 || width <= 0) {
    height = 150;
    width = 200;
  }
  auto* window = new CWind;
  RECT outer{80, 80, 80 + width, 80 + height};
  if (window->Create(kFrameCaption | kFrameBorder | kFrameSysMenu | kFrameOnDesktop, &outer, nullptr, 101, 0) != 0) {
    CPropertyRoot::Dispose(window);
    return;
  }
  char title[512] = {};
  CForm* f = GetForm();
  if (f != nullptr && f->hwnd != nullptr) (void)GetWindowTextA(GetAncestor(f->hwnd, GA_ROOT), title, 256);
  char suffix[256] = {};
  (void)LoadStringA(KLGetProgramInstance(), kBlobWindowTitleString, suffix, sizeof suffix);
  // The form title takes at most 255 characters and the suffix 255, so both fit in 512 with the
  // terminator; the bound leaves room for that last byte.
  strncat(title, suffix, sizeof title - strlen(title) - 1);
  window->SetTitle(title);
  // The client area holds the content at its own size.
  RECT outerNow{}, clientNow{};
  // The frame's thickness is measured as outer size minus client size and added to the content
  // size. If a 200 wide window has a client width of 184, the new width is 200+200-184 = 216.
  GetWindowRect(window->hwnd, &outerNow);
  GetClientRect(window->hwnd, &clientNow);
  (void)SetWindowPos(window->hwnd, nullptr, 0, 0, width + (outerNow.right - outerNow.left) - clientNow.right,
                     height + (outerNow.bottom - outerNow.top) - clientNow.bottom, SWP_NOMOVE | SWP_NOZORDER);
  auto* pane = new CBlobContentPane;
  // The viewer must be set before AdjustScrollBars, which depends on the extent that
  // GetContentBounds takes from it.
  pane->viewer = viewer_.get();
  RECT client{};
  GetClientRect(window->hwnd, &client);
  if (pane->CreatePane(kContentView, client, window, window) != 0) {
    CPropertyRoot::Dispose(pane);
    // The window is still shown without a pane, so users of contentPane_ have to test it for null
    // separately from the window.
    pane = nullptr;
  } else {
    pane->AdjustScrollBars();
  }
  window->Show();
  contentWindow_ = window;
  contentPane_ = pane;
}

// Points the pane at the current viewer again and paints at once, so the window follows data that
// SetText sent to the same viewer.
void CBlobField::RefreshContentWindow() {
  if (contentWindow_ == nullptr || !IsWindowObjectOpen(contentWindow_) || contentPane_ == nullptr) return;
  contentPane_->viewer = viewer_.get();
  contentPane_->InvalidateAll();
  contentPane_->UpdateNow();
}

int32_t CBlobField::WantsKey(int32_t /*character*/, int32_t /*key*/) { return 0; }

// The viewer has first call on a key and answers 0 when it used it. Only an unused backspace, seen
// as key or as character 8, clears the field; for other keys 0 tells the caller they were not
// handled.
int32_t CBlobField::KeyChar(int32_t character, int32_t key) {
  if (viewer_ == nullptr) OpenViewer();
  if (viewer_ != nullptr && viewer_->Key(character, key) == 0) return 1;
  if (key == VK_BACK || character == 8) return DoCommand(kCmdClear);
  return 0;
}

void CBlobField::AdjustCursor() { SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(kCursorField))); }

int32_t CBlobField::RenderPicture(std::vector<uint8_t>* picture) {
  RECT area = frame;
  if (viewer_ != nullptr) {
    int32_t height = 0, width = 0;
    if (viewer_->GetExtent(&height, &width) == 0 && height > 0 && width > 0) {
      // The picture shrinks to the content plus its borders but never exceeds the frame. The extra
      // 2 matches the one-pixel inset on each side in DrawContent: a width of 100 with content 3
      // pixels inside the frame gives 100+6+2 = 108.
      area.right = std::min<int32_t>(area.right, area.left + width + (content.left - frame.left) * 2 + 2);
      area.bottom = std::min<int32_t>(area.bottom, area.top + height + (content.top - frame.top) * 2 + 2);
    }
  }
  if (area.right <= area.left || area.bottom <= area.top) return -1;
  COffscreenBitmap bitmap;
  if (bitmap.Create(RECT{0, 0, area.right - area.left, area.bottom - area.top}) != 0) return -1;
  HDC dc = bitmap.BeginDraw();
  if (dc == nullptr) return -1;
  POINT previous{};
  (void)SetViewportOrgEx(dc, -area.left, -area.top, &previous);
  // Neither the focus mark nor the 3-D look belongs in a copy.
  const uint16_t savedState = state;
  const int32_t look = Port3DLook();
  // State and look are changed only for this one draw and put back straight after it, before any
  // later return.
  state = uint16_t(state & ~1u);
  PortSet3DLook(0);
  DrawContent(kDrawAll);
  PortSet3DLook(look);
  state = savedState;
  (void)SetViewportOrgEx(dc, previous.x, previous.y, nullptr);
  bitmap.EndDraw();
  KLHandle pict = 0;
  if (bitmap.GetPICTData(&pict) != 0 || pict == 0) return -1;
  {
    KLHandleLock lock(pict);
    if (lock) picture->assign(lock.bytes(), lock.bytes() + lock.size());
  }
  KLDispose(&pict);
  // A handle that could not be locked leaves the vector as it came in, so callers pass an empty
  // one for this test to catch the failure.
  return picture->empty() ? -1 : 0;
}

// Answers 1 in both cases because the command was handled; a failure reaches the user through the
// pending alert.
int32_t CBlobField::CopyToClipboard() {
  std::vector<uint8_t> picture;
  if (RenderPicture(&picture) != 0) {
    KLSetPendingAlert(0, kAlertCopyFailed, nullptr);
    return 1;
  }
  std::unique_ptr<CTransferData> item(new CClipData(&picture, dtMacPICT));
  const int32_t err = SetClipboardObject(&item);
  if (err != 0) KLSetPendingAlert(err, kAlertCopyFailed, nullptr);
  return 1;
}

void CBlobField::PasteBitmap() {
  std::unique_ptr<CClipData> data = GetClipboardDataOfType(dtMSWDIB);
  if (data == nullptr) return;
  std::vector<uint8_t> blob;
  KLHandle h = 0;
  if (!MakePastedBitmapBlob(data->Data().data(), data->Data().size(), &blob).ok() ||
      KLPtrToHand(blob.data(), &h, uint32_t(blob.size())) != kNoErr) {
    KLConsolePrintf("Pasted bitmap refused (%u bytes)\n", unsigned(data->Data().size()));
    KLDispose(&hData);
    return;
  }
  KLDispose(&hData);
  hData = h;
  // The old viewer has to be destroyed before OpenViewer, which does nothing while one exists, and
  // the flag is reset because the data is new.
  viewerTried_ = false;
  CloseContentWindow();
  DestroyViewer();
  TellForm();
  Invalidate(kInvalContent);
  OpenViewer();
}

// Each step that can fail comes before the old handle is released, so a failed import leaves data,
// viewer and window as they were. The form is not told here; the import command does that after
// success.
int32_t CBlobField::ImportFile(const char* path) {
  std::unique_ptr<CKLFile> file(KLNewFile());
  KLFileInfo info{};
  if (file == nullptr || !file->SetPathC(path).ok() || !file->GetInfo(&info, 0).ok()) return kBlobImportFailed;
  BlobHeader h;
  h.type = info.type;
  h.creator = info.creator;
  h.flags = info.finderFlags;
  h.name[0] = std::min<unsigned char>(info.name[0], 31);
  memcpy(h.name + 1, info.name + 1, h.name[0]);
  h.dataLength = info.dataSize;
  h.resourceLength = info.resourceSize;
  h.created = info.creationTime;
  h.modified = info.modificationTime;
  std::vector<uint8_t> blob = WriteBlobHeader(h);
  // Keeps header plus data within a signed 32-bit size, so a file may hold at most 2147483647-74 =
  // 2147483573 bytes.
  if (info.dataSize > uint32_t(INT32_MAX) - kBlobHeaderSize) return kBlobImportFailed;
  blob.resize(kBlobHeaderSize + info.dataSize);
  if (!file->Open(kKLRead, kKLShareNone).ok()) return kBlobImportFailed;
  int32_t got = int32_t(info.dataSize);
  const KLErr read = file->Read(blob.data() + kBlobHeaderSize, &got);
  (void)file->Close();
  // Read puts the count it reached into got, and a short read counts as failure, since the header
  // already promises the full length.
  if (!read.ok() || got != int32_t(info.dataSize)) return kBlobImportFailed;
  KLHandle handle = 0;
  if (KLPtrToHand(blob.data(), &handle, uint32_t(blob.size())) != kNoErr) return kBlobImportFailed;
  CloseContentWindow();
  DestroyViewer();
  KLDispose(&hData);
  hData = handle;
  viewerTried_ = false;
  Invalidate(kInvalContent);
  OpenViewer();
  return 0;
}

int32_t CBlobField::TakePicture(const uint8_t* picture, size_t length) {
  std::vector<uint8_t> blob;
  if (!MakePictureBlob(picture, length, &blob).ok()) return -1;
  return SetWholeBlob(blob.data(), int32_t(blob.size()));
}

int32_t CBlobField::DoCommand(int32_t command) {
  switch (command) {
    case kCmdExtension1:
    case kCmdExtension1 + 1:
    case kCmdExtension3:
      if (viewer_ == nullptr) OpenViewer();
      // The viewer's answer is ignored: the base class gets the command as well, with or without a
      // viewer.
      if (viewer_ != nullptr) (void)viewer_->Command(command);
      return CBox::DoCommand(command);
    case kCmdCut:
      if (viewer_ == nullptr) return 0;
      (void)DoCommand(kCmdCopy);
      return DoCommand(kCmdClear);
    case kCmdCopy:
      // Copying takes the rendering, and without a viewer that would be an empty frame.
      if (viewer_ == nullptr) return 0;
      return CopyToClipboard();
    case kCmdPaste:
      if (!IsEditable()) return 0;
      PasteBitmap();
      return 1;
    case kCmdClear:
      KLDispose(&hData);
      viewerTried_ = false;
      if (viewer_ != nullptr) {
        // hData is already null when the form is told, so GetText and GetTextSize answer 0 from
        // here on.
        TellForm();
        DestroyViewer();
        Invalidate(kInvalContent);
      }
      return 1;
    case kCmdBlobImport: {
      if (!IsEditable()) return 0;
      char path[256] = {};
      if (!KLStandardFileDialog(nullptr, "", kFileKindImport, kKLFileDialogMustExist | kKLFileDialogCheck, nullptr, path).ok()) {
        // A cancelled dialog still counts as a handled command and changes nothing.
        return 1;
      }
      if (ImportFile(path) != 0) {
        KLSetPendingAlert(0, kBlobImportFailed, nullptr);
        return 1;
      }
      TellForm();
      return 1;
    }
    default:
      return CBox::DoCommand(command);
  }
}

void CBlobField::UpdateMenus() {
  if (gMenuBar != nullptr) {
    if (viewer_ != nullptr || hData != 0) {
      for (int32_t c : {kCmdClear, kCmdCopy, kCmdCut}) (void)gMenuBar->EnableItem(c);
    }
    if (IsEditable()) {
      (void)gMenuBar->EnableItem(kCmdBlobImport);
      // Paste is offered only for the one clipboard type that PasteBitmap accepts.
      if (ClipboardHasType(dtMSWDIB)) (void)gMenuBar->EnableItem(kCmdPaste);
    }
  }
  CBox::UpdateMenus();
}

int32_t CBlobField::ExtensionSendData() {
  if (viewer_ == nullptr) return kBlobNotSupported;
  // The form that handed itself over is preferred to the enclosing one. With neither, nothing is
  // sent and the answer is still 0.
  CForm* f = form != nullptr ? form : GetForm();
  if (f != nullptr) (void)f->SendFieldValue(this);
  return 0;
}

// --- CBlobDragItem ---

int32_t CBlobDragItem::GetItemInfo(int32_t index, TransferItemInfo* out) {
  if (index != 0) return kTransferNoItem;
  *out = TransferItemInfo{field_->Bounds.left, field_->Bounds.top, field_->Bounds.right, field_->Bounds.bottom, dtMacPICT};
  return 0;
}

// The rendering or copy is made at the time of the request, so it shows the field as it is then. A
// null out only asks whether the data can be supplied. The item advertises the picture type, but a
// receiver that asks for the blob type gets the raw bytes, header included.
int32_t CBlobDragItem::GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) {
  if (index != 0) return kTransferNoItem;
  if (type != dtMacPICT && type != dtQVBlobData) return kTransferWrongType;
  std::vector<uint8_t> bytes;
  if (type == dtMacPICT) {
    if (field_->RenderPicture(&bytes) != 0) return kTransferNoMemory;
  } else {
    bytes = field_->PeekData();
    if (bytes.empty()) return kTransferNoMemory;
  }
  if (out != nullptr) *out = std::move(bytes);
  return 0;
}

void RegisterBlobFieldClasses() { (void)RegisterBoxClass<CBlobField>(kClassIdBlobField); }
