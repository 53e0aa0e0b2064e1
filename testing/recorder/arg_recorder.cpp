// A program that only records how it was started: each argument on a line of its own,
// appended to the file named by VELL_RECORD_FILE (tests register it as the handler of a URL
// scheme and read what a program handed it). Exits 0, or 1 when it cannot record.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* path = std::getenv("VELL_RECORD_FILE");
  if (path == nullptr || *path == '\0') return 1;
  std::FILE* f = std::fopen(path, "a");
  if (f == nullptr) return 1;
  std::fprintf(f, "%d\n", argc - 1);
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  return std::fclose(f) == 0 ? 0 : 1;
}
