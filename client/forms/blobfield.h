// CBlobField: the field that holds one block of content of any kind (a picture, an image
// file, data a client extension can show) and shows it through a viewer, an instance of a
// client extension. Its value is a data handle that may begin with a blob header
// (blobdata.h) naming the content's type and name. It takes pasted bitmaps, imported and
// dropped files, copies its rendering to the clipboard, can be dragged out and opens its
// content in a window of its own.
//
// The viewers come from the extension host, which installs itself with SetBlobViewerHost.
// Until one is installed (or when no component fits the data) the field shows only its frame
// and keeps its data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/forms/field.h"
#include "client/graphics/transfer.h"
#include "runtime/klrestypes.h"

class CBlobContentPane;
class CBlobField;
class CWind;

inline constexpr int32_t kClassIdBlobField = 36;
// The value property: id 28, a data handle.
inline constexpr int32_t kBlobValuePropertyId = 28;

// Answers of the viewer and of the field's extension-host calls.
inline constexpr int32_t kBlobNotSupported = 5005;
// Import failures.
inline constexpr int32_t kBlobImportFailed = 6001;
// The alert that reports a copy that could not be made (with the error).
inline constexpr int32_t kAlertCopyFailed = 4060;
// String 2385: what the content window's title adds to the form window's.
inline constexpr int32_t kBlobWindowTitleString = 2385;

// Commands a blob field handles besides the edit commands.
inline constexpr int32_t kCmdBlobImport = 402;

// Modifier bits handed to a viewer with a click.
inline constexpr int32_t kBlobClickThird = 0x100;
inline constexpr int32_t kBlobClickShift = 0x200;
inline constexpr int32_t kBlobClickControl = 0x800;
// Capability bit of a component that asks for double clicks.
inline constexpr uint32_t kBlobViewerDoubleClicks = 8;

// One instance of a client extension showing a blob field's data. Every answer that is a
// result is the extension's: 0 success, else its code.
class CBlobViewer {
 public:
  virtual ~CBlobViewer() = default;
  // The component the instance belongs to (as FindComponentForData answers it).
  virtual int32_t ComponentId() const = 0;
  // The component's capability bits.
  virtual uint32_t Capabilities() const = 0;
  // The data as one chunk, then its end.
  virtual int32_t SendData(const uint8_t* bytes, size_t length) = 0;
  // Draws into `dest` on the current port, clipped to `clip`.
  virtual int32_t Draw(const RECT& dest, const RECT& clip) = 0;
  // The content's height and width.
  virtual int32_t GetExtent(int32_t* height, int32_t* width) = 0;
  // A click at a point of the drawing port with the modifier bits above, and a key: 0 when
  // the extension used it.
  virtual int32_t Click(int32_t x, int32_t y, int32_t modifiers) = 0;
  virtual int32_t Key(int32_t character, int32_t key) = 0;
  // Client commands 5, 6 and 9: 0 when the extension carried the command out.
  virtual int32_t Command(int32_t command) = 0;
  // True once the window of the extension's own that showed the data was closed: the viewer
  // shows nothing more, and showing the data again takes a new one.
  virtual bool Closed() const { return false; }

  // The field the extension calls back; null once the viewer was handed to a content pane.
  CBlobField* owner = nullptr;
};

// What the extension host offers blob fields.
class CBlobViewerHost {
 public:
  virtual ~CBlobViewerHost() = default;
  // The component best suited to the data (type and length-prefixed name may be 0 and null
  // when the data has no header): its id, 0 when none fits.
  virtual int32_t FindComponentForData(KLOSType type, const unsigned char* name, const uint8_t* bytes,
                                       size_t length) = 0;
  // A new instance of the component for the field, or null when it cannot be made.
  virtual std::unique_ptr<CBlobViewer> NewViewer(int32_t componentId, CBlobField* owner) = 0;
};

// The extension host installs itself at start and withdraws with null (not owned).
void SetBlobViewerHost(CBlobViewerHost* host);
CBlobViewerHost* GetBlobViewerHost();

class CBlobField : public CBox {
 public:
  // Releases the data; a viewer whose content window is still open goes to that window's
  // pane, any other is destroyed.
  ~CBlobField() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;

  // Setting the data (see the .cpp): n, or -1 when memory failed or a whole blob's header
  // was refused.
  int32_t SetText(const void* bytes, int32_t length) override;
  // At most `maximum` bytes of the data (0 without any). The field keeps its data whatever
  // its viewer does with it: it is given out as often as it is asked for.
  int32_t GetText(void* buffer, int32_t maximum) override;
  int32_t GetTextSize() override;
  // Whatever the key: SetText. 0, or 4118 for a refused blob, -1 when memory failed.
  KLErr SetExtraData(int32_t key, const void* bytes, int32_t length) override;
  void GetValueProperty(int32_t* id, int32_t* type) override;
  // The rectangle becomes the field's bounds; answers 0.
  int32_t GetNaturalSize(RECT* rect) override;
  void DrawContent(int32_t parts) override;
  void Click(int32_t x, int32_t y) override;
  int32_t DoubleClick(int32_t x, int32_t y) override;
  int32_t KeyChar(int32_t character, int32_t key) override;
  int32_t WantsKey(int32_t character, int32_t key) override;
  CPane* CreateEditor() override { return nullptr; }
  void AdjustCursor() override;
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;

  // A whole blob (a drop, or SetText): closes the content window and the viewer, keeps
  // header length + data length of bytes that begin with a header (never more than given),
  // then SetText. n, or -1 for a header shorter than 74 bytes, a header length below 74 or
  // beyond the bytes, or memory.
  int32_t SetWholeBlob(const uint8_t* bytes, int32_t length);
  // Reads a file into the field as a blob with its header (import and files dropped on a
  // form) and shows it anew: 0, or 6001 when it cannot be read (the field keeps what it held).
  int32_t ImportFile(const char* path);
  // A dropped picture: a whole blob of type 'PICT' whose data is a 512-byte picture-file
  // header area followed by the picture. n, or -1 (as SetWholeBlob).
  int32_t TakePicture(const uint8_t* picture, size_t length);
  // The extension asks for its data to be sent: the field's value goes to its form's
  // sending of field data (0); 5005 without a viewer.
  int32_t ExtensionSendData();

  // The field rendered offscreen (parts 7) over the viewer's extent (the content's own size
  // at the frame's top left) as picture data: 0, or -1 when it could not be made.
  int32_t RenderPicture(std::vector<uint8_t>* picture);
  // The field's data without giving it out (the drag's blob data): empty without any.
  std::vector<uint8_t> PeekData() const;

  CBlobViewer* viewer() const { return viewer_.get(); }
  CWind* contentWindow() const { return contentWindow_; }

  KLHandle hData = 0;     // owned, or null
  CForm* form = nullptr;  // not owned: the pane that handed itself over at the end of data

 private:
  // Opens the viewer on hData: nothing without a host, data or a component. The viewer is
  // given a copy: hData stays the field's.
  void OpenViewer();
  void DestroyViewer();
  void CloseContentWindow();
  void OpenContentWindow();
  void RefreshContentWindow();
  // Paste a bitmap from the clipboard (data type 10).
  void PasteBitmap();
  void TellForm();
  int32_t CopyToClipboard();

  std::unique_ptr<CBlobViewer> viewer_;
  // A viewer was tried for the data held: drawing does not try again (a user's click does).
  bool viewerTried_ = false;
  CWind* contentWindow_ = nullptr;       // not owned: a window of its own while open
  CBlobContentPane* contentPane_ = nullptr;  // not owned: the content window's pane
};

// The field's drag item: one item (index 0) with the field's bounds and data type 7; as
// type 7 the field's rendering, as type 21 its data.
class CBlobDragItem : public CTransferData {
 public:
  explicit CBlobDragItem(CBlobField* field) : field_(field) {}
  // 0, 6005 for an index other than 0, 6004 for another type, 6001 when there is nothing.
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override;
  int32_t GetItemInfo(int32_t index, TransferItemInfo* out) override;

 private:
  CBlobField* field_;  // not owned: the drag runs while the field lives
};

void RegisterBlobFieldClasses();
