// The clipboard by data type: the program's data types mapped to clipboard formats (its own
// registered ones for styled text, RTF, URLs, GIF and PNG), a transfer object put on the
// clipboard by the copy commands, and the clipboard read back as a requested data type by
// the paste commands, images converted on the way.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/graphics/transfer.h"
#include "platform/win32/user.h"

class CClipboard {
 public:
  // Registers the program's formats and becomes the program's clipboard object.
  CClipboard();
  // Deletes a held transfer object; the program has no clipboard object afterwards.
  ~CClipboard();
  CClipboard(const CClipboard&) = delete;
  CClipboard& operator=(const CClipboard&) = delete;

  // Forgets the held transfer object (what is on the clipboard stays there).
  void Clear();
  CTransferData* Held() const { return held_.get(); }

  UINT rtfFormat = 0;
  UINT urlFormat = 0;
  UINT parcelFormat = 0;
  UINT gifFormat = 0;
  UINT pngFormat = 0;

 private:
  friend int32_t SetClipboardObject(std::unique_ptr<CTransferData>* object);
  std::unique_ptr<CTransferData, KLObjectDeleter> held_;
};

// The program's clipboard object, or null (no clipboard support).
extern CClipboard* gClipboard;

// The window layer's render hooks, installed by the clipboard object: a format's data type,
// the rendering of one type asked for late (-1: every form went on the clipboard at the
// copy, nothing is left to render) and of all of them at the end (FlushClipboard).
int32_t ClipboardFormatType(UINT format);
int32_t RenderClipboardType(int32_t dataType);
int32_t RenderAllClipboardTypes();
// What the program offers stays on the clipboard after it ends (deskclient calls it at exit):
// 0, or -1 when X11 shows the screen and no clipboard manager took it.
int32_t FlushClipboard();

// The clipboard format of a data type (0: not exchanged this way) and the reverse (for
// the low 16 bits of a format; private formats by their name).
UINT FormatForType(int32_t type);
int32_t TypeForFormat(UINT format);
// "Velloridge Data Format:%d": the private format of a type, and its type back (0 for a
// standard format or a foreign name).
UINT PrivateFormatForType(int32_t type);
int32_t TypeForPrivateFormat(UINT format);

// Replaces the clipboard's contents with every form the transfer object's item 0 can take
// and keeps the object; *object is taken (cleared) either way. 0, or -1 without an object,
// without a clipboard object, or when the clipboard cannot be opened.
int32_t SetClipboardObject(std::unique_ptr<CTransferData>* object);
// The clipboard's data as a data type: a one-item transfer object, or null. Text as type
// 5 has every CR LF, lone LF and lone CR made one CR; GIF and PNG not on the clipboard are
// made from its bitmap.
std::unique_ptr<CClipData> GetClipboardDataOfType(int32_t type);
// 1 when GetClipboardDataOfType can find data for the type.
int32_t ClipboardHasType(int32_t type);
// The data types of the forms the clipboard offers, in its order, at most `maximum`.
std::vector<int32_t> ClipboardDataTypes(int32_t maximum);
