/*
 * Serves one COM object that takes a URL from another program and hands it to the application, and
 * holds the client half that sends a URL to such an object. StartAutomationServer writes the
 * registry entries, checks the OLE version, makes the object and registers the class factory;
 * StopAutomationServer undoes the last two steps and leaves the registry as it is. The object, the
 * factory and the registration cookie are globals, and a non-null object pointer is what marks the
 * server as started. OpenThroughAutomation keeps no state: it walks from class object to factory
 * to IProtocol, calls Open and lets go of what it took.
 */
#include "client/desk/automation.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/desk/urldoor.h"
#include "client/graphics/olebinding.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "runtime/klconsole.h"

namespace {

constexpr uint16_t kRequiredMajor = 23, kRequiredMinor = 639;
constexpr size_t kUrlMax = 1024;

// CLSID_VelloridgeProtocol, for example, becomes {77106400-8F21-11D0-829A-0080C82F9335}: 38
// characters and a zero, which fits the 40-byte buffer.
std::string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string ProgramPath() {
  char path[4096] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A path that does not fit makes the call answer the full buffer size, so n equal to the size
  // counts as failure and the bare program name is used.
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string("deskclient.exe");
}

// The default value of a sub-key of HKEY_CLASSES_ROOT: 0 or the registry's error.
LONG SetDefault(const std::string& key, const std::string& value) {
  HKEY h = nullptr;
  LONG e = RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
  if (e != ERROR_SUCCESS) return e;
  // The null value name addresses the key's default value. The size counts the terminating zero,
  // as REG_SZ data requires.
  e = RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
  (void)RegCloseKey(h);
  return e;
}

// The automation object: IUnknown itself, IProtocol through the inner object. IDispatch and
// DProtocol need the standard dispatch object over the type library, which OLE's stand-in
// cannot give, so they are not answered.
class CProtocolObject : public IUnknown {
 public:
  // The count starts at 1 for the reference held by gProtocolObject, so clients that pair their
  // calls properly never bring it to zero.
  CProtocolObject() : inner_(this) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = iid == IID_IUnknown ? static_cast<void*>(this) : iid == IID_IProtocol ? static_cast<void*>(&inner_) : nullptr;
    if (*out == nullptr) return E_NOINTERFACE;
    (void)AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    if (--references_ > 0) return references_;
    // The last reference gone: the program ends.
    PostQuitMessage(0);
    delete this;
    return 0;
  }

 private:
  // Presents IProtocol from inside the outer object. Its three IUnknown methods forward to the
  // outer one, so both interfaces share one reference count and a query for IUnknown gives the
  // same pointer from either side, as COM identity demands.
  class CInner : public IProtocol {
   public:
    explicit CInner(CProtocolObject* outer) : outer_(outer) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return outer_->QueryInterface(iid, out); }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }
    HRESULT Initialize(IUnknown* /*protocol*/) override { return 1; }
    HRESULT Open(BSTR url) override {
      // A missing SysStringLen gives length 0, so the call is then refused like one with an empty
      // URL.
      const UINT length = gOle.pSysStringLen != nullptr ? gOle.pSysStringLen(url) : 0;
      if (length == 0) return E_INVALIDARG;
      std::string text;
      // Keeps the low byte of each wide character, so 0x0141 arrives as 0x41. Text past kUrlMax
      // characters is cut off, not refused.
      for (UINT i = 0; i < length && text.size() < kUrlMax; ++i) text += static_cast<char>(url[i] & 0xFF);
      return OpenURLFromAutomation(text) == 1 ? S_OK : E_FAIL;
    }

   private:
    CProtocolObject* outer_;
  };

  CInner inner_;
  ULONG references_ = 1;
};

class CProtocolFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
    return *out != nullptr ? S_OK : E_NOINTERFACE;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  HRESULT LockServer(BOOL /*lock*/) override { return S_OK; }
};

CProtocolObject* gProtocolObject = nullptr;
CProtocolFactory gFactory;
DWORD gCookie = 0;

// Makes nothing new: every caller gets an interface on the one shared object, with a reference
// added by its QueryInterface. The body stands down here because it needs gProtocolObject,
// declared after the class.
HRESULT CProtocolFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  return gProtocolObject != nullptr ? gProtocolObject->QueryInterface(iid, out) : E_NOINTERFACE;
}

}  // namespace

int32_t RegisterAutomationServer() {
  const std::string clsid = GuidText(CLSID_VelloridgeProtocol), library = GuidText(LIBID_QVProtocol);
  const std::string program = ProgramPath(), server = program + " /Automation";
  const std::string iprotocol = "Interface\\" + GuidText(IID_IProtocol), dprotocol = "Interface\\" + GuidText(DIID_DProtocol);
  const std::string dispatch = "{00020400-0000-0000-C000-000000000046}";
  // Pairs of a key path and the text of its default value. Missing parent keys are made along the
  // way by RegCreateKeyExA, so levels such as 409 need no entry of their own.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"Velloridge.Protocol", "Velloridge Automation Object"},
      {"Velloridge.Protocol\\Clsid", clsid},
      {"Velloridge.Protocol.1", "Velloridge.Protocol.1"},
      {"Velloridge.Protocol.1\\Clsid", clsid},
      {"CLSID\\" + clsid, "Velloridge.Protocol.1"},
      {"CLSID\\" + clsid + "\\ProgID", "Velloridge.Protocol.1"},
      {"CLSID\\" + clsid + "\\VersionIndependentProgID", "Velloridge.Protocol"},
      {"CLSID\\" + clsid + "\\LocalServer", server},
      {"CLSID\\" + clsid + "\\LocalServer32", server},
      {"TypeLib\\" + library + "\\1.0", "Velloridge Protocol Automation Type Library"},
      {"TypeLib\\" + library + "\\1.0\\409\\win16", program},
      {"TypeLib\\" + library + "\\1.0\\409\\win32", program},
      {iprotocol, "IProtocol"},
      {iprotocol + "\\ProxyStubClsid", "{00020424-0000-0000-C000-000000000046}"},
      {iprotocol + "\\ProxyStubClsid32", "{00020424-0000-0000-C000-000000000046}"},
      {iprotocol + "\\BaseInterface", dispatch},
      {dprotocol, "DProtocol"},
      {dprotocol + "\\ProxyStubClsid", "{00020420-0000-0000-C000-000000000046}"},
      {dprotocol + "\\ProxyStubClsid32", "{00020420-0000-0000-C000-000000000046}"},
      {dprotocol + "\\NumMethod", "7"},
      {dprotocol + "\\BaseInterface", dispatch},
  };
  for (const auto& [key, value] : entries) {
    if (const LONG e = SetDefault(key, value); e != ERROR_SUCCESS) return static_cast<int32_t>(e);
  }
  return 0;
}

HRESULT StartAutomationServer() {
  if (gOLEReady == 0) return E_FAIL;
  if (gProtocolObject != nullptr) return S_OK;
  // A registry error leaves here as its plain positive Win32 number, so callers must compare the
  // answer with S_OK and not test its sign.
  if (const int32_t e = RegisterAutomationServer(); e != 0) return static_cast<HRESULT>(e);
  const DWORD version = gOle.pOleBuildVersion();
  // The high word is the major version and must match exactly; the low word may be higher.
  // 0x0017027F is 23.639 and passes, while 24.0 does not.
  if ((version >> 16) != kRequiredMajor || (version & 0xFFFF) < kRequiredMinor) {
    (void)KLConsolePrintf("Error: Incompatible OLE libraries\n");
    return E_FAIL;
  }
  // The type library gives the dispatch interface; without one (the stand-in has none) the
  // object still answers IProtocol.
  ITypeLib* library = nullptr;
  if (gOle.pLoadRegTypeLib(LIBID_QVProtocol, 1, 0, 0x409, &library) != S_OK) {
    // Spelled out character by character so that the elements have the width of OLECHAR whatever
    // the width of wchar_t.
    const OLECHAR file[] = {'p', 'r', 'o', 't', 'o', 'c', 'o', 'l', '.', 't', 'l', 'b', 0};
    (void)gOle.pLoadTypeLib(file, &library);
  }
  if (library != nullptr) (void)library->Release();
  gProtocolObject = new CProtocolObject;
  const HRESULT registered =
      gOle.pCoRegisterClassObject(CLSID_VelloridgeProtocol, &gFactory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &gCookie);
  // Back to the state before the call. A pointer left set would make the next start answer S_OK at
  // once with nothing registered.
  if (registered != S_OK) {
    delete gProtocolObject;
    gProtocolObject = nullptr;
    gCookie = 0;
  }
  return registered;
}

void StopAutomationServer() {
  // Revoked before the object is deleted, so OLE stops handing out the factory while the object it
  // answers with still exists.
  if (gCookie != 0 && gOle.pCoRevokeClassObject != nullptr) (void)gOle.pCoRevokeClassObject(gCookie);
  gCookie = 0;
  if (gProtocolObject == nullptr) return;
  // Not through Release: at shut-down the object goes without asking the program to end.
  delete gProtocolObject;
  gProtocolObject = nullptr;
}

int32_t OpenThroughAutomation(const std::string& url) {
  if (gOLEReady == 0 || gComModule == nullptr || gAutomationModule == nullptr) return 0;
  // The entry points are looked up by name at each call, and a missing one ends the attempt before
  // any COM object has been asked for.
  auto getClassObject = reinterpret_cast<decltype(&CoGetClassObject)>(
      reinterpret_cast<void*>(GetProcAddress(gComModule, "CoGetClassObject")));
  auto allocString = reinterpret_cast<decltype(&SysAllocStringLen)>(
      reinterpret_cast<void*>(GetProcAddress(gAutomationModule, "SysAllocStringLen")));
  auto freeString =
      reinterpret_cast<decltype(&SysFreeString)>(reinterpret_cast<void*>(GetProcAddress(gAutomationModule, "SysFreeString")));
  if (getClassObject == nullptr || allocString == nullptr || freeString == nullptr) return 0;
  void* found = nullptr;
  if (getClassObject(CLSID_VelloridgeProtocol, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, &found) != S_OK) return 0;
  auto* factory = static_cast<IClassFactory*>(found);
  void* made = nullptr;
  // The factory can go before the result is looked at, because a successfully made object carries
  // its own reference.
  const HRESULT created = factory->CreateInstance(nullptr, IID_IProtocol, &made);
  (void)factory->Release();
  if (created != S_OK) return 0;
  auto* protocol = static_cast<IProtocol*>(made);
  std::vector<OLECHAR> wide(url.begin(), url.end());
  // Writes the characters again without sign: where char is signed, the copy above turns byte 0xE9
  // into 0xFFE9, and this makes it 0x00E9.
  for (size_t i = 0; i < url.size(); ++i) wide[i] = static_cast<unsigned char>(url[i]);
  BSTR text = allocString(wide.data(), static_cast<UINT>(wide.size()));
  // A failed allocation becomes an ordinary failure, so the releases below still run;
  // SysFreeString accepts a null string.
  const HRESULT opened = text != nullptr ? protocol->Open(text) : E_OUTOFMEMORY;
  freeString(text);
  (void)protocol->Release();
  return opened == S_OK ? 1 : 0;
}
