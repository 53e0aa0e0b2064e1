// The automation object "Velloridge.Protocol.1", served through OLE: the application's start-up
// registers its class object (a local server for many users) when OLE is ready, and the door's
// automation conversation (urldoor.h) reaches the object through OLE's class objects and calls
// its Open with the URL, which the application opens as a typed one. Without OLE there is no
// automation server and the conversation is denied.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/ole.h"

inline constexpr GUID CLSID_VelloridgeProtocol = {0x77106400, 0x8F21, 0x11d0, {0x82, 0x9A, 0x00, 0x80, 0xC8, 0x2F, 0x93, 0x35}};
inline constexpr GUID LIBID_QVProtocol = {0x77106401, 0x8F21, 0x11d0, {0x82, 0x9A, 0x00, 0x80, 0xC8, 0x2F, 0x93, 0x35}};
inline constexpr GUID IID_IProtocol = {0x77106402, 0x8F21, 0x11d0, {0x82, 0x9A, 0x00, 0x80, 0xC8, 0x2F, 0x93, 0x35}};
inline constexpr GUID DIID_DProtocol = {0x77106403, 0x8F21, 0x11d0, {0x82, 0x9A, 0x00, 0x80, 0xC8, 0x2F, 0x93, 0x35}};

// The object's interface, after IUnknown's (the type library places IDispatch's between).
class IProtocol : public IUnknown {
 public:
  // Does nothing: 1.
  virtual HRESULT Initialize(IUnknown* protocol) = 0;
  // Hands the URL (a wide text; the high bytes are dropped) to the application: S_OK when it
  // took it, E_FAIL when not, E_INVALIDARG for an empty one.
  virtual HRESULT Open(BSTR url) = 0;
};

// The registry entries of the object, its type library and interfaces (HKEY_CLASSES_ROOT):
// 0, or the first registry error (later entries not written).
int32_t RegisterAutomationServer();
// Registers the entries, checks OLE's version (23.639 or later, else "Error: Incompatible OLE
// libraries" and E_FAIL), makes the object and registers its class factory with OLE. 0 or the
// OLE error; E_FAIL when OLE is not ready.
HRESULT StartAutomationServer();
// Revokes the class object and lets the object go.
void StopAutomationServer();
// Opens the URL through the registered automation object: 1 when the application took it, 0
// when it did not or no automation server runs.
int32_t OpenThroughAutomation(const std::string& url);
