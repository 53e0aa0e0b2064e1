// Atoms for registered window messages, clipboard formats and window classes.
#include <map>

#include "platform/user/wm.h"

namespace vell::user {
namespace {

// This process's own table, used only when the desktop cannot be used; it also caches the
// desktop's answers.
struct LocalAtoms {
  std::map<std::string, uint32_t> by_name;
  std::map<uint32_t, std::string> by_atom;
  uint32_t next = 0xC000;
};

LocalAtoms& Local() {
  static LocalAtoms* a = new LocalAtoms;
  return *a;
}

}  // namespace

void ForgetAtomCache() {
  std::lock_guard<std::mutex> lock(S().mu);
  Local() = LocalAtoms{};
}

uint32_t RegisterAtom(std::string_view name) {
  if (name.empty() || name.size() > 255) return 0;
  std::lock_guard<std::mutex> lock(S().mu);
  LocalAtoms& a = Local();
  std::string key = LowerAscii(name);
  auto it = a.by_name.find(key);
  if (it != a.by_name.end()) return it->second;
  uint32_t atom = 0;
  if (Desktop* d = DesktopLocked()) {
    atom = d->Atom(name);
  } else if (a.next <= 0xFFFF && name.find_first_of("\r\n") == std::string_view::npos) {
    atom = a.next++;
  }
  if (atom) {
    a.by_name[key] = atom;
    a.by_atom[atom] = std::string(name);
  }
  return atom;
}

std::string AtomNameOf(uint32_t atom) {
  std::lock_guard<std::mutex> lock(S().mu);
  LocalAtoms& a = Local();
  auto it = a.by_atom.find(atom);
  if (it != a.by_atom.end()) return it->second;
  if (Desktop* d = DesktopLocked()) {
    std::string name = d->AtomName(atom);
    if (!name.empty()) {
      a.by_atom[atom] = name;
      a.by_name[LowerAscii(name)] = atom;
    }
    return name;
  }
  return "";
}

}  // namespace vell::user
