// Test support for the file layer: file objects that delete themselves.
#pragma once

#include <memory>

#include "runtime/klfile/klfile.h"

namespace vell::testing {

template <class T = CKLFile>
using KLFilePtr = std::unique_ptr<T, KLObjectDeleter>;

// A new disk file whose spec is `folder` and `name` (closed).
inline KLFilePtr<CDiskFile> DiskFileAt(const char* folder, const char* name) {
  KLFilePtr<CDiskFile> f(KLNewDiskFile());
  KLFileSpec spec{};
  spec.folder = folder;
  spec.name = name;
  if (f && !f->SetSpec(&spec).ok()) f.reset();
  return f;
}

}  // namespace vell::testing
