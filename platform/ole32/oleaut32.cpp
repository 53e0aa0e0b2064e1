// The library programs load as "OLEAUT32.DLL": wide texts with their length (BSTR), and the
// type library entry points, which the stand-in answers with their documented failures.
#include <cstdlib>
#include <cstring>

#include "platform/win32/ole.h"

#define VELL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr UINT kMaxChars = 1u << 28;
}

VELL_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxChars) return nullptr;
  const size_t bytes = size_t(length) * sizeof(OLECHAR);
  auto* block = static_cast<uint8_t*>(std::calloc(1, 4 + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const uint32_t size = static_cast<uint32_t>(bytes);
  std::memcpy(block, &size, 4);
  if (text != nullptr) std::memcpy(block + 4, text, bytes);
  return reinterpret_cast<BSTR>(block + 4);
}

VELL_EXPORT void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(reinterpret_cast<uint8_t*>(text) - 4);
}

VELL_EXPORT UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t size = 0;
  std::memcpy(&size, reinterpret_cast<const uint8_t*>(text) - 4, 4);
  return size;
}

VELL_EXPORT UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

VELL_EXPORT HRESULT LoadRegTypeLib(REFIID /*library*/, WORD /*major*/, WORD /*minor*/, DWORD /*locale*/,
                                   ITypeLib** out) {
  if (out != nullptr) *out = nullptr;
  return TYPE_E_LIBNOTREGISTERED;
}

VELL_EXPORT HRESULT LoadTypeLib(const OLECHAR* /*file*/, ITypeLib** out) {
  if (out != nullptr) *out = nullptr;
  return TYPE_E_CANTLOADLIBRARY;
}

VELL_EXPORT HRESULT CreateStdDispatch(IUnknown* /*outer*/, void* /*object*/, ITypeInfo* /*info*/, IUnknown** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}
