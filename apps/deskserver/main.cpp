// deskserver: the post-office server.
#include <cstdio>

#include "platform/host.h"
#include "runtime/klversion.h"

int main(int argc, char** argv) {
  if (!vell::platform::InitProgram("deskserver", &argc, argv)) {
    std::fprintf(stderr, "deskserver: cannot create the data folder\n");
    return 1;
  }
  std::fprintf(stderr, "deskserver (runtime %s): data folder %s\n", KLRuntimeVersion(),
               vell::platform::DataFolder().c_str());
  std::fprintf(stderr, "deskserver does not serve clients yet.\n");
  return 0;
}
