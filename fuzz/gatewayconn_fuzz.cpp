// Feeds arbitrary bytes to a gateway's connection documents as they lie in the server's
// folder: the first byte splits the rest into the settings text ("Settings/Doc") and the
// text every document it may name holds ("QVP/Via", "Modems/Modem", "scripts/Script"), which
// OpenConnectionDocument then reads. Whatever the texts name, the login comes out within its
// maxima, a connection type is never 0, and a name the reader takes is one plain name.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "platform/host.h"
#include "server/gateway/gatewayconn.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string& Folder() {
  static const std::string path = [] {
    char templ[] = "/tmp/vell-gwconn-XXXXXX";
    const char* made = ::mkdtemp(templ);
    if (!made) std::abort();
    vell::platform::SetDataFolder(made);
    for (const char* sub : {"Settings", "QVP", "Modems", "scripts"})
      (void)::mkdir((std::string(made) + "/" + sub).c_str(), 0700);
    return std::string(made);
  }();
  return path;
}

void Write(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream out(Folder() + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t rest = size - 1;
  const size_t split = rest * data[0] / 255;
  Write("Settings/Doc", data + 1, split);
  for (const char* name : {"QVP/Via", "Modems/Modem", "scripts/Script"}) Write(name, data + 1 + split, rest - split);
  GatewayConnection c;
  if (OpenConnectionDocument("Doc", true, &c).ok()) {
    Check(c.connectionType != 0);
    Check(c.userId.size() <= 15 && c.password.size() <= 12);
    Check(c.settings.size() <= 9999 && c.transport.size() <= 9999);
  }
  // A name is refused unless it is one plain name.
  const std::string name(reinterpret_cast<const char*>(data + 1), split < 300 ? split : 300);
  if (IsPlainDocumentName(name)) {
    Check(!name.empty() && name.size() <= 255 && name != "." && name != "..");
    Check(name.find_first_of("/\\:") == std::string::npos);
  } else {
    GatewayConnection refused;
    const int32_t e = OpenConnectionDocument(name, true, &refused).code();
    Check(e != 0);
  }
  return 0;
}
