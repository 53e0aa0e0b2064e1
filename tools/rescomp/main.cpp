// vell_rescomp: compiles a module's resource manifest into the C++ source of its resource
// table, and writes a dependency file naming every manifest and data file it read.
//
//   vell_rescomp <manifest>... -o <out.cpp> [-d <out.d>]
//
// Several manifests make one table, as if the later ones were included by the first.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/rescomp/manifest.h"

namespace {

bool WriteIfChanged(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream old;
    old << in.rdbuf();
    if (old.str() == text) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string DepfileEscape(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> manifests;
  std::string out_path, dep_path;
  bool usage_error = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      out_path = argv[++i];
    } else if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
      dep_path = argv[++i];
    } else if (argv[i][0] != '-') {
      manifests.push_back(argv[i]);
    } else {
      usage_error = true;
    }
  }
  if (usage_error || manifests.empty() || out_path.empty()) {
    std::fprintf(stderr, "usage: vell_rescomp <manifest>... -o <out.cpp> [-d <out.d>]\n");
    return 2;
  }
  vell::rescomp::Manifest manifest;
  std::string error, names;
  for (const std::string& path : manifests) {
    if (!vell::rescomp::ReadManifest(path, &manifest, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    names += (names.empty() ? "" : " ") + path;
  }
  vell::rescomp::SortResources(&manifest);
  if (!WriteIfChanged(out_path, vell::rescomp::EmitTable(manifest, names))) {
    std::fprintf(stderr, "vell_rescomp: cannot write %s\n", out_path.c_str());
    return 1;
  }
  if (!dep_path.empty()) {
    std::string dep = DepfileEscape(out_path) + ":";
    for (const std::string& in : manifest.inputs) dep += " \\\n  " + DepfileEscape(in);
    dep += "\n";
    if (!WriteIfChanged(dep_path, dep)) {
      std::fprintf(stderr, "vell_rescomp: cannot write %s\n", dep_path.c_str());
      return 1;
    }
  }
  return 0;
}
