// The stand-in input method (platform/win32/imm.h).
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/win32/imm.h"

namespace {

// Keeps composition state for each window and answers the Imm calls from it. SetInputMethodActive
// creates or drops a window's entry; InjectComposition fills its strings and posts
// WM_IME_COMPOSITION, whose handler can read them through ImmGetContext and
// ImmGetCompositionStringA. What the program does in return, ending a composition or placing its
// window, is kept for CompositionsEnded and CompositionWindowPoint to report.
struct Context {
  std::string composition;
  std::string result;
  POINT window{0, 0};
  int ended = 0;
};

std::map<HWND, Context>& Contexts() {
  static std::map<HWND, Context> contexts;
  return contexts;
}

// A context handle is the window handle under another type, so getting one allocates nothing and
// ImmReleaseContext has nothing to free.
HWND WindowOf(HIMC context) { return reinterpret_cast<HWND>(context); }

Context* Find(HIMC context) {
  auto it = Contexts().find(WindowOf(context));
  return it == Contexts().end() ? nullptr : &it->second;
}

}  // namespace

HIMC ImmGetContext(HWND hwnd) {
  return Contexts().count(hwnd) != 0 && IsWindow(hwnd) ? reinterpret_cast<HIMC>(hwnd) : nullptr;
}

BOOL ImmReleaseContext(HWND, HIMC) { return TRUE; }

LONG ImmGetCompositionStringA(HIMC context, DWORD index, LPVOID buffer, DWORD length) {
  Context* c = Find(context);
  if (c == nullptr) return -1;
  const std::string* text = nullptr;
  switch (index) {
    case GCS_COMPSTR:
    case GCS_COMPREADSTR: text = &c->composition; break;
    case GCS_RESULTSTR:
    case GCS_RESULTREADSTR: text = &c->result; break;
    case GCS_CURSORPOS: return LONG(c->composition.size());
    default: return -1;
  }
  // A zero length or null buffer asks for the size. Otherwise the copy is cut to the buffer and
  // gets no terminating zero: with "abc" held and a length of 2, "ab" is written and 2 returned.
  if (length == 0 || buffer == nullptr) return LONG(text->size());
  const size_t n = std::min<size_t>(length, text->size());
  memcpy(buffer, text->data(), n);
  return LONG(n);
}

BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD) {
  Context* c = Find(context);
  if (c == nullptr || action != NI_COMPOSITIONSTR || (index != CPS_COMPLETE && index != CPS_CANCEL)) return FALSE;
  // Completing and cancelling do the same here: the result string stays as injected.
  c->composition.clear();
  ++c->ended;
  return TRUE;
}

BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form) {
  Context* c = Find(context);
  if (c == nullptr || form == nullptr) return FALSE;
  c->window = form->ptCurrentPos;
  return TRUE;
}

namespace vell::user {

void SetInputMethodActive(HWND hwnd, bool active) {
  if (active) {
    // Indexing creates an empty entry if there is none and leaves an existing one untouched.
    Contexts()[hwnd];
  } else {
    Contexts().erase(hwnd);
  }
}

bool InjectComposition(HWND hwnd, DWORD flags, const std::string& composition, const std::string& result) {
  auto it = Contexts().find(hwnd);
  if (it == Contexts().end()) return false;
  it->second.composition = composition;
  it->second.result = result;
  return PostMessageA(hwnd, WM_IME_COMPOSITION, 0, LPARAM(flags)) != FALSE;
}

POINT CompositionWindowPoint(HWND hwnd) {
  auto it = Contexts().find(hwnd);
  return it == Contexts().end() ? POINT{0, 0} : it->second.window;
}

int CompositionsEnded(HWND hwnd) {
  auto it = Contexts().find(hwnd);
  return it == Contexts().end() ? 0 : it->second.ended;
}

void ResetInputMethodsForTests() { Contexts().clear(); }

}  // namespace vell::user
