/*
 * Gives one test an empty folder with a unique name and makes it the program's data folder for the
 * object's lifetime. The constructor remembers the data folder in force before it switches, and
 * the destructor puts that one back before deleting the tree.
 */
#include "testing/temp_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/host.h"

namespace vell::testing {

TempDataFolder::TempDataFolder() {
  const char* base = std::getenv("VELL_TEST_TMP");
  std::string root = (base && *base) ? base : "/tmp";
  platform::MakeHostFolders(root);
  std::string templ = root + "/vell-XXXXXX";
  // mkdtemp replaces the six X characters in place, so templ holds the real folder name only after
  // this call.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary folder under " + root);
  path_ = templ;
  previous_data_ = platform::DataFolder();
  platform::SetDataFolder(path_);
  platform::SetWindowsFolder("");
}

TempDataFolder::~TempDataFolder() {
  platform::SetDataFolder(previous_data_);
  // With an error_code, remove_all reports a failed deletion there and doesn't throw it out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool TempDataFolder::WriteFile(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path p = Host(relative);
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(o);
}

std::string TempDataFolder::ReadFile(const std::string& relative) const {
  std::ifstream in(Host(relative), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDataFolder::Exists(const std::string& relative) const {
  std::error_code ec;
  return std::filesystem::exists(Host(relative), ec);
}

}  // namespace vell::testing
