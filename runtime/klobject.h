// CKLObject: the root class of the runtime library's objects (menu bar, file objects,
// resource sources). It keeps a process-wide count of live library objects.
#pragma once

#include <cstdint>

class CKLObject {
 public:
  CKLObject();
  CKLObject(const CKLObject&);
  CKLObject& operator=(const CKLObject&) = default;
  virtual ~CKLObject();

  // Deletes the object through its virtual destructor.
  virtual void Delete();
  // Deletes `object` through its virtual destructor; nothing for null.
  static void Delete(CKLObject* object);

  // Library objects alive in the process.
  static int32_t LiveCount();
};

// Owns a library object in a std::unique_ptr: std::unique_ptr<CDiskFile, KLObjectDeleter>.
struct KLObjectDeleter {
  void operator()(CKLObject* object) const { CKLObject::Delete(object); }
};
