/*
 * Converts line ends between the program's text and the control's, limits the length of an
 * insertion, and reaches the input-method library through one shared table of entry points, gIme.
 * ImeLoad fills the table and ImeUnload empties it; while it is empty the window calls answer -1
 * without touching the system. Calls that need an input context get it from the window and release
 * it before they return.
 */
#include "client/objects/edittext.h"

#include "platform/gdi/geometry.h"
#include "platform/win32/module.h"

std::string EditTextToControl(const char* text, int32_t length) {
  std::string out;
  if (text == nullptr || length <= 0) return out;
  int32_t bare = 0;
  // Counts the LFs to be added so that the output is reserved once. "a\rb\r\n" has one bare CR, so
  // its 5 characters become 6. A CR that ends the text counts as bare.
  for (int32_t i = 0; i < length; ++i) bare += text[i] == '\r' && (i + 1 >= length || text[i + 1] != '\n');
  out.reserve(static_cast<size_t>(length + bare));
  for (int32_t i = 0; i < length; ++i) {
    out.push_back(text[i]);
    if (text[i] == '\r' && (i + 1 >= length || text[i + 1] != '\n')) out.push_back('\n');
  }
  return out;
}

std::string EditTextFromControl(const char* text, int32_t length) {
  std::string out;
  if (text == nullptr || length <= 0) return out;
  out.reserve(static_cast<size_t>(length));
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] != '\n') out.push_back(text[i]);
  }
  return out;
}

int32_t EditInsertLength(int32_t length, bool* cut) {
  const bool longer = length > kEditInsertMax;
  if (cut != nullptr) *cut = longer;
  // A length of 1500 gives 1024 with *cut set; a negative one gives 0 with *cut clear.
  return longer ? kEditInsertMax : (length < 0 ? 0 : length);
}

namespace {

// The IMM32 entry points, as the input-method library exports them.
typedef HANDLE(*ImmGetContextProc)(HWND);
typedef BOOL(*ImmReleaseContextProc)(HWND, HANDLE);
typedef LONG(*ImmGetCompositionStringProc)(HANDLE, DWORD, LPVOID, DWORD);
typedef BOOL(*ImmNotifyIMEProc)(HANDLE, DWORD, DWORD, DWORD);
typedef UINT(*ImmGetVirtualKeyProc)(HWND);
typedef BOOL(*ImmSetCandidateWindowProc)(HANDLE, const void*);

// Handed to the system as it stands, so the order and types of the fields must match the
// CANDIDATEFORM structure of IMM32.
struct CandidateForm {
  DWORD index;
  DWORD style;
  POINT position;
  RECT area;
};

constexpr DWORD kNiCompositionStr = 0x0015;
constexpr DWORD kCpsComplete = 0x0001;
constexpr DWORD kCpsCancel = 0x0004;
constexpr DWORD kCfsCandidatePos = 0x0040;
constexpr DWORD kCfsExclude = 0x0080;

struct ImeService {
  HMODULE module = nullptr;
  ImmGetContextProc getContext = nullptr;
  ImmReleaseContextProc releaseContext = nullptr;
  ImmGetCompositionStringProc getCompositionString = nullptr;
  ImmNotifyIMEProc notify = nullptr;
  ImmGetVirtualKeyProc getVirtualKey = nullptr;
  ImmSetCandidateWindowProc setCandidateWindow = nullptr;
  bool available = false;
};

ImeService gIme;

template <class T>
T Entry(const char* name) {
  // Null when the library doesn't export the name; ImeLoad checks the results. gIme.module must be
  // set first.
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(gIme.module, name)));
}

}  // namespace

int32_t ImeLoad() {
  // A second call doesn't load the library again, so one ImeUnload balances any number of
  // successful loads.
  if (gIme.available) return 1;
  gIme = ImeService{};
  gIme.module = LoadLibraryA("IMM32");
  if (gIme.module == nullptr) return 0;
  gIme.getContext = Entry<ImmGetContextProc>("ImmGetContext");
  gIme.releaseContext = Entry<ImmReleaseContextProc>("ImmReleaseContext");
  gIme.getCompositionString = Entry<ImmGetCompositionStringProc>("ImmGetCompositionStringA");
  gIme.notify = Entry<ImmNotifyIMEProc>("ImmNotifyIME");
  gIme.getVirtualKey = Entry<ImmGetVirtualKeyProc>("ImmGetVirtualKey");
  gIme.setCandidateWindow = Entry<ImmSetCandidateWindowProc>("ImmSetCandidateWindow");
  // notify is left out of the test because only ImeEndComposition uses it, and that checks the
  // pointer itself.
  gIme.available = gIme.getContext && gIme.releaseContext && gIme.getCompositionString && gIme.getVirtualKey &&
                   gIme.setCandidateWindow;
  if (!gIme.available) ImeUnload();
  return gIme.available ? 1 : 0;
}

void ImeUnload() {
  if (gIme.module != nullptr) FreeLibrary(gIme.module);
  // Emptying the table also drops the pointers into the library just released.
  gIme = ImeService{};
}

int32_t ImeAvailable() { return gIme.available ? 1 : 0; }

int32_t ImeGetVirtualKey(HWND window) {
  if (!gIme.available) return -1;
  return static_cast<int32_t>(gIme.getVirtualKey(window));
}

int32_t ImeEndComposition(HWND window, int32_t complete) {
  if (!gIme.available || gIme.notify == nullptr) return -1;
  HANDLE context = gIme.getContext(window);
  if (context == nullptr) return -1;
  const BOOL ok = gIme.notify(context, kNiCompositionStr, complete ? kCpsComplete : kCpsCancel, 0);
  gIme.releaseContext(window, context);
  return ok ? 0 : -1;
}

int32_t ImeSetCandidateWindow(HWND window, POINT point, const RECT* exclude) {
  if (!gIme.available) return -1;
  HANDLE context = gIme.getContext(window);
  if (context == nullptr) return -1;
  CandidateForm form{0, exclude != nullptr ? kCfsExclude : kCfsCandidatePos, point, exclude ? *exclude : RECT{}};
  // The answer is the system's BOOL, so nonzero means success here, while ImeEndComposition
  // answers 0 for success.
  const BOOL result = gIme.setCandidateWindow(context, &form);
  gIme.releaseContext(window, context);
  return result;
}
