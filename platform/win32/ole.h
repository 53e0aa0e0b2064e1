// ole32-shaped interfaces of our OLE stand-in, the shared libraries "OLE32.DLL" and
// "OLEAUT32.DLL" (platform/ole32) that a program loads at run time and calls only through
// the entry points it looked up (GetProcAddress). Only what the programs use: the interfaces
// are plain C++ classes whose IUnknown defaults count nothing (the caller owns the object and
// keeps it alive while it is registered or a drag runs; a class that counts overrides them),
// and data comes in global memory only.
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
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_POINTER ((HRESULT)0x80004003L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_OBJNOTREG ((HRESULT)0x800401FBL)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define TYPE_E_LIBNOTREGISTERED ((HRESULT)0x8002801DL)
#define TYPE_E_CANTLOADLIBRARY ((HRESULT)0x80029C4AL)
#define CLIPBRD_E_CANT_OPEN ((HRESULT)0x800401D0L)

#define CLSCTX_INPROC_SERVER 1
#define CLSCTX_LOCAL_SERVER 4
#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1

#define DROPEFFECT_NONE 0
#define DROPEFFECT_COPY 1
#define DROPEFFECT_MOVE 2
#define DROPEFFECT_LINK 4

#ifndef MK_ALT
#define MK_ALT 0x0020
#endif

#define DVASPECT_CONTENT 1
#define TYMED_HGLOBAL 1

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID, IID, CLSID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
inline bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         __builtin_memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// A wide text with its byte length in the 4 bytes before it (SysAllocStringLen).
typedef uint16_t OLECHAR;
typedef OLECHAR* BSTR;

class IUnknown {
 public:
  virtual ~IUnknown() = default;
  virtual HRESULT QueryInterface(REFIID /*iid*/, void** out) {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  virtual ULONG AddRef() { return 1; }
  virtual ULONG Release() { return 1; }
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

// The task allocator (CoGetMalloc).
class IMalloc : public IUnknown {
 public:
  virtual void* Alloc(SIZE_T size) = 0;
  virtual void Free(void* block) = 0;
};

class ITypeInfo : public IUnknown {};
class ITypeLib : public IUnknown {};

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

class IDataObject : public IUnknown {
 public:
  // S_OK with the medium filled (the receiver frees it), or DV_E_FORMATETC.
  virtual HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;
  // S_OK when GetData could give the format, else DV_E_FORMATETC.
  virtual HRESULT QueryGetData(const FORMATETC* format) = 0;
};

class IDropSource : public IUnknown {
 public:
  // S_OK to go on, DRAGDROP_S_DROP or DRAGDROP_S_CANCEL.
  virtual HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) = 0;
  virtual HRESULT GiveFeedback(DWORD /*effect*/) { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

class IDropTarget : public IUnknown {
 public:
  // *effect: in, the effects the source allows; out, the one the target would take.
  virtual HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
};

// The entry points of the libraries, as the program looks them up by name. Each is declared
// here with its standard arguments; a program calls them only through the pointers it bound.
extern "C" {
// OLE32.DLL.
// S_OK the first time on the calling thread, S_FALSE when OLE is initialised there already.
// The first start also lets drops from other programs of the desktop (platform/user/filedrop.h)
// reach the registered drop targets.
HRESULT OleInitialize(void* reserved);
void OleUninitialize();
void ReleaseStgMedium(STGMEDIUM* medium);
// Counts (lock) or gives up (unlock) one outside reference to the object: it lives until then.
HRESULT CoLockObjectExternal(IUnknown* object, BOOL lock, BOOL lastUnlockReleases);
HRESULT CoGetMalloc(DWORD context, IMalloc** out);
// The target of a window (one per window). DRAGDROP_E_INVALIDHWND for a handle that is no
// window, DRAGDROP_E_ALREADYREGISTERED when it has one, E_INVALIDARG for a null target,
// CO_E_NOTINITIALIZED before OleInitialize.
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
// A data object over what the clipboard holds now (the caller deletes it); CLIPBRD_E_CANT_OPEN.
HRESULT OleGetClipboard(IDataObject** out);
// The stand-in renders no data object onto the clipboard (E_NOTIMPL): programs put their data
// there with the clipboard of the window system. Flushing has then nothing to render (S_OK).
HRESULT OleSetClipboard(IDataObject* data);
HRESULT OleFlushClipboard();
// The library's version: major in the high 16 bits, minor in the low.
DWORD OleBuildVersion();
// Class objects of this process: registered with a cookie (the object is counted), revoked by
// it (CO_E_OBJNOTREG for an unknown cookie), and found by class id (REGDB_E_CLASSNOTREG).
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* server, REFIID iid, void** out);

// OLEAUT32.DLL.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // null when out of memory
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);      // characters; 0 for null
UINT SysStringByteLen(BSTR text);  // bytes; 0 for null
// The stand-in has no type library compiler's output to read: every library is
// TYPE_E_LIBNOTREGISTERED (by id) or TYPE_E_CANTLOADLIBRARY (by file), and no standard
// dispatch object is made (E_NOTIMPL).
HRESULT LoadRegTypeLib(REFIID library, WORD major, WORD minor, DWORD locale, ITypeLib** out);
HRESULT LoadTypeLib(const OLECHAR* file, ITypeLib** out);
HRESULT CreateStdDispatch(IUnknown* outer, void* object, ITypeInfo* info, IUnknown** out);
}

// Of the window system, not of OLE: a global block holding a copy of the bytes.
HGLOBAL GlobalAllocBytes(const void* bytes, SIZE_T size);  // GMEM_MOVEABLE copy, or null
