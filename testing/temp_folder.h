// A fresh data folder for one test: created empty, made the program's data folder (and
// so drive C: and the Windows folder), removed with everything in it afterwards.
#pragma once

#include <string>

namespace vell::testing {

class TempDataFolder {
 public:
  TempDataFolder();
  ~TempDataFolder();
  TempDataFolder(const TempDataFolder&) = delete;
  TempDataFolder& operator=(const TempDataFolder&) = delete;

  // Host path of the folder.
  const std::string& path() const { return path_; }
  // Host path of a file or folder inside it ("a/b.txt").
  std::string Host(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes a file (folders created as needed); returns false on failure.
  bool WriteFile(const std::string& relative, const std::string& bytes) const;
  // Whole contents of a file, empty when missing.
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

 private:
  std::string path_;
  std::string previous_data_;
};

}  // namespace vell::testing
