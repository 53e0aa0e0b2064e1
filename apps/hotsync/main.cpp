// hotsync: the synchronisation manager. It opens a session on a handheld (a folder of the
// handheld's database files, platform/sync20), loads each conduit library, and runs one
// synchronisation per application database, as the handheld's own manager would: the conduit
// logs in to the server the handheld's "ZUDaridDB" names and carries the records both ways.
// The HotSync log of the run is printed and added to the log file.
//
// Ctrl+C is Ctrl+Break for the conduits: the interrupt is blocked and a conduit that waits
// sees the Cancel key held (platform/host.h); the run then ends after that conduit.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "apps/hotsync/actions.h"
#include "apps/hotsync/listing.h"
#include "apps/hotsync/sample.h"
#include "conduits/conduitkinds.h"
#include "conduits/conduitsetup.h"
#include "platform/sync20/conduitblocks.h"
#include "platform/sync20/pdb.h"
#include "platform/sync20/syncmgr.h"
#include "platform/sync20/syncmgr_host.h"

namespace {

constexpr int32_t kCancelled = 0x10004411;
constexpr const char* kConduits[] = {"addresssync", "datebooksync", "todosync", "memosync"};

constexpr char kUsage[] =
    "usage: hotsync --handheld DIR [--type TYPE] [--conduit C]... [--log FILE]\n"
    "       hotsync --handheld DIR --setup [--server HOST] [--user ID] [--port N] [--proxy-port N]\n"
    "               [--proxy-address A]\n"
    "       hotsync --handheld DIR --conduit C --configure [--type TYPE]\n"
    "       hotsync --handheld DIR --sample\n"
    "       hotsync --handheld DIR --records [--conduit C]...\n"
    "       hotsync --list [--conduit C]...\n"
    "  --handheld DIR   the handheld: a folder of its database files (.pdb)\n"
    "  --type TYPE      the sync type, by its name or its number:\n"
    "                     sync      0  two-way\n"
    "                     sync-all  1  two-way, every paired record written back\n"
    "                     handheld  2  the handheld overwrites the server\n"
    "                     server    3  the server overwrites the handheld\n"
    "                     nothing   6  the conduits are not run\n"
    "                   Without it each conduit takes the action chosen with --configure,\n"
    "                   else two-way\n"
    "  --conduit C      a conduit: addresssync, datebooksync, todosync or memosync (beside this\n"
    "                   program), or a library's path; may be repeated; default: all four\n"
    "  --log FILE       the HotSync log file (default: DIR/HotSync.log)\n"
    "  --feature C:N=V  a feature the handheld reports (creator, number, value), e.g. psys:11=1\n"
    "  --setup          writes the server settings into the handheld's ZUDaridDB; the password\n"
    "                   comes from HOTSYNC_PASSWORD, else it is asked on the terminal; a setting\n"
    "                   not given stays as the handheld has it\n"
    "  --configure      chooses the conduit's HotSync action for the handheld: the HotSync Action\n"
    "                   dialog when DISPLAY is set, else the same choices asked on standard\n"
    "                   input; kept in DIR/HotSync.ini for the next run, or for every run\n"
    "  --list           names each conduit (default: all four) with its version and default action\n"
    "  --records        prints the handheld's records (of every conduit's database, or those of\n"
    "                   the conduits given), with their ids, categories and marks\n"
    "  --sample         writes a sample handheld into DIR: the four databases with a few records\n"
    "                   (a database DIR holds already is left as it is)\n"
    "  --help           this text\n"
    "Exit status: 0 when every synchronisation succeeded, 1 when one failed or was cancelled\n"
    "(the HotSync log says why), 2 for a bad command line.\n";

struct Options {
  std::string handheld;
  int32_t type = 0;
  bool typeGiven = false;
  std::vector<std::string> conduits;
  std::string log;
  std::vector<std::string> features;
  bool setup = false;
  bool configure = false;
  bool sample = false;
  bool list = false;
  bool records = false;
  ConduitSetup server;
  // Which settings the command line gave: the others stay as the handheld has them.
  bool hasServer = false, hasPort = false, hasProxyPort = false, hasProxyAddress = false, hasUser = false;
};

// The sync types by the names --type takes, with what each does.
constexpr struct {
  const char* name;
  int32_t type;
  const char* does;
} kTypes[] = {{"sync", kSyncTypeTwoWay, "two-way"},
              {"sync-all", kSyncTypeTwoWayAll, "two-way, every paired record written back"},
              {"handheld", kSyncTypeHandheldOverwrites, "the handheld overwrites the server"},
              {"server", kSyncTypeServerOverwrites, "the server overwrites the handheld"},
              {"nothing", kSyncTypeNothing, "the conduits are not run"}};

// "3 (server: the server overwrites the handheld)".
std::string TypeText(int32_t type) {
  for (const auto& t : kTypes)
    if (t.type == type) return std::to_string(type) + " (" + t.name + ": " + t.does + ")";
  return std::to_string(type);
}

bool ParseType(const std::string& text, int32_t* type) {
  for (const auto& t : kTypes) {
    if (text == t.name || text == std::to_string(t.type)) {
      *type = t.type;
      return true;
    }
  }
  return false;  // a type no conduit knows would pass as a synchronisation that did nothing
}

uint32_t FourCC(const std::string& text) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
  return v;
}

// "psys:11=1": creator, number, value.
bool ApplyFeature(const std::string& text) {
  const size_t colon = text.find(':');
  const size_t equals = text.find('=');
  if (colon != 4 || equals == std::string::npos || equals < colon) return false;
  char* end = nullptr;
  const unsigned long number = std::strtoul(text.c_str() + colon + 1, &end, 10);
  if (end != text.c_str() + equals || number > 0xFFFF) return false;
  const unsigned long value = std::strtoul(text.c_str() + equals + 1, &end, 10);
  if (*end != 0 || end == text.c_str() + equals + 1) return false;
  vell::sync20::SetHandheldFeature(FourCC(text.substr(0, 4)), static_cast<uint16_t>(number),
                                   static_cast<uint32_t>(value));
  return true;
}

std::string ProgramFolder() {
  char path[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  std::string self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(".");
  const size_t slash = self.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

// A conduit named without a folder is looked for beside this program, then where it is
// installed beside the programs' libraries.
std::string ConduitPath(const std::string& conduit) {
  if (conduit.find('/') != std::string::npos) return conduit;
  const std::string file = conduit.size() > 3 && conduit.substr(conduit.size() - 3) == ".so" ? conduit : conduit + ".so";
  const std::string folder = ProgramFolder();
  for (const std::string& candidate : {folder + "/" + file, folder + "/../lib/velloridge/" + file}) {
    if (::access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return folder + "/" + file;
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// The log of the run: lines printed as they come and added to the log file.
class HotSyncLog {
 public:
  explicit HotSyncLog(const std::string& path) {
    file_ = std::fopen(path.c_str(), "a");
    if (file_ != nullptr) ::fchmod(::fileno(file_), 0600);
    else std::fprintf(stderr, "hotsync: the log %s cannot be written: %s\n", path.c_str(), std::strerror(errno));
  }
  ~HotSyncLog() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void Line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    if (file_ != nullptr) {
      std::fprintf(file_, "%s\n", text.c_str());
      std::fflush(file_);
    }
  }
  // The lines the conduits and the library wrote, in the handheld's code page.
  void Collect() {
    for (const std::string& line : vell::sync20::TakeLogLines()) Line(vell::sync20::LogLineToUtf8(line));
  }

 private:
  FILE* file_ = nullptr;
};

struct Conduit {
  void* library = nullptr;
  OpenConduitFn open = nullptr;
  GetConduitNameFn name = nullptr;
  GetConduitVersionFn version = nullptr;
  GetConduitInfoFn info = nullptr;
  ConfigureConduitFn configure = nullptr;
  // A conduit stays loaded until the program ends: its runtime keeps its memory and state in
  // the library's own globals, which unloading it would orphan.
};

// The conduit interface this manager speaks: a conduit of another major version is not run.
constexpr int32_t kConduitMajorVersion = 1;

// Loads a conduit and finds its five entry points; false with the reason.
bool LoadConduit(const std::string& path, Conduit* c, std::string* why) {
  c->library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (c->library == nullptr) {
    const char* e = ::dlerror();
    *why = e != nullptr ? e : "cannot be loaded";
    return false;
  }
  c->open = reinterpret_cast<OpenConduitFn>(::dlsym(c->library, "OpenConduit"));
  c->name = reinterpret_cast<GetConduitNameFn>(::dlsym(c->library, "GetConduitName"));
  c->version = reinterpret_cast<GetConduitVersionFn>(::dlsym(c->library, "GetConduitVersion"));
  c->info = reinterpret_cast<GetConduitInfoFn>(::dlsym(c->library, "GetConduitInfo"));
  c->configure = reinterpret_cast<ConfigureConduitFn>(::dlsym(c->library, "ConfigureConduit"));
  if (c->open == nullptr || c->name == nullptr || c->version == nullptr || c->info == nullptr ||
      c->configure == nullptr) {
    *why = "not a conduit (an entry point is missing)";
    return false;
  }
  if (const int32_t version = c->version(); (version >> 8) != kConduitMajorVersion) {
    *why = "a conduit of version " + std::to_string(version >> 8) + "." + std::to_string(version & 0xFF) +
           ", which this manager does not run";
    return false;
  }
  return true;
}

// The default action a conduit reports when it synchronises both ways (sync type 0) unless
// another action is chosen for it.
constexpr int32_t kTwoWayAction = 0x10000000;

// "memosync: MemoPad to Velloridge, version 1.1, default action 0x10000000 (two-way, sync type
// 0)", from what the conduit tells of itself.
std::string DescribeConduit(const std::string& name, const Conduit& c) {
  uint32_t nameRequest[2] = {1, 80};
  char display[81] = {};
  uint32_t size = sizeof display;
  const int32_t named = c.info(0, nameRequest, display, &size);
  int32_t action = 0;
  size = sizeof action;
  const int32_t acted = c.info(1, nullptr, &action, &size);
  const int32_t version = c.version();
  char text[200];
  std::snprintf(text, sizeof text, "%s: %s, version %d.%d, default action 0x%X%s", name.c_str(),
                named == 0 ? display : "(no name)", version >> 8, version & 0xFF,
                acted == 0 ? static_cast<unsigned>(action) : 0u,
                acted == 0 && action == kTwoWayAction ? " (two-way, sync type 0)" : "");
  return text;
}

std::string ReadPassword() {
  if (const char* p = std::getenv("HOTSYNC_PASSWORD"); p != nullptr) return p;
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return {};
  std::fputs("Password: ", tty);
  std::fflush(tty);
  termios saved{};
  const bool terminal = ::tcgetattr(::fileno(tty), &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    (void)::tcsetattr(::fileno(tty), TCSANOW, &quiet);
  }
  char line[64] = {};
  if (std::fgets(line, sizeof line, tty) == nullptr) line[0] = 0;
  if (terminal) (void)::tcsetattr(::fileno(tty), TCSANOW, &saved);
  std::fputs("\n", tty);
  std::fclose(tty);
  std::string password(line);
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  std::memset(line, 0, sizeof line);
  return password;
}

// Writes the server settings into the handheld's "ZUDaridDB" (made when missing; its records
// are kept). A setting the command line does not give stays as the handheld has it (the
// password is always asked). 0, 2 for settings that cannot be used, or 1, with the reason on
// standard error.
int Setup(const Options& o) {
  namespace sync = vell::sync20;
  std::string why;
  std::string path = sync::FindDatabaseFile(o.handheld, kSetupDatabaseName);
  sync::PdbDatabase db;
  if (path.empty()) {
    path = o.handheld + "/" + sync::DatabaseFileName(kSetupDatabaseName);
    db.name = kSetupDatabaseName;
    db.creator = kSetupCreator;
    db.type = kSetupType;
    db.created = sync::HandheldNow();
  } else if (!sync::LoadPdbFile(path, &db, &why)) {
    std::fprintf(stderr, "hotsync: %s cannot be read: %s\n", path.c_str(), why.c_str());
    return 1;
  }
  ConduitSetup s = o.server;
  if (db.hasAppInfo && db.appInfo.size() >= kSetupRecordSize) {
    const ConduitSetup kept = ReadSetupRecord(db.appInfo.data());
    if (!o.hasServer) s.server = kept.server;
    if (!o.hasPort) s.port = kept.port;
    if (!o.hasProxyPort) s.proxyPort = kept.proxyPort;
    if (!o.hasProxyAddress) s.proxyAddress = kept.proxyAddress;
    if (!o.hasUser) s.userId = kept.userId;
  }
  if (!o.hasServer && s.server.empty()) {
    std::fprintf(stderr, "hotsync: --setup needs --server (the handheld has none set up)\n");
    return 2;
  }
  s.password = ReadPassword();
  // The handheld's own application takes no empty server, user id or password either: a
  // synchronisation with one could only fail at the server.
  if (s.server.empty()) why = "the server is empty";
  else if (s.userId.empty()) why = "the user id is missing (--user)";
  else if (s.password.empty()) why = "the password is empty";
  if (!why.empty() || !CheckSetup(s, &why)) {
    std::fprintf(stderr, "hotsync: the settings cannot be used: %s\n", why.c_str());
    return 2;
  }
  db.hasAppInfo = true;
  db.appInfo.assign(kSetupRecordSize, 0);
  WriteSetupRecord(s, db.appInfo.data());
  db.modified = sync::HandheldNow();
  ++db.modNumber;
  const bool saved = sync::SavePdbFile(path, db, &why);
  std::fill(db.appInfo.begin(), db.appInfo.end(), 0);
  if (!saved) {
    std::fprintf(stderr, "hotsync: %s\n", why.c_str());
    return 1;
  }
  std::printf("The handheld's server settings are in %s.\n", path.c_str());
  return 0;
}

// The name a conduit's choices are kept under: its library's name without folder and ".so".
std::string ConduitKey(const std::string& conduit) {
  std::string key = conduit.substr(conduit.find_last_of('/') + 1);
  if (key.size() > 3 && key.compare(key.size() - 3, 3, ".so") == 0) key.resize(key.size() - 3);
  return key;
}

// A line of standard input without its end; false at its end.
bool ReadAnswer(std::string* line) {
  char text[64] = {};
  if (std::fgets(text, sizeof text, stdin) == nullptr) return false;
  *line = text;
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r' || line->back() == ' ')) line->pop_back();
  return true;
}

// The HotSync Action dialog's choices asked on standard input, where no display shows the
// dialog. 0 with *prefs set, -1 when the input ends before an answer.
int32_t ConfigureAsText(const Conduit& c, ConduitPrefBlock* prefs) {
  char display[81] = {};
  (void)c.name(display, sizeof display);
  static const struct {
    const char* text;
    int32_t type;
  } kChoices[] = {{"Synchronize the files", kSyncTypeTwoWay},
                  {"Desktop overwrites handheld", kSyncTypeServerOverwrites},
                  {"Handheld overwrites desktop", kSyncTypeHandheldOverwrites},
                  {"Do nothing", kSyncTypeNothing}};
  size_t current = 0;
  for (size_t i = 0; i < std::size(kChoices); ++i)
    if (kChoices[i].type == (prefs->syncType == kSyncTypeTwoWayAll ? kSyncTypeTwoWay : prefs->syncType)) current = i;
  std::printf("HotSync Action: %s\n", display);
  for (size_t i = 0; i < std::size(kChoices); ++i)
    std::printf("  %zu %s%s\n", i + 1, kChoices[i].text, i == current ? " (now)" : "");
  std::string answer;
  size_t choice = 0;
  for (;;) {
    std::printf("Choice [%zu]: ", current + 1);
    std::fflush(stdout);
    if (!ReadAnswer(&answer)) return -1;
    if (answer.empty()) choice = current + 1;
    else if (answer.size() == 1 && answer[0] >= '1' && answer[0] <= '4') choice = static_cast<size_t>(answer[0] - '0');
    if (choice != 0) break;
    std::printf("Answer 1, 2, 3 or 4.\n");
  }
  std::printf("Set as default? [y/N]: ");
  std::fflush(stdout);
  if (!ReadAnswer(&answer)) return -1;
  prefs->syncType = kChoices[choice - 1].type;
  prefs->prefKind = answer == "y" || answer == "Y" || answer == "yes" ? 1 : 2;
  return 0;
}

// Chooses the conduit's action for the handheld, with the conduit's dialog where a display
// shows it, else on standard input, and keeps it in the handheld's folder.
int Configure(const Options& o) {
  if (o.conduits.size() != 1) {
    std::fprintf(stderr, "hotsync: --configure needs one --conduit\n");
    return 2;
  }
  HotSyncActions actions(o.handheld);
  std::string why;
  if (!actions.Load(&why)) {
    std::fprintf(stderr, "hotsync: %s\n", why.c_str());
    return 1;
  }
  Conduit c;
  const std::string path = ConduitPath(o.conduits[0]);
  if (!LoadConduit(path, &c, &why)) {
    std::fprintf(stderr, "hotsync: %s: %s\n", path.c_str(), why.c_str());
    return 1;
  }
  const std::string key = ConduitKey(o.conduits[0]);
  ConduitPrefBlock prefs{};
  prefs.syncType = o.typeGiven ? o.type : actions.TypeFor(key);
  const char* display = std::getenv("DISPLAY");
  const bool windowed = display != nullptr && display[0] != 0;
  if (!windowed && ::isatty(STDIN_FILENO)) std::printf("No display (DISPLAY is not set): the choices are asked here.\n");
  if ((windowed ? c.configure(&prefs) : ConfigureAsText(c, &prefs)) != 0) {
    if (!windowed && std::feof(stdin)) {
      std::fprintf(stderr, "hotsync: no display shows the HotSync Action dialog (DISPLAY is not set) and standard "
                           "input gave no choice: nothing changed\n");
      return 1;
    }
    std::printf("Cancelled.\n");
    return 1;
  }
  ConduitActions& chosen = actions.For(key);
  if (prefs.prefKind == 1) {
    chosen.defaultType = prefs.syncType;
    chosen.nextType = -1;
  } else {
    chosen.nextType = prefs.syncType;
  }
  if (!actions.Save(&why)) {
    std::fprintf(stderr, "hotsync: %s\n", why.c_str());
    return 1;
  }
  std::printf("Sync type %s, %s.\n", TypeText(prefs.syncType).c_str(),
              prefs.prefKind == 1 ? "as the default" : "for the next HotSync");
  return 0;
}

std::vector<std::string> ConduitNames(const Options& o) {
  if (!o.conduits.empty()) return o.conduits;
  return {std::begin(kConduits), std::end(kConduits)};
}

int List(const Options& o) {
  int status = 0;
  for (const std::string& name : ConduitNames(o)) {
    const std::string path = ConduitPath(name);
    Conduit c;
    std::string why;
    if (!LoadConduit(path, &c, &why)) {
      std::printf("%s: %s\n", path.c_str(), why.c_str());
      status = 1;
      continue;
    }
    std::printf("%s\n", DescribeConduit(name, c).c_str());
  }
  return status;
}

// The handheld's records of the conduits' databases, printed.
int Records(const Options& o) {
  struct stat folder {};
  if (::stat(o.handheld.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    std::fprintf(stderr, "hotsync: %s is no handheld folder\n", o.handheld.c_str());
    return 2;
  }
  std::vector<ConduitKind> kinds;
  for (const std::string& name : ConduitNames(o)) {
    const ConduitConstants* constants = ConstantsByLibraryName(name.c_str());
    if (constants == nullptr) {
      std::fprintf(stderr, "hotsync: %s: no conduit of this manager\n", name.c_str());
      return 2;
    }
    kinds.push_back(constants->kind);
  }
  return ListHandheldRecords(o.handheld, kinds, stdout);
}

int Synchronise(const Options& o) {
  std::string why;
  if (!vell::sync20::BeginSyncSession(o.handheld, &why)) {
    std::fprintf(stderr, "hotsync: %s\n", why.c_str());
    return 2;
  }
  HotSyncLog log(o.log.empty() ? o.handheld + "/HotSync.log" : o.log);
  log.Line("HotSync started " + Now());
  // Without a type on the command line each conduit takes the action chosen for it.
  HotSyncActions actions(o.handheld);
  if (!o.typeGiven && !actions.Load(&why)) log.Line(why);
  bool actionsUsed = false;
  int status = 0;
  for (const std::string& name : ConduitNames(o)) {
    const std::string path = ConduitPath(name);
    const ConduitConstants* constants = ConstantsByLibraryName(path.c_str());
    Conduit c;
    if (constants == nullptr) {
      log.Line(path + ": no conduit of this manager");
      status = 1;
      continue;
    }
    if (!LoadConduit(path, &c, &why)) {
      log.Line(path + ": " + why);
      status = 1;
      continue;
    }
    char display[81] = {};
    (void)c.name(display, sizeof display);
    ConduitSyncProps props{};
    props.syncType = o.typeGiven ? o.type : actions.TypeFor(ConduitKey(name));
    if (!o.typeGiven && actions.For(ConduitKey(name)).nextType >= 0) {
      // A choice for the next run only is used once.
      actions.For(ConduitKey(name)).nextType = -1;
      actionsUsed = true;
    }
    props.remoteName = constants->databaseName;
    props.creator = constants->creator;
    props.cardNo = 0;
    props.dbType = constants->type;
    if (props.syncType == kSyncTypeNothing) {
      log.Line(std::string("Nothing done: ") + display);
      continue;
    }
    const int32_t result = c.open(nullptr, &props);
    log.Collect();
    if (result == 0) {
      log.Line(std::string("OK ") + display);
    } else {
      char code[32];
      std::snprintf(code, sizeof code, "%d (0x%X)", result, static_cast<unsigned>(result));
      log.Line(std::string(display) + (result == kCancelled ? " cancelled " : " failed ") + code);
      status = 1;
    }
    if (result == kCancelled) break;
  }
  vell::sync20::EndSyncSession();
  log.Collect();
  if (actionsUsed && !actions.Save(&why)) log.Line(why);
  // An interrupt the conduits saw is taken now.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  const timespec none{0, 0};
  while (::sigtimedwait(&interrupt, nullptr, &none) == SIGINT) status = 1;
  log.Line("HotSync ended " + Now());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Ctrl+C reaches the conduits as Ctrl+Break: blocked before anything starts a thread.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  (void)::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--handheld" && value(&o.handheld)) {
    } else if (a == "--type" && value(&v)) {
      if (!ParseType(v, &o.type)) {
        std::fprintf(stderr, "hotsync: unknown sync type %s (try --help)\n", v.c_str());
        return 2;
      }
      o.typeGiven = true;
    } else if (a == "--conduit" && value(&v)) {
      o.conduits.push_back(v);
    } else if (a == "--log" && value(&o.log)) {
    } else if (a == "--feature" && value(&v)) {
      o.features.push_back(v);
    } else if (a == "--setup") {
      o.setup = true;
    } else if (a == "--sample") {
      o.sample = true;
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--records") {
      o.records = true;
    } else if (a == "--configure") {
      o.configure = true;
    } else if (a == "--server" && value(&o.server.server)) {
      o.hasServer = true;
    } else if (a == "--port" && value(&o.server.port)) {
      o.hasPort = true;
    } else if (a == "--proxy-port" && value(&o.server.proxyPort)) {
      o.hasProxyPort = true;
    } else if (a == "--proxy-address" && value(&o.server.proxyAddress)) {
      o.hasProxyAddress = true;
    } else if (a == "--user" && value(&o.server.userId)) {
      o.hasUser = true;
    } else {
      std::fprintf(stderr, "hotsync: unknown or incomplete option %s (try --help)\n", a.c_str());
      return 2;
    }
  }
  for (const std::string& f : o.features) {
    if (!ApplyFeature(f)) {
      std::fprintf(stderr, "hotsync: a feature is CREATOR:NUMBER=VALUE, not %s\n", f.c_str());
      return 2;
    }
  }
  if (o.list) return List(o);
  if (o.handheld.empty()) {
    std::fprintf(stderr, "hotsync: --handheld DIR is needed (try --help)\n");
    return 2;
  }
  if (o.sample) {
    std::string why;
    std::vector<std::string> kept;
    if (!WriteSampleHandheld(o.handheld, &kept, &why)) {
      std::fprintf(stderr, "hotsync: %s\n", why.c_str());
      return 1;
    }
    for (const std::string& name : kept) std::printf("%s is there already and is left as it is.\n", name.c_str());
    if (kept.size() < std::size(kConduits)) std::printf("A sample handheld is in %s.\n", o.handheld.c_str());
    return 0;
  }
  if (o.records) return Records(o);
  if (o.configure) return Configure(o);
  if (o.setup) return Setup(o);
  return Synchronise(o);
}
