// ole32-shaped drag and drop: windows register a drop target, a drag source runs the
// modal drag loop, and the data travels in a data object. Only what the program uses: the
// interfaces are plain C++ classes (no reference counting; the caller owns every object
// and keeps it alive for as long as it is registered or the drag runs), and data comes in
// global memory only.
#pragma once

#include "platform/win32/user.h"

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define DV_E_FORMATETC ((HRESULT)0x80040064L)
#define DRAGDROP_S_DROP ((HRESULT)0x00040100L)
#define DRAGDROP_S_CANCEL ((HRESULT)0x00040101L)
#define DRAGDROP_S_USEDEFAULTCURSORS ((HRESULT)0x00040102L)
#define DRAGDROP_E_NOTREGISTERED ((HRESULT)0x80040100L)
#define DRAGDROP_E_ALREADYREGISTERED ((HRESULT)0x80040101L)
#define DRAGDROP_E_INVALIDHWND ((HRESULT)0x80040102L)

#define DROPEFFECT_NONE 0
#define DROPEFFECT_COPY 1
#define DROPEFFECT_MOVE 2
#define DROPEFFECT_LINK 4

#ifndef MK_ALT
#define MK_ALT 0x0020
#endif

#define DVASPECT_CONTENT 1
#define TYMED_HGLOBAL 1

typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL;

typedef struct tagFORMATETC {
  UINT cfFormat;
  void* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
} FORMATETC;

typedef struct tagSTGMEDIUM {
  DWORD tymed;
  HGLOBAL hGlobal;  // freed by the receiver (ReleaseStgMedium)
} STGMEDIUM;

class IDataObject {
 public:
  virtual ~IDataObject() = default;
  // S_OK with the medium filled (the receiver frees it), or DV_E_FORMATETC.
  virtual HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;
  // S_OK when GetData could give the format, else DV_E_FORMATETC.
  virtual HRESULT QueryGetData(const FORMATETC* format) = 0;
};

class IDropSource {
 public:
  virtual ~IDropSource() = default;
  // S_OK to go on, DRAGDROP_S_DROP or DRAGDROP_S_CANCEL.
  virtual HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) = 0;
  virtual HRESULT GiveFeedback(DWORD /*effect*/) { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

class IDropTarget {
 public:
  virtual ~IDropTarget() = default;
  // *effect: in, the effects the source allows; out, the one the target would take.
  virtual HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
};

// The target of a window (one per window). DRAGDROP_E_INVALIDHWND for a handle that is no
// window, DRAGDROP_E_ALREADYREGISTERED when it has one, E_INVALIDARG for a null target.
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target);
HRESULT RevokeDragDrop(HWND hwnd);  // DRAGDROP_E_NOTREGISTERED when it has none

// Runs the drag until the source drops or cancels: the mouse and keys are read from the
// thread's queue (other messages are dispatched), and the target of the registered window
// under the mouse (the window or the nearest ancestor with one) is told as the mouse
// enters, moves over and leaves it. Key states carry MK_LBUTTON, MK_RBUTTON, MK_SHIFT,
// MK_CONTROL and MK_ALT. DRAGDROP_S_DROP with the target's effect, DRAGDROP_S_CANCEL (effect
// none), or E_INVALIDARG for a missing argument. A quit message cancels the drag (and is
// put back).
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect);

HGLOBAL GlobalAllocBytes(const void* bytes, SIZE_T size);  // GMEM_MOVEABLE copy, or null
void ReleaseStgMedium(STGMEDIUM* medium);
