/*
 * Implements form fields that show icons and pictures by resource number, and the popup from which
 * the user picks an icon. The common base keeps the number; storing a different one marks it for a
 * fresh lookup and redraws. An icon field is edited through a popup list whose client fills,
 * filters and paints it, and the picked id comes back through SetLong. A picture field may own a
 * handle of picture data instead, which goes before the resource number when the field draws,
 * measures itself or copies.
 */
#include "client/forms/resfields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "client/forms/buttonlayout.h"
#include "client/forms/fieldsupport.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/picturedata.h"
#include "client/graphics/clipboard.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/pictrender.h"
#include "client/graphics/pictwriter.h"
#include "client/objects/drawport.h"
#include "runtime/klmenu.h"
#include "client/objects/mouse.h"
#include "client/objects/editpane.h"
#include "runtime/klres.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

constexpr KLOSType kTypeColourIcon = 0x6369636E;  // 'cicn'
constexpr KLOSType kTypePicture = 0x50494354;     // 'PICT'
constexpr KLOSType kTypeBitmap = 0x424D4150;      // 'BMAP'
constexpr int32_t kCmdCutPicture = 18, kCmdCopyPicture = 19, kCmdPastePicture = 20, kCmdClearPicture = 21;
constexpr int32_t kIconChooserStyle = 232;
constexpr int32_t kPictureWindowTitleList = 149;
constexpr int32_t kPictureView = 32002;
constexpr int32_t kIdGrowth = 500;

// The margin a natural size adds on each side for the entry frame: 2 with the 3D look, 1 without
// it, 0 when the box has no default look.
int32_t FrameGrowth(uint32_t attrs) { return (attrs & kBoxDefaultLook) ? (Port3DLook() ? 2 : 1) : 0; }

// A pane that draws picture data (the picture window's content).
class CPictureView : public CPane {
 public:
  ~CPictureView() override { KLDispose(&picture); }
  void Draw(const RECT& /*area*/) override {
    KLHandleLock lock(picture);
    if (!lock) return;
    RECT frame{};
    // The picture's own frame serves as the destination, so it is drawn at its own size and
    // coordinates. The picture window's size depends on this.
    if (!GetPictFrame(lock.bytes(), lock.size(), &frame)) return;
    RECT clip{};
    PortGetClipBox(&clip);
    (void)DrawPicture(PortGetDC(), lock.bytes(), lock.size(), frame, clip, false);
  }
  KLHandle picture = 0;  // owned
};

// Draws picture bytes into an area, never enlarged, clipped to the clip box.
void DrawPictureBytes(const uint8_t* bytes, size_t length, const RECT& area, bool replaceWhite) {
  RECT frame{};
  if (!GetPictFrame(bytes, length, &frame)) return;
  // The destination keeps the picture's full size and only the clip is cut to the area. A picture
  // 300 wide in an area 100 wide shows its left 100 pixels, not a shrunken whole.
  RECT dest{area.left, area.top, area.left + (frame.right - frame.left), area.top + (frame.bottom - frame.top)};
  RECT clip{};
  PortGetClipBox(&clip);
  RECT visible{};
  if (!IntersectRect(&visible, &clip, &area)) return;
  (void)DrawPicture(PortGetDC(), bytes, length, dest, visible, replaceWhite);
}

}  // namespace

// --- CResField ---

const PropertyEntry* CResField::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CField::GetDescriptor(), "CResField", kClassIdResField,
                                                               {{"ResourceID", kPropTypeShort, &ResourceID, 12}});
  return d.data();
}

// Each class answers for its own id and passes any other to its parent, so a CIconField also
// counts as a CResField and as whatever CField accepts.
int32_t CResField::IsKindOf(int32_t classId) { return classId == kClassIdResField ? 1 : CField::IsKindOf(classId); }

int32_t CResField::GetLong(int32_t* value) {
  *value = ResourceID;
  return 1;
}

int32_t CResField::SetLong(int32_t value) {
  if (value == ResourceID) return 0;
  ResourceID = static_cast<int16_t>(value);
  // CPictField's drawing reads this flag: once it is set, even id 0 goes on to the resource
  // lookup.
  reload = 1;
  checked = 0;
  Redraw(kDrawContent);
  return 1;
}

// The id and type must match the entry for ResourceID in the descriptor.
void CResField::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 12;
  *type = kPropTypeShort;
}

// --- CIconField ---

const PropertyEntry* CIconField::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CResField::GetDescriptor(), "CIconField", kClassIdIconField, {});
  return d.data();
}

int32_t CIconField::IsKindOf(int32_t classId) { return classId == kClassIdIconField ? 1 : CResField::IsKindOf(classId); }

int32_t CIconField::GetNaturalSize(RECT* rect) {
  // Without an icon the answer is 0 and the rectangle is left as it came.
  if (ResourceID == 0 || !ColourIconExists(ResourceID)) return 0;
  RECT b;
  (void)GetIconBounds(&b, ResourceID);
  rect->right = rect->left + (b.right - b.left);
  rect->bottom = rect->top + (b.bottom - b.top);
  const int32_t g = FrameGrowth(Attrs);
  // The margin goes on all four sides, so left and top move too. A 32-pixel icon at left 10 first
  // gives 10 to 42, then 8 to 44 with a margin of 2.
  InflateRect(rect, g, g);
  return 1;
}

void CIconField::RecomputeFrame() {
  CBox::RecomputeFrame();
  // Only the frame grows. The content rectangle, in which the icon is drawn, is not touched here,
  // so the bevel lies around it.
  if (Attrs & kBoxDefaultLook) InflateRect(&frame, 2, 2);
}

void CIconField::DrawContent(int32_t parts) {
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  DrawBackground();
  if (Attrs & kBoxDefaultLook) DrawBevelFrame(&frame, 4, IsEditable(), Port3DLook(), (Attrs & kBoxNoFrame) ? 1 : 0);
  if (ResourceID != 0) (void)DrawFieldIcon(this, ResourceID, content, 0, &checked);
}

int32_t CIconField::WantsKey(int32_t character, int32_t key) {
  return CResField::WantsKey(character, key) && character == ' ' ? 1 : 0;
}

namespace {
// One chooser serves all icon fields, so its state belongs to the popup opened last.
CIconChooser gIconChooser;
}  // namespace

CPane* CIconField::CreateEditor() {
  CForm* form = GetForm();
  if (form == nullptr) return nullptr;
  // Filter reads this while Fill builds the list, so it has to be set before the list is filled.
  gIconChooser.ctrlHeld = gEventState.control != 0 ? 1 : 0;
  auto* list = new CListPane;
  // An empty rectangle at the box's lower left corner: it gives the popup a place, not a size.
  const RECT r{frame.left, frame.bottom, frame.left, frame.bottom};
  if (list->OpenPopup(form, kIconChooserStyle, r, this, nullptr, &gIconChooser, kListOwnerDrawItemSize,
                      kListOwnerDrawItemSize) != 0) {
    // A list that did not open is disposed of here, and the caller gets null instead of an editor.
    CPropertyRoot::Dispose(list);
    return nullptr;
  }
  if (list->popup != nullptr) list->popup->UpdateNow();
  (void)list->CanBeTarget();
  return list;
}

int32_t CIconField::EndEdit(CPane* editor) {
  int32_t id = 0;
  // Unless the list hands over a full 4-byte id, the field keeps its icon. Picking the same icon
  // again changes nothing either, since SetLong returns early on an equal id.
  if (static_cast<CListPane*>(editor)->GetData(&id, 4) == 4) (void)SetLong(id);
  return 0;
}

int32_t CIconField::DoCommand(int32_t command) {
  if (command == kCmdPastePicture || command == kCmdClearPicture) return 1;
  return 0;
}

// --- CSmallIconField ---

const PropertyEntry* CSmallIconField::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CResField::GetDescriptor(), "CSmallIconField", kClassIdSmallIconField, {});
  return d.data();
}

int32_t CSmallIconField::IsKindOf(int32_t classId) {
  return classId == kClassIdSmallIconField ? 1 : CResField::IsKindOf(classId);
}

void CSmallIconField::DrawContent(int32_t parts) {
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  // The backing is painted only for a box with its own colours on a port deeper than 2. The text
  // colour is set again afterwards so that the icon is not drawn with the fill colour current.
  if ((Attrs & kBoxOwnColours) && PortGetDepth() > 2) {
    PortSysColor(32, 0);
    PortPaintRect(&frame);
    PortSysColor(kPortColorWindowText, 0);
  }
  if (ResourceID != 0) (void)PortPlotIconID(&frame, ResourceID, 0x200);
}

// --- CPictField ---

CPictField::~CPictField() { KLDispose(&hMacPicture); }

const PropertyEntry* CPictField::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CResField::GetDescriptor(), "CPictField", kClassIdPictField,
                                                               {{"hMacPicture", kPropTypeData, &hMacPicture, 13}});
  return d.data();
}

int32_t CPictField::IsKindOf(int32_t classId) { return classId == kClassIdPictField ? 1 : CResField::IsKindOf(classId); }

int32_t CPictField::SetLong(int32_t value) {
  KLDispose(&hMacPicture);
  return CResField::SetLong(value);
}

int32_t CPictField::GetLong(int32_t* value) {
  // Own data has no resource number to report, so the value is left unset. GetValueProperty
  // switches to the data property under the same condition, and the two must agree.
  if (hMacPicture != 0) return 0;
  return CResField::GetLong(value);
}

int32_t CPictField::GetText(void* buffer, int32_t maximum) {
  if (hMacPicture == 0) return 0;
  KLHandleLock lock(hMacPicture);
  if (!lock) return 0;
  // A negative maximum counts as 0. The bytes are binary picture data, cut at the maximum and
  // given no terminator.
  const int32_t n = std::min<int32_t>(std::max(maximum, 0), static_cast<int32_t>(lock.size()));
  std::memcpy(buffer, lock.bytes(), static_cast<size_t>(n));
  return n;
}

int32_t CPictField::GetTextSize() { return hMacPicture != 0 ? static_cast<int32_t>(KLGetHandleSize(hMacPicture)) : 0; }

int CPictField::TakePicture(const void* bytes, uint32_t length) {
  KLHandle copy = 0;
  // The copy is made before the old picture goes, so a failed allocation leaves the field
  // unchanged, and the source may even lie in the old data.
  if (KLPtrToHand(bytes, &copy, length) != kNoErr) return 0;
  KLDispose(&hMacPicture);
  hMacPicture = copy;
  // An open picture window holds a copy of the old picture. Forgetting it here leaves it open, and
  // the next double click opens a new window with the new picture.
  pictureWindow = nullptr;
  return 1;
}

KLErr CPictField::SetExtraData(int32_t key, const void* bytes, int32_t length) {
  if (key == kPictureDataKey) {
    const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
    // Refused data leaves the field as it was and still answers kNoErr; an error code is returned
    // only when memory fails.
    if (CheckPictureData(bytes, n) != kPictureDataOk) return kNoErr;
    if (!TakePicture(bytes, n)) return kKLErrMemFull;
    Redraw(kDrawAll);
    return kNoErr;
  }
  const KLErr err = CResField::SetExtraData(key, bytes, length);
  Redraw(kDrawAll);
  return err;
}

int32_t CPictField::GetNaturalSize(RECT* rect) {
  RECT pictFrame{};
  bool found = false;
  // The field's own data is measured first, and the resource counts only without it. When neither
  // yields a frame the rectangle stays as it was.
  if (hMacPicture != 0) {
    KLHandleLock lock(hMacPicture);
    found = lock && GetPictFrame(lock.bytes(), lock.size(), &pictFrame);
  } else if (ResourceID != 0) {
    KLHandle h = KLGetResource(kTypePicture, ResourceID);
    if (h != 0) {
      KLHandleLock lock(h);
      found = lock && GetPictFrame(lock.bytes(), lock.size(), &pictFrame);
    }
  }
  if (!found) return 0;
  rect->right = rect->left + (pictFrame.right - pictFrame.left);
  rect->bottom = rect->top + (pictFrame.bottom - pictFrame.top);
  const int32_t g = FrameGrowth(Attrs);
  InflateRect(rect, g, g);
  return 1;
}

void CPictField::GetValueProperty(int32_t* id, int32_t* type) {
  // 13 is the id the descriptor gives hMacPicture. With own data the value is that handle,
  // otherwise the inherited resource number.
  if (hMacPicture != 0) {
    *id = 13;
    *type = kPropTypeData;
  } else {
    CResField::GetValueProperty(id, type);
  }
}

void CPictField::RecomputeFrame() {
  CBox::RecomputeFrame();
  if (Attrs & kBoxDefaultLook) InflateRect(&frame, 2, 2);
}

void CPictField::DrawContent(int32_t parts) {
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  RECT area = content;
  DrawBackground();
  if (Attrs & kBoxDefaultLook) {
    DrawBevelFrame(&frame, 4, IsEditable(), Port3DLook(), (Attrs & kBoxNoFrame) ? 1 : 0);
    // The picture gives way to the bevel by 2 pixels on each side.
    InflateRect(&area, -2, -2);
  }
  // Asked for only where the picture sits flat on a 3D form: no frame and not editable.
  const bool replaceWhite = Port3DLook() && (Attrs & kBoxNoFrame) && !(Attrs & kBoxEditable);
  if (hMacPicture == 0) {
    if (ResourceID == 0 && !reload) return;
    checked = 1;
    KLHandle h = KLGetResource(kTypePicture, ResourceID);
    // A bitmap resource counts only when no picture resource has this id.
    if (h == 0) h = KLGetResource(kTypeBitmap, ResourceID);
    if (h == 0) return;
    KLHandleLock lock(h);
    if (lock) DrawPictureBytes(lock.bytes(), lock.size(), area, replaceWhite);
    return;
  }
  KLHandleLock lock(hMacPicture);
  if (lock && lock.size() > 0) DrawPictureBytes(lock.bytes(), lock.size(), area, replaceWhite);
}

int32_t CPictField::DoubleClick(int32_t /*x*/, int32_t /*y*/) {
  // Nothing here clears the pointer when the user closes the window, so IsViewOpen has to confirm
  // it before it is used. A window still open is brought forward instead of opening a second one.
  if (pictureWindow != nullptr && IsViewOpen(pictureWindow)) {
    pictureWindow->Select();
    return 1;
  }
  if (hMacPicture == 0) return 0;
  // The window gets its own copy, so the field may drop or replace its picture while the window
  // stays open.
  KLHandle copy = KLHandToHand(hMacPicture);
  if (copy == 0) return 0;
  // This size stands when the picture's frame cannot be read.
  RECT pictFrame{0, 0, 200, 150};
  {
    KLHandleLock lock(copy);
    if (lock) (void)GetPictFrame(lock.bytes(), lock.size(), &pictFrame);
  }
  auto* window = new CWind;
  // The view draws at the picture's own coordinates, so the frame's right and bottom count here,
  // not its width and height. The least size is 80 by 40: a frame ending at 300, 20 gives a window
  // from 80, 80 to 380, 120.
  RECT outer{80, 80, 80 + std::max<int32_t>(pictFrame.right, 80), 80 + std::max<int32_t>(pictFrame.bottom, 40)};
  if (window->Create(kFrameCaption | kFrameBorder | kFrameSysMenu | kFrameOnDesktop, &outer, nullptr, 101, 0) != 0) {
    CPropertyRoot::Dispose(window);
    KLDispose(&copy);
    return 0;
  }
  KLStr255 title;
  window->SetTitle(KLGetIndString(title, kPictureWindowTitleList, 1) != 0 && title[0] != 0
                       ? KLPStrToString(title).c_str()
                       : "Picture");
  auto* view = new CPictureView;
  // From here the view owns the copy and its destructor frees it, so the failure path below
  // disposes of the view alone.
  view->picture = copy;
  RECT client{};
  GetClientRect(window->hwnd, &client);
  if (view->CreatePane(kPictureView, client, window, window) != 0) CPropertyRoot::Dispose(view);
  window->Show();
  pictureWindow = window;
  return 1;
}

int32_t CPictField::WantsKey(int32_t character, int32_t key) {
  return CResField::WantsKey(character, key) && character == ' ' ? 1 : 0;
}

int32_t CPictField::KeyChar(int32_t character, int32_t key) {
  // Backspace is accepted either as character 8 or as the key code.
  if (character == 8 || key == VK_BACK) return DoCommand(kCmdClearPicture);
  return 0;
}

int32_t CPictField::DoCommand(int32_t command) {
  switch (command) {
    // Cut is Copy followed by Clear, and Clear's answer counts. On a field that is not editable
    // the picture is still copied, but nothing is removed and the answer is 0.
    case kCmdCutPicture:
      (void)DoCommand(kCmdCopyPicture);
      return DoCommand(kCmdClearPicture);
    case kCmdCopyPicture: {
      if (gClipboard == nullptr) return 1;
      std::vector<uint8_t> bytes;
      // Copy also works for a picture that comes from a resource. With nothing to copy the command
      // still answers 1, so it counts as handled.
      KLHandle h = hMacPicture != 0 ? hMacPicture : KLGetResource(kTypePicture, ResourceID);
      if (h == 0) return 1;
      {
        KLHandleLock lock(h);
        if (lock) bytes.assign(lock.bytes(), lock.bytes() + lock.size());
      }
      if (bytes.empty()) return 1;
      std::unique_ptr<CTransferData> item(new CClipData(&bytes, dtMacPICT));
      (void)SetClipboardObject(&item);
      return 1;
    }
    case kCmdPastePicture: {
      if (!IsEditable()) return 0;
      // Paste takes a device-independent bitmap and turns it into picture data, so afterwards the
      // field owns its picture.
      std::unique_ptr<CClipData> data = GetClipboardDataOfType(dtMSWDIB);
      if (data == nullptr || data->Data().size() < sizeof(BITMAPINFOHEADER)) return 1;
      const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(data->Data().data());
      if (header->biSize < sizeof(BITMAPINFOHEADER) || header->biSize > data->Data().size()) return 1;
      // Up to 8 bits per pixel a colour table stands between header and pixels, and a biClrUsed of
      // 0 means a full table. With 4 bits and a 40-byte header that is 16 entries of 4 bytes, so
      // the pixels start at 40 + 64 = 104.
      const uint32_t colours = header->biBitCount <= 8 ? (header->biClrUsed != 0 ? header->biClrUsed : 1u << header->biBitCount) : 0;
      const size_t bitsAt = header->biSize + colours * sizeof(RGBQUAD);
      if (bitsAt > data->Data().size()) return 1;
      HDC screen = GetDC(nullptr);
      HBITMAP bitmap = CreateDIBitmap(screen, header, CBM_INIT, data->Data().data() + bitsAt,
                                      reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS);
      ReleaseDC(nullptr, screen);
      if (bitmap == nullptr) return 1;
      KLHandle picture = HBITMAPToPict(bitmap, nullptr);
      DeleteObject(bitmap);
      if (picture == 0) return 1;
      // The old picture goes only once the new one exists, so each early return above leaves the
      // field as it was.
      KLDispose(&hMacPicture);
      hMacPicture = picture;
      Redraw(kDrawAll);
      pictureWindow = nullptr;
      // Committed last, when the handle already holds the new picture.
      CommitBoxValue(this);
      return 1;
    }
    case kCmdClearPicture:
      // Clear removes only the field's own data. A picture shown from a resource stays, and the
      // answer is 0.
      if (!IsEditable() || hMacPicture == 0) return 0;
      KLDispose(&hMacPicture);
      Redraw(kDrawAll);
      pictureWindow = nullptr;
      CommitBoxValue(this);
      return 1;
    default:
      return 0;
  }
}

void CPictField::UpdateMenus() {
  if (gMenuBar != nullptr) {
    if (ClipboardHasType(dtMSWDIB)) (void)gMenuBar->EnableItem(kCmdPastePicture);
    if (hMacPicture != 0) {
      for (int32_t c : {kCmdCopyPicture, kCmdClearPicture, kCmdCutPicture}) (void)gMenuBar->EnableItem(c);
    }
  }
  CResField::UpdateMenus();
}

// --- CIconChooser ---

namespace {

// Only notes the ids as they come; Fill filters and sorts them once the enumeration is over.
int32_t CollectIcon(KLOSType /*type*/, int32_t id, const unsigned char* /*name*/, void* context) {
  static_cast<std::vector<int32_t>*>(context)->push_back(id);
  return 0;
}

}  // namespace

int32_t CIconChooser::Filter(int32_t id) { return IconChooserShows(id, ctrlHeld); }

void CIconChooser::Fill(CListPane* list) {
  std::vector<int32_t> ids;
  ids.reserve(kIdGrowth);
  (void)KLEnumResources(kTypeColourIcon, CollectIcon, &ids);
  std::vector<int32_t> shown;
  for (int32_t id : ids) {
    // Id 0 is left out because the fields take it to mean no icon.
    if (id > 0 && Filter(id)) shown.push_back(id);
  }
  std::sort(shown.begin(), shown.end());
  // std::unique drops only neighbouring duplicates, so the sort has to come first: 5, 3, 5 becomes
  // 3, 5, 5 and then 3, 5.
  shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
  for (int32_t id : shown) (void)list->AddItem(id);
}

void CIconChooser::DrawItem(CListPane* /*list*/, int32_t selected, const RECT& rect, int32_t /*index*/, int32_t value) {
  RECT cell = rect;
  PortSysColor(selected ? 13 : 30, 0);
  PortPaintRect(&cell);
  RECT icon = rect;
  // 4 pixels off each side leave a 32-pixel square in a 40-pixel cell.
  InflateRect(&icon, -4, -4);
  (void)PortPlotIconID(&icon, value, selected ? 0x80 : 0);
  if (showIds) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d", value);
    // The id starts 40 pixels in, to the right of the icon's square.
    PortMoveTo(rect.left + 40, rect.top + 22);
    PortDrawText(text, n);
  }
  if (selected) {
    PortSysColor(kPortColorWindowText, 0);
    PortFrameRect(&cell);
  }
  // Leaves the port in the window text colour, so the next drawing does not inherit the cell's
  // fill colour.
  PortSysColor(kPortColorWindowText, 0);
}

void RegisterResFieldClasses() {
  RegisterBoxClass<CResField>(kClassIdResField);
  RegisterBoxClass<CIconField>(kClassIdIconField);
  RegisterBoxClass<CSmallIconField>(kClassIdSmallIconField);
  RegisterBoxClass<CPictField>(kClassIdPictField);
}
