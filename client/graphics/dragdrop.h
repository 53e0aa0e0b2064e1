// Drag and drop between the program's windows: a transfer object dragged out of a view
// (DoDragTransfer) and the one drop target of the program, which finds the window under the
// mouse and hands each phase of a drag to its view (CView::DragAction) with the dragged
// items as a transfer object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/graphics/transfer.h"
#include "platform/win32/ole.h"

// Drag flags handed to views.
inline constexpr int32_t kDragAllowMove = 1;
inline constexpr int32_t kDragAllowCopy = 2;
inline constexpr int32_t kDragAllowLink = 4;
inline constexpr int32_t kDragAlt = 0x0100;
inline constexpr int32_t kDragShift = 0x0200;
inline constexpr int32_t kDragCtrl = 0x0800;
// Outcomes and view answers.
inline constexpr int32_t kDragNone = 0;
inline constexpr int32_t kDragCopy = 1;
inline constexpr int32_t kDragMove = 2;
inline constexpr int32_t kDragLink = 3;
inline constexpr int32_t kDragFailed = 5;

// The data object over a transfer object (owned): its item 0 in every clipboard format its
// data types map to.
class CDataObject : public IDataObject {
 public:
  explicit CDataObject(std::unique_ptr<CTransferData> source) : source_(std::move(source)) {}
  HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT QueryGetData(const FORMATETC* format) override;
  CTransferData* Source() const { return source_.get(); }

 private:
  std::unique_ptr<CTransferData> source_;
};

// The dropped items: read straight from the transfer object of a drag this program started,
// else from the data object's clipboard formats.
class CDropData : public CTransferData {
 public:
  explicit CDropData(IDataObject* data);
  // Files dropped by another program (CF_HDROP) are items of their own: item i gives the
  // path of file i as dtCFile.
  int32_t GetCount() override;
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override;
  int32_t GetItemInfo(int32_t index, TransferItemInfo* out) override;
  CTransferData* InProcessSource() const { return source_; }

 private:
  // The files of a foreign drop (read once); empty when it offers none.
  const std::vector<std::string>& DroppedFiles();

  IDataObject* data_;        // not owned
  CTransferData* source_;    // not owned; null for a foreign drag
  bool filesRead_ = false;
  std::vector<std::string> files_;
};

// Drags the transfer object (taken: *object is cleared) with the allowed actions (bits 1
// move, 2 copy, 4 link) until it is dropped: 1 copy, 2 move, 3 link, 0 none, 5 when the
// drag could not run. Through OLE when it is bound, which lets other programs take the drop;
// without it the drag stays inside the program's own windows.
int32_t DoDragTransfer(std::unique_ptr<CTransferData>* object, int32_t allowed);
// While a drag this program started runs: its transfer object, else null.
CTransferData* CurrentDragSource();
// Non-zero while a view handles a drag phase or a drag of this program runs.
int32_t DragNesting();

// The program's drop target for a window (the pane or window calls it when made and gone);
// nothing without OLE (client/graphics/olebinding.h).
void RegisterDropWindow(HWND hwnd);
void RevokeDropWindow(HWND hwnd);
// A new counted drop target for OLE (the binding makes the one of the process), null without
// memory.
IDropTarget* NewDropTarget();

// The drop action the key state asks for among the allowed ones (flags as above): where a
// move is allowed, Ctrl copies (when copies are allowed), else Shift links (when links are),
// else it moves; where it is not, a copy when allowed, else a link, else 0.
int32_t FlagsToViewKind(int32_t flags);
// Flags from the source's allowed effects and a key state.
int32_t DragFlags(DWORD effects, DWORD keyState);
