// Test support for item records, holes, attachments and creation: plain files on the
// in-memory file system (optionally behind the fault-injecting one), and the id series with a
// recording mark saver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "runtime/klobject.h"
#include "testing/faultfs.h"
#include "testing/memfs.h"
#include "testing/temp_folder.h"

namespace vell::testing {

using DiskFilePtr = std::unique_ptr<CDiskFile, KLObjectDeleter>;

// The in-memory file system, with faults on top, in use for one test (drive C: is a fresh
// data folder's).
class ItemFiles {
 public:
  ItemFiles();
  ~ItemFiles();
  ItemFiles(const ItemFiles&) = delete;
  ItemFiles& operator=(const ItemFiles&) = delete;

  MemFiles& mem() { return mem_; }
  FaultFiles& faults() { return faults_; }
  // A file "C:\T\<name>" holding `bytes`, open for reading and writing.
  DiskFilePtr Open(const char* name, const std::string& bytes);

 private:
  TempDataFolder folder_;
  MemFiles mem_;
  FaultFiles faults_{mem_};
};

// The whole file as it is now.
std::string FileBytes(CKLFile* file);
// Bytes 0, 1, 2 ... (mod 251) of a given length.
std::string Pattern(size_t length);

// The marks the id series saved, in order, through a saver that fails while `failSaves` is
// set. Installs itself as the store's hook and starts both series at the given marks.
struct MarkSaves {
  MarkSaves(uint32_t uidMark, uint32_t serialMark);
  ~MarkSaves();
  std::vector<uint32_t> uidMarks;
  std::vector<uint32_t> serialMarks;
  bool failSaves = false;
};

}  // namespace vell::testing
