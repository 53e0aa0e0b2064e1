// Batch administration runs: sources, authorisation, the reply, the script-level commands and
// the argument conventions every batch command shares.
#include "server/admin/batch.h"
#include "server/admin/batchhelp.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klerr.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/kltaskhooks.h"
#include "runtime/kltoken.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/fid/folderfile.h"
#include "server/kernel/cluiterm.h"
#include "server/log/srvlog.h"
#include "server/session/notices.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/openobj.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/volumes/voltable.h"

namespace {

// Longest argument text kept for the status display; Mark and BatchUnknownCommand cut to it.
constexpr size_t kArgumentMax = 23;
constexpr size_t kPasswordWordMax = 80;
constexpr size_t kWriteOptionMax = 10;
constexpr size_t kEchoMax = 299;
constexpr uint8_t kProcessNameKind = 15;
constexpr int16_t kSystemVolume = 1;
constexpr int kReplyPrefix = 6;  // "Re: " in string list 1090
const unsigned char kBatchAdminName[] = "\x0B" "Batch Admin";

// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
BatchHooks gHooks;

// The process-wide state of the run in progress (one at a time).
struct BatchState {
  // What the latest command reported through Mark; ResetStatus clears the code and the argument
  // when a run ends.
  uint16_t code = 0;
  std::string argument;
  const std::string* script = nullptr;  // the open script, while a run reads one
  size_t scriptLength = 0;              // 0: none recorded
  // The script offset just after the line of the latest marked command; `previous` is the same for
  // the command marked before it. BatchProgress works from the two.
  size_t current = 0;
  size_t previous = 0;
  // Progress inside one long command, set through BatchSubProgress; a total of 0 leaves it out of
  // the percentage.
  uint32_t subCount = 0;
  uint32_t subTotal = 0;
  int32_t feedback = 1;
  // 1 while ProcessBatchFolder runs, which keeps the start and end lines of each script out of the
  // log.
  int32_t folderRun = 0;
  int32_t runs = 0;
  bool trace = false;
  size_t readAt = 0;  // where the line source stands in the script
  int32_t turns = 0;       // runs (and terminal lines) holding the turn: nested ones on one task
  uint32_t turnOwner = 0;  // the task holding it
};
// The batch run's state: one per server, reached through ServerBatch() as the login
// throttle is.
BatchState& ServerBatch() {
  static BatchState one;
  return one;
}

// One run at a time: the status figures and the feedback switch are the server's, not a
// run's. A run on another task waits, yielding, until the turn is free; a run that starts
// inside another on the same task (a reply delivered to a batch name) goes on.
void TakeTurn() {
  BatchState& batch = ServerBatch();
  while (batch.turns > 0 && batch.turnOwner != KLTaskCurrent()) KLTaskYield();
  // The first hold records the owner and nested ones only raise the count: a run inside another
  // brings it to 2, and other tasks wait until both have called GiveTurn.
  if (batch.turns++ == 0) batch.turnOwner = KLTaskCurrent();
}
// Must be paired with each TakeTurn; the turn is free for other tasks only when the count is back
// at 0.
void GiveTurn() {
  BatchState& batch = ServerBatch();
  if (batch.turns > 0) --batch.turns;
}

// The administrator's name record: false when the directory has no administrator.
bool AdminNameID(NameID* out) {
  CR admin;
  int32_t count = 0;
  // A search can succeed and still find nobody, so the count is tested as well as the code.
  if (AdminName()[0] == 0 || ODFindByUserID(AdminName(), &count, &admin) != 0 || count == 0) return false;
  unsigned char shown[NameID::kNameField] = {};
  ODFormatName(admin, shown, NameID::kNameField - 1);
  MakeNameID(DirEntryName{shown, admin.cid(), admin.volume(), admin.dirId(), admin.nameType(), admin.flags()}, out);
  return true;
}

// The owner is the job handed to CLIInitBuiltins, so these handlers work only in contexts set up
// with a BatchJob.
BatchJob* JobOf(CLIContext* c) { return static_cast<BatchJob*>(CLIGetOwner(c)); }

// A command starts: the script position and its status code and argument.
void Mark(uint16_t code, const std::string& argument) {
  BatchState& batch = ServerBatch();
  // The old position is saved before the new one replaces it, so the two enclose the line of the
  // command now starting.
  batch.previous = batch.current;
  batch.current = batch.readAt;
  batch.code = code;
  batch.argument = argument.substr(0, kArgumentMax);
}

void ResetStatus() {
  BatchState& batch = ServerBatch();
  batch.code = 0;
  batch.argument.clear();
}

// The script's lines: CR, LF or CR LF end a line.
class ScriptLines : public CLILineSource {
 public:
  // Keeps a reference and not a copy: the script must outlive the line source.
  explicit ScriptLines(const std::string& text) : text_(text) {}
  KLErr ReadLine(std::string* line, size_t maximum) override {
    if (at_ >= text_.size()) return kKLErrEndOfFile;
    // A text of A, CR, LF, LF, B gives the lines A, an empty line and B. A break at the very end
    // adds no further line.
    size_t end = at_;
    while (end < text_.size() && text_[end] != '\r' && text_[end] != '\n') ++end;
    *line = text_.substr(at_, std::min(end - at_, maximum));
    // Moves on from the true end of the line, so what exceeds `maximum` is dropped and does not
    // come back as a line of its own.
    at_ = end;
    if (at_ < text_.size() && text_[at_] == '\r') ++at_;
    if (at_ < text_.size() && text_[at_] == '\n') ++at_;
    // Mark takes its position from here, so this must already stand past the line when its command
    // runs.
    ServerBatch().readAt = at_;
    return 0;
  }

 private:
  const std::string& text_;
  size_t at_ = 0;
};

bool SameSecret(const std::string& a, const std::string& b) {
  // Unequal lengths count as a difference from the start, and the loop still goes through the
  // longer text to its end, so the time taken does not show where the first difference lies.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

std::string ToServerCodePage(const BatchJob* job, std::string text) {
  const uint16_t server = KLCurrentCodePage();
  if (job == nullptr || job->codePage == 0 || job->codePage == server || text.empty()) return text;
  // Room for every byte to become two, and one more: 10 bytes get 21. The sizes passed are 16 bits
  // wide, hence the limits of 0xFFFF.
  std::vector<char> out(text.size() * 2 + 1);
  uint16_t room = static_cast<uint16_t>(std::min<size_t>(out.size(), 0xFFFF));
  (void)KLConvertText(text.data(), static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF)), job->codePage,
                      out.data(), &room, server, 5);
  // `room` went in as the space available and is used here as the length of the converted text.
  return std::string(out.data(), room);
}

// ---- The entry set ----

KLErr EntryNothing(CLIContext*, char*, std::string*) {
  // Serves the empty word and RUN: the line is marked for the status and nothing else happens.
  Mark(kBatchCodeEntry, "");
  return 0;
}

void RegisterFullSet(CLIContext* c);
void RegisterDirSyncSet(CLIContext* c);

KLErr Password(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = JobOf(c);
  // Marks the command's name and not its argument, so the password does not appear in the status.
  Mark(kBatchCodeEntry, "PW");
  const std::string word = BatchReadWord(c, &rest, kPasswordWordMax);
  // Both calls must agree: the one with null, which ProcessBatchMessage also uses to decide
  // whether an unauthorised sender's script may start, and the one with the word.
  if (gHooks.batchAdminAuthorised != nullptr && gHooks.batchAdminAuthorised(nullptr) && !word.empty() &&
      gHooks.batchAdminAuthorised(word.c_str())) {
    RegisterFullSet(c);
    RegisterDirSyncSet(c);
    // Raises the level but does not lower it, so an administrator's script that contains PW stays
    // at its own level.
    job->level = std::max(job->level, kBatchLevelPassword);
    return 0;
  }
  // A gateway mailbox's scripts unlock the directory-sync set with the gateway's password; an
  // empty word never does.
  uint32_t site = 0;
  std::string secret;
  // The mailbox is set only when ProcessBatchMessage found the sender to be a gateway's mailbox,
  // so other senders cannot reach this comparison.
  if (job->syncMailboxDir != 0 && gHooks.gatewayByMailbox != nullptr &&
      gHooks.gatewayByMailbox(job->syncMailboxVolume, job->syncMailboxDir, &site, &secret) && !word.empty() &&
      SameSecret(word, secret)) {
    // Only the directory-sync commands are added; the job's level stays as it was.
    RegisterDirSyncSet(c);
    return 0;
  }
  LogMessage("Batch Admin - bad password");
  // A wrong password ends the whole run, so the commands after it are not tried.
  BatchExit(c);
  return 0;
}

// ---- The commands of a run ----

KLErr Reply(CLIContext* c, char*, std::string*) {
  BatchJob* job = JobOf(c);
  Mark(kBatchCodeEntry, "REPLY");
  // A run starts with its reply marked aborted; clearing the mark is what makes REPLY produce a
  // message. Console echo stops at the same moment, even for a traced run.
  job->reply.aborted = 0;
  job->reply.echoToConsole = 0;
  (void)MsgPrintf(&job->reply, "%s", "");
  return 0;
}

KLErr Write(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = JobOf(c);
  while (*rest == ' ' || *rest == '\t') ++rest;
  bool console = false;
  // A first word that begins with a sign is taken as options and is not written. In +c the letter
  // c sends the text to the console, and a later -c in the same word takes that back.
  if (*rest == '+' || *rest == '-') {
    const std::string options = BatchReadWord(c, &rest, kWriteOptionMax);
    bool on = true;
    for (const char ch : options) {
      if (ch == '+') on = true;
      if (ch == '-') on = false;
      if (ch == 'c') console = on;
    }
    while (*rest == ' ' || *rest == '\t') ++rest;
  }
  // The text comes straight from the script line, so it has not yet been converted as words read
  // by BatchReadWord are.
  const std::string text = ToServerCodePage(job, rest);
  Mark(kBatchCodeWrite, text);
  if (console) {
    KLConsolePrintf("%s\n", text.c_str());
  } else {
    (void)MsgPrintf(&job->reply, "%s\r", text.c_str());
  }
  return 0;
}

KLErr Feedback(CLIContext* c, char* rest, std::string*) {
  std::string word = BatchReadWord(c, &rest, 9);
  for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Any word but OFF, in either case, and also no word at all, switches the feedback on.
  ServerBatch().feedback = word == "OFF" ? 0 : 1;
  return 0;
}

KLErr GetAdmin(CLIContext* c, char*, std::string*) {
  Mark(kBatchCodeEntry, "GETADMIN");
  (void)MsgPrintf(&JobOf(c)->reply, "%#s\r", AdminName());
  return 0;
}

KLErr Purge(CLIContext*, char*, std::string*) {
  PurgeBatchFolder();
  return 0;
}

void RegisterFullSet(CLIContext* c) {
  // The directory, object and field commands join this set as they are built.
  struct Row {
    const char* name;
    CLIHandler handler;
  };
  static const Row kFull[] = {
      {"REPLY", &Reply}, {"WRITE", &Write}, {"FEEDBACK", &Feedback}, {"GETADMIN", &GetAdmin}, {"PURGE", &Purge},
  };
  // The syntax text comes from the shared help table, so a new command here needs its entry there
  // too.
  for (const Row& r : kFull) (void)CLIAddCommand(c, r.name, r.handler, BatchCommandSyntax(r.name), kCLIKindBatch);
  RegisterBatchDirectoryCommands(c);
  RegisterBatchObjectCommands(c);
}

void RegisterDirSyncSet(CLIContext* c) { RegisterBatchSyncCommands(c); }

// ---- The batch folder ----

// The folder "Batch" in "Server" of the system volume: 0, or 1081 when there is none.
KLErr BatchFolder(int32_t* dirId) {
  int32_t dir = 0;
  int32_t e = GetVolRootDirID(kSystemVolume, &dir);
  static const unsigned char kServer[] = "\x06" "Server";
  static const unsigned char kBatch[] = "\x05" "Batch";
  // `dir` is both the parent that is searched and the result, so the steps go from the root to
  // Server and from there to Batch.
  if (e == 0) e = GetDirID(kSystemVolume, &dir, kServer);
  if (e == 0) e = GetDirID(kSystemVolume, &dir, kBatch);
  // The two ways of saying not found become one code, which the callers treat as an ordinary
  // absence and do not log.
  if (e == kKLErrFileNotFound) e = kSrvErrNotFound;
  if (e == 0) *dirId = dir;
  return e;
}

struct FolderEntry {
  std::string name;
  bool folder;
};

// Collects the names before anything is done with them, so that callers can delete files without
// disturbing the search. After an error the entries read so far stay in `out`.
KLErr ListFolder(int32_t dirId, std::vector<FolderEntry>* out) {
  ServerFilePtr folder;
  int32_t e = PointServerFile(kSystemVolume, dirId, nullptr, &folder);
  if (e != 0) return e;
  KLDirEntry entry{};
  for (e = folder->FindFirst(&entry, 0).code(); e == 0; e = folder->FindNext(&entry).code())
    out->push_back(FolderEntry{entry.name, (entry.attributes & 1u) != 0});
  (void)folder->FindClose();
  // Running out of entries is how the search normally ends, so that code counts as success.
  return e == kKLErrEndOfFile ? 0 : e;
}

// The digit after ".BA" (1-9), 0 for ".BA" alone, -1 for a name that is no script.
int ScriptPass(const std::string& name) {
  // Case does not matter: job.ba gives 0 and job.Ba3 gives 3, while job.BA0 and job.txt give -1.
  std::string upper = name;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto ends = [&](const std::string& tail) {
    return upper.size() >= tail.size() && upper.compare(upper.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (ends(".BA")) return 0;
  // The size test comes first because back() must not be called on an empty name.
  if (upper.size() >= 4 && ends(std::string(".BA") + upper.back()) && upper.back() >= '1' && upper.back() <= '9')
    return upper.back() - '0';
  return -1;
}

void RunFolderFile(int32_t dirId, const std::string& name, bool* announced) {
  // Announced with the first script only, so a folder without scripts leaves nothing in the log.
  // The caller uses the same flag for the closing line.
  if (!*announced) {
    KLConsolePrintf("\n");
    LogMessage("Begin Batch folder processing.");
    *announced = true;
  }
  const int16_t volRef = GetVolRef(kSystemVolume);
  BatchSource source;
  uint32_t got = 0;
  // The script is read whole; a file too large to be one is cut at 1 MiB.
  std::vector<char> bytes(1u << 20);
  const KLErr read = ReadServerFile(volRef, dirId, name.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
  if (!read.ok()) {
    LogError("ProcessBatchFolder", read.code());
  } else {
    source.script.assign(bytes.data(), got);
    source.volume = kSystemVolume;
    source.dirId = dirId;
    KLCToPStrN(source.subject, name.c_str(), 80);
    unsigned char label[256];
    KLCToPStrN(label, name.c_str(), 255);
    ProcessBatchMessage(&source, label);
  }
  // The file goes even when it could not be read; otherwise the same failure would come back every
  // time the folder is processed.
  const KLErr gone = DeleteServerFile(volRef, dirId, name.c_str());
  if (!gone.ok() && gone.code() != 4105) LogError("ProcessBatchFolder", gone.code());
}

}  // namespace

void SetBatchHooks(const BatchHooks& hooks) { gHooks = hooks; }

// Also drops the turn and the script pointer, so it must not be called while a run is in progress.
void ResetBatch() {
  gHooks = BatchHooks{};
  ServerBatch() = BatchState{};
}
// The gateway's password is fetched along with the site but goes no further than this function.
bool BatchGatewayByMailbox(int16_t volume, uint32_t dirId, uint32_t* site) {
  std::string secret;
  return gHooks.gatewayByMailbox != nullptr && gHooks.gatewayByMailbox(volume, dirId, site, &secret);
}
BatchJob* BatchJobOf(CLIContext* c) { return JobOf(c); }
void BatchMark(uint16_t code, const std::string& argument) { Mark(code, argument); }
void BatchSubProgress(uint32_t count, uint32_t total) {
  BatchState& batch = ServerBatch();
  batch.subCount = count;
  batch.subTotal = total;
}
bool BatchTrace() { return ServerBatch().trace; }

std::string BatchErrorText(int32_t code) {
  KLStr255 text;
  ErrorCodeText(code, text);
  if (text[0] == 0) return "";
  // Begins with its own separator, so it can be appended to a message as it stands; a code without
  // text adds nothing.
  return " - " + LogSafePStr(text);
}

bool BatchQuoteWord(const unsigned char* text, std::string* out) {
  const std::string word(reinterpret_cast<const char*>(text + 1), text[0]);
  const bool dq = word.find('"') != std::string::npos;
  const bool sq = word.find('\'') != std::string::npos;
  // A word with both kinds of quote cannot be enclosed in either, and a line break would end the
  // script line. In both cases `out` is left alone.
  if ((dq && sq) || word.find_first_of("\r\n") != std::string::npos) return false;
  // Double quotes unless the word contains one: Joe's is put in double quotes, and a word with a
  // double quote in single ones.
  const char quote = dq ? '\'' : '"';
  *out = quote + word + quote;
  return true;
}
void SetBatchTrace(bool on) { ServerBatch().trace = on; }
int32_t BatchFeedback() { return ServerBatch().feedback; }
int32_t BatchRuns() { return ServerBatch().runs; }
uint16_t BatchCommandCode() { return ServerBatch().code; }
std::string BatchCommandArgument() { return ServerBatch().argument; }

// The words known before any authorisation. They are registered for each run, so that PW can be
// reached by a script that may do nothing else yet.
void RegisterBatchEntryCommands(CLIContext* c) {
  (void)CLIAddCommand(c, "", &EntryNothing, "", kCLIKindBatch);
  (void)CLIAddCommand(c, "PW", &Password, BatchCommandSyntax("PW"), kCLIKindBatch);
  (void)CLIAddCommand(c, "RUN", &EntryNothing, "", kCLIKindBatch);
}

void RegisterBatchCommands(CLIContext* c, int32_t level) {
  CLISetAbortMode(c, kCLIAbortDefault);
  CLISetPassThrough(c, 1);
  // With no level neither branch applies, which leaves the run with its entry commands until PW
  // adds more.
  if (level == kBatchLevelDirSync) {
    RegisterDirSyncSet(c);
  } else if (level == kBatchLevelPassword || level == kBatchLevelAdmin) {
    RegisterFullSet(c);
    RegisterDirSyncSet(c);
  }
}

// The default handler of scripts: it receives the lines no command took and writes them to the
// reply with the reason.
KLErr BatchUnknownCommand(CLIContext* c, char* line, std::string*) {
  BatchState& batch = ServerBatch();
  BatchJob* job = JobOf(c);
  ResetStatus();
  // A line that begins with a slash is a comment: no report and no failure, even in a run without
  // a level.
  if (line[0] == '/') return 0;
  // Without a level the first unknown word ends the run. The line is still reported below, and the
  // status then shows it as unknown.
  if (job->level == kBatchLevelNone) {
    batch.code = kBatchCodeEntry;
    batch.argument = "Stopped - no password.";
    LogMessage("Batch processing stopped (No password).");
    BatchExit(c);
  }
  batch.code = kBatchCodeUnknown;
  batch.argument = std::string(line).substr(0, kArgumentMax);
  (void)MsgPrintf(&job->reply, ">>%s<<\r", line);
  (void)MsgPrintf(&job->reply, "%s",
                  c->passThroughRequested != 0 ? "   Incorrect parameters\r\r" : "   Invalid command\r\r");
  return kSrvErrUnknownRequest;
}

// Ends a run by executing the word EXIT, as if the script had contained it.
void BatchExit(CLIContext* c) {
  // A run without exec commands reports the word as an invalid command; it is never run from
  // inside its own report.
  static bool exiting = false;
  // Where EXIT is not registered the default handler gets it, and in a run without a level that
  // handler calls this function again; the flag breaks the circle.
  if (exiting) return;
  exiting = true;
  std::string output;
  (void)CLIExecute(c, "EXIT", &output);
  exiting = false;
}

void BatchFailureEcho(BatchJob* job, const char* line, int32_t code) {
  if (ServerBatch().feedback == 0) return;
  unsigned char text[256] = {};
  ErrorCodeText(code, text);
  (void)MsgPrintf(&job->reply, ">>%s<<\r", line);
  (void)MsgPrintf(&job->reply, "   Failed. Error: %d (%#s)\r\r", static_cast<int>(code), text);
}

// In a script of 1000 bytes with the positions 200 and 300 the result starts at 20. The command
// itself spans 10 percent, so with 1 of 2 parts done 10 * 50 / 100 = 5 is added, giving 25.
int32_t BatchProgress() {
  BatchState& batch = ServerBatch();
  // Also 0 for a text object, whose length ProcessBatchMessage records as 0.
  if (batch.script == nullptr || batch.scriptLength == 0) return 0;
  const auto length = static_cast<int64_t>(batch.scriptLength);
  int64_t percent = static_cast<int64_t>(batch.previous) * 100 / length;
  if (batch.subTotal != 0) {
    const int64_t span = (static_cast<int64_t>(batch.current) - static_cast<int64_t>(batch.previous)) * 100 / length;
    percent += span * (static_cast<int64_t>(batch.subCount) * 100 / batch.subTotal) / 100;
  }
  return static_cast<int32_t>(percent);
}

KLErr BatchSourceFromObject(OCB* object, BatchSource* out) {
  *out = BatchSource{};
  if (object == nullptr || object->ofr == nullptr) return kSrvErrInvalidObjID;
  const ObjectId& id = object->ofr->id;
  const int16_t volRef = GetVolRef(id.volume);
  char name[40] = {};
  // At most 31 characters go into a zeroed buffer of 40, so the name stays terminated.
  std::memcpy(name, id.name + 1, std::min<size_t>(id.name[0], 31));
  std::vector<char> bytes(1u << 20);
  uint32_t got = 0;
  const KLErr read = ReadServerFile(volRef, id.dirId, name, bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
  if (!read.ok()) return read.code();
  out->volume = id.volume;
  out->dirId = id.dirId;
  // A text object is script from its first byte and has no header, hence no sender;
  // ProcessBatchMessage puts the administrator in that place.
  if (id.type == kObjText) {
    out->textObject = true;
    out->script.assign(bytes.data(), got);
    KLCToPStrN(out->subject, name, 80);
    return 0;
  }
  // The header is copied out below, so the file must be at least that long.
  if (got < kDocHeaderSize) return kSrvErrObjectDamaged;
  DocHeader h;
  std::memcpy(h.bytes(), bytes.data(), kDocHeaderSize);
  out->textObject = false;
  std::memcpy(out->sender.bytes(), h.bytes() + DocHeader::kAuthor, kNameIDSize);
  const uint32_t origin = h.U32(DocHeader::kOriginSite);
  // An origin of 0 counts as this site. The flag keeps a message from elsewhere from being taken
  // for the administrator's own.
  out->fromOtherSite = origin != 0 && origin != ServerSiteId();
  h.GetPStr(DocHeader::kSubject, kDocSubjectField, out->subject);
  out->refSite = h.U32(DocHeader::kThreadSite);
  out->refUID = h.U32(DocHeader::kThreadUid);
  out->sent = h.U32(DocHeader::kSendTime);
  out->codePage = h.U16(DocHeader::kCodePage);
  const int64_t at = DataTypeOffset(h, 6, true);
  const uint32_t length = h.U32(DocHeader::kBodyLength);
  // Added in 64 bits, so that a large length cannot wrap round and pass the test. A body that
  // reaches past the 1 MiB read also fails here.
  if (at < 0 || static_cast<uint64_t>(at) + length > got) return kSrvErrObjectDamaged;
  out->script.assign(bytes.data() + at, length);
  // The To names (a source addressed to the directory-sync conference runs the sync set).
  const int64_t names = DataTypeOffset(h, 4, true);
  const uint16_t count = h.U16(DocHeader::kToCount);
  // Names that do not fit into the bytes read leave the list empty, and the script still runs; it
  // just cannot get the directory-sync level from its recipients.
  if (names >= 0 && static_cast<uint64_t>(names) + uint64_t{count} * kNameIDSize <= got) {
    out->to.resize(count);
    for (uint16_t i = 0; i < count; ++i)
      std::memcpy(out->to[i].bytes(), bytes.data() + names + int64_t{i} * kNameIDSize, kNameIDSize);
  }
  return 0;
}

// Runs one script from authorisation to reply. It takes the turn first and gives it back as the
// last step, so a return added between the two would leave other tasks waiting.
void ProcessBatchMessage(BatchSource* source, const unsigned char* label) {
  BatchState& batch = ServerBatch();
  TakeTurn();
  auto job = std::make_unique<BatchJob>();
  ++batch.runs;
  batch.feedback = 1;
  // Scripts from the batch folder are logged one by one only while tracing is on.
  if (batch.folderRun == 0 || batch.trace) LogPrintf("Batch Admin Start : %#s", label);

  // Where the script came from decides what it may do.
  bool viaGateway = false;
  if (!source->textObject && gHooks.gatewayByMailbox != nullptr) {
    uint32_t site = 0;
    std::string secret;
    const int16_t volume = source->sender.I16(NameID::kVolume);
    const auto dir = static_cast<uint32_t>(source->sender.I32(NameID::kDirId));
    if (gHooks.gatewayByMailbox(volume, dir, &site, &secret)) {
      viaGateway = true;
      // Kept in the job for PW, which compares its word with the password of this gateway.
      job->syncMailboxVolume = volume;
      job->syncMailboxDir = dir;
      job->syncSite = site;
      // Addressed to the directory-sync conference: the directory-sync commands may run.
      for (const NameID& to : source->to) {
        unsigned char name[NameID::kNameField + 1] = {};
        to.GetPStr(NameID::kName, NameID::kNameField, name);
        if (to.U8(NameID::kKind) == kNTConference && gHooks.dirSyncConference != nullptr &&
            gHooks.dirSyncConference(name)) {
          job->level = kBatchLevelDirSync;
          job->toDirSync = 1;
        }
      }
    }
    // The gateway's password is overwritten as soon as the lookup is over; PW fetches it again if
    // it needs it.
    if (!secret.empty()) std::memset(secret.data(), 0, secret.size());
  }
  NameID admin;
  // Comes after the gateway test, so the administrator's level replaces a directory-sync level set
  // above.
  if (AdminNameID(&admin)) {
    // Only the administrator's own mail written here counts as the administrator's.
    if (!source->textObject && source->sender.U32(NameID::kId) == admin.U32(NameID::kId) && !source->fromOtherSite)
      job->level = kBatchLevelAdmin;
    if (source->textObject) {
      // With the administrator as sender, the reply to a text object has somewhere to go.
      source->sender = admin;
      job->level = kBatchLevelAdmin;
    }
  }
  bool run = true;
  // Any other sender may start a script only when the hook, asked with null, agrees. The run then
  // has the entry commands alone until a PW succeeds.
  if (job->level == kBatchLevelNone && !viaGateway) {
    if (gHooks.batchAdminAuthorised == nullptr || !gHooks.batchAdminAuthorised(nullptr)) {
      run = false;
    } else {
      unsigned char from[NameID::kNameField + 1] = {};
      source->sender.GetPStr(NameID::kName, NameID::kNameField, from);
      LogPrintf("Batch Admin message from %#s", from);
    }
  }
  if (run) {
    // The reply: back to the sender from "Batch Admin", made only when the script says REPLY.
    unsigned char prefix[256] = {};
    if (KLGetIndString(prefix, 1090, kReplyPrefix) == 0) KLCToPStr(prefix, "Re: ");
    unsigned char subject[82] = {};
    // The length byte and 81 characters fill the buffer. A prefix of 4 and a subject of 80 are cut
    // to 81, so 77 characters of the subject remain.
    const size_t n = std::min<size_t>(81, size_t{prefix[0]} + source->subject[0]);
    subject[0] = static_cast<unsigned char>(n);
    std::memcpy(subject + 1, prefix + 1, std::min<size_t>(prefix[0], n));
    if (n > prefix[0]) std::memcpy(subject + 1 + prefix[0], source->subject + 1, n - prefix[0]);
    InitMsgCB(&job->reply, source->sender, nullptr, nullptr, MakeSystemNameID(kBatchAdminName, kProcessNameKind),
              subject, source->refSite, source->refUID, 0);
    job->reply.echoToConsole = batch.trace ? 1 : 0;
    // Marked aborted until the script says REPLY, so a script without it sends nothing.
    job->reply.aborted = 1;

    // The message's own code page comes first; BatchReadWord and WRITE convert from it to the
    // server's.
    job->codePage = source->codePage != 0 ? source->codePage : gItemCodePage;
    job->sourceVolume = source->volume;
    job->sourceDir = source->dirId;
    job->sourceDate = source->textObject ? 0 : source->sent;
    CLIContext& cli = job->cli;
    CLIInitBuiltins(&cli, job.get());
    RegisterBatchEntryCommands(&cli);
    cli.defaultHandler = &BatchUnknownCommand;
    job->pathSeparator = ':';
    job->secondSeparator = 0;
    RegisterBatchCommands(&cli, job->level);

    // Points into the caller's source, so it has to be cleared below before this function returns.
    batch.script = &source->script;
    // A length of 0 makes BatchProgress report 0 throughout for a text object.
    batch.scriptLength = source->textObject ? 0 : source->script.size();
    batch.readAt = batch.current = batch.previous = 0;
    CLIRegisterExecCommands(&cli);
    std::string output;
    (void)CLIRunExec(&cli, std::make_unique<ScriptLines>(source->script), &output);
    const int32_t sent = FastSendMsg(&job->reply);
    if (sent != 0) LogError("Batch Admin reply", sent);
  }
  ResetStatus();
  batch.script = nullptr;
  batch.scriptLength = 0;
  if (batch.folderRun == 0) LogMessage("Batch Admin Done.");
  // Only after a run addressed to the directory-sync conference, and after its commands have
  // finished.
  if (job->toDirSync != 0) (void)NotifyAllSessions(0, nullptr, nullptr);
  batch.feedback = 1;
  --batch.runs;
  GiveTurn();
}

// Returns true even when the script could not be read: the failure is logged and the message
// counts as dealt with.
bool RunProcessRecipient(const NameID&, OCB* message) {
  BatchSource source;
  const int32_t e = BatchSourceFromObject(message, &source);
  if (e != 0) {
    LogError("Unable to process remote commands", e);
    return true;
  }
  ProcessBatchMessage(&source, source.subject);
  return true;
}

namespace {

// Reply text at the terminal: its line ends (CR) become CR LF.
void ReplyToTerminal(const char* text, size_t length) {
  std::string shown;
  shown.reserve(length + 8);
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r') {
      shown += "\r\n";
    } else {
      shown += text[i];
    }
  }
  CLUIWrite(shown.data(), shown.size());
}

// True when the first word is all digits: 12 and 12 x pass, while 12x and an empty line do not.
bool NumberWord(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  if (std::isdigit(static_cast<unsigned char>(*line)) == 0) return false;
  while (std::isdigit(static_cast<unsigned char>(*line)) != 0) ++line;
  return *line == 0 || *line == ' ' || *line == '\t';
}

// A terminal's unregistered words: a number is a console command, anything else is reported
// as in a script.
KLErr TerminalDefault(CLIContext* c, char* line, std::string* output) {
  const BatchJob* job = JobOf(c);
  if (job->terminal->numberCommand != nullptr && NumberWord(line)) return job->terminal->numberCommand(c, line, output);
  return BatchUnknownCommand(c, line, output);
}

KLErr TerminalQuit(CLIContext* c, char*, std::string*) {
  c->quit = 1;
  return 0;
}

// HELP alone (or with a console command's number): the terminal's list of commands; HELP and
// a command word: that command's syntax and what it does.
KLErr TerminalHelp(CLIContext* c, char* rest, std::string* output) {
  // Reads through a second pointer, so that `rest` can still be handed on whole to the terminal's
  // own help.
  char* cursor = rest;
  const std::string word = CLINextWord(&cursor);
  if (word.empty() || NumberWord(word.c_str())) return JobOf(c)->terminal->help(c, rest, output);
  if (!ShowCommandHelp(c, word)) (void)CLUIPrintf("No command %s. COMMANDS lists them.\n", word.c_str());
  return 0;
}

// Each terminal line holds the turn while it runs, so mailed scripts still run between them.
void TerminalLine(CLIContext*, int32_t phase) {
  // Phase 0 comes before a line and any other value after it; the two calls must come in pairs or
  // the turn is not freed.
  if (phase == 0) {
    TakeTurn();
  } else {
    GiveTurn();
  }
}

}  // namespace

KLErr RunBatchTerminal(const BatchTerminalHooks& hooks) {
  auto job = std::make_unique<BatchJob>();
  job->level = kBatchLevelAdmin;
  // The hooks are kept by pointer, so they must stay valid until the session ends.
  job->terminal = &hooks;
  NameID admin;
  (void)AdminNameID(&admin);
  static const unsigned char kSubject[] = "\x0C" "CLUI session";
  InitMsgCB(&job->reply, admin, nullptr, nullptr, MakeSystemNameID(kBatchAdminName, kProcessNameKind), kSubject, 0,
            0, 0);
  job->reply.aborted = 1;
  // Reply text is shown at the terminal as it is written, although the message itself is marked
  // aborted.
  job->reply.echoSink = &ReplyToTerminal;
  job->codePage = KLCurrentCodePage();
  CLIContext& cli = job->cli;
  CLIInitBuiltins(&cli, job.get());
  RegisterBatchEntryCommands(&cli);
  cli.defaultHandler = &TerminalDefault;
  job->pathSeparator = ':';
  job->secondSeparator = 0;
  RegisterBatchCommands(&cli, kBatchLevelAdmin);
  CLIRegisterExecCommands(&cli);
  // At the terminal EXIT ends the session, as QUIT does.
  (void)CLIAddCommand(&cli, "EXIT", &TerminalQuit, "ends the session", kCLIKindListed);
  if (hooks.help != nullptr) {
    (void)CLIAddCommand(&cli, "HELP", &TerminalHelp, "[command] the command's syntax, else the terminal's commands",
                        kCLIKindListed);
    (void)CLIAddCommand(&cli, "?", &TerminalHelp, "[command] as HELP", kCLIKindHidden);
  }
  cli.perLine = &TerminalLine;
  std::string output;
  (void)CLIInteractive(&cli, nullptr, &output);
  // REPLY made a message of what followed it: it goes to the administrator.
  job->reply.echoSink = nullptr;
  if (job->reply.made != 0) {
    const int32_t sent = FastSendMsg(&job->reply);
    if (sent != 0) LogError("Batch Admin reply", sent);
  }
  ResetStatus();
  return 0;
}

// Works through the batch folder in one sweep: scripts in the order of their passes, each deleted
// after its run, then whatever files are left.
void ProcessBatchFolder() {
  BatchState& batch = ServerBatch();
  batch.folderRun = 1;
  int32_t dirId = 0;
  int32_t e = BatchFolder(&dirId);
  bool announced = false;
  if (e == 0) {
    std::vector<FolderEntry> entries;
    e = ListFolder(dirId, &entries);
    int counted[10] = {};
    for (const FolderEntry& f : entries) {
      // A folder is not a script, whatever its name.
      const int pass = f.folder ? -1 : ScriptPass(f.name);
      if (pass > 0) ++counted[pass];
    }
    // *.BA1 first, then *.BA2 to *.BA9 where there are any, then *.BA.
    for (int pass = 1; pass <= 10; ++pass) {
      // Pass 10 stands for the plain .BA files: c.BA1, a.BA3 and b.BA run in the order c, a, b.
      const int wanted = pass == 10 ? 0 : pass;
      if (pass > 1 && pass < 10 && counted[pass] == 0) continue;
      for (const FolderEntry& f : entries)
        if (!f.folder && ScriptPass(f.name) == wanted) RunFolderFile(dirId, f.name, &announced);
    }
    PurgeBatchFolder();
  }
  // A server without a batch folder is normal and is not logged.
  if (e != 0 && e != kSrvErrNotFound) LogError("ProcessBatchFolder", e);
  batch.folderRun = 0;
  if (announced) LogMessage("End Batch folder processing.");
}

// Deletes every file in the batch folder, scripts or not, and leaves its subfolders. One file that
// cannot be deleted is logged and does not stop the rest.
void PurgeBatchFolder() {
  int32_t dirId = 0;
  int32_t e = BatchFolder(&dirId);
  if (e != 0) {
    if (e != kSrvErrNotFound) LogError("ProcessBatchFolder", e);
    return;
  }
  std::vector<FolderEntry> entries;
  e = ListFolder(dirId, &entries);
  if (e != 0) LogError("ProcessBatchFolder", e);
  const int16_t volRef = GetVolRef(kSystemVolume);
  for (const FolderEntry& f : entries) {
    if (f.folder) continue;
    const KLErr gone = DeleteServerFile(volRef, dirId, f.name.c_str());
    if (!gone.ok() && gone.code() != kKLErrFileNotFound) LogError("ProcessBatchFolder", gone.code());
  }
}

KLErr RunBatchCommand(const char* line, std::string* output, size_t size) {
  TakeTurn();
  auto job = std::make_unique<BatchJob>();
  job->level = kBatchLevelAdmin;
  job->reply.aborted = 1;
  std::vector<char> echo(kEchoMax + 1, 0);
  // The buffer has one byte more than the length given here, so the text can be read as a C string
  // below.
  SetMsgEcho(&job->reply, true, echo.data(), static_cast<uint32_t>(kEchoMax));
  job->codePage = KLCurrentCodePage();
  CLIInitBuiltins(&job->cli, job.get());
  RegisterBatchEntryCommands(&job->cli);
  job->cli.defaultHandler = &BatchUnknownCommand;
  RegisterBatchCommands(&job->cli, kBatchLevelAdmin);
  output->clear();
  const int32_t result = CLIExecute(&job->cli, line, output);
  // A command's own output comes first; only when there is none does the caller get what was
  // written to the reply.
  if (output->empty()) *output = std::string(echo.data());
  // `size` counts a terminator: 10 leaves at most 9 characters, and 0 means no limit.
  if (size > 0 && output->size() > size - 1) output->resize(size - 1);
  ResetStatus();
  GiveTurn();
  return result;
}

// ---- Argument readers ----

std::string BatchReadWord(CLIContext* c, char** arguments, size_t maximum) {
  // The limit applies before the conversion, so the converted word can be longer than `maximum`.
  return ToServerCodePage(JobOf(c), CLIReadText(c, "", arguments, "", maximum));
}

void BatchReadPWord(CLIContext* c, char** arguments, unsigned char* out, size_t maximum) {
  // Cut a second time, because the conversion may have lengthened the word; 255 is the most a
  // length byte can tell.
  KLCToPStrN(out, BatchReadWord(c, arguments, maximum).c_str(), static_cast<int>(std::min<size_t>(maximum, 255)));
}

void BatchReadText(CLIContext* c, char** arguments, unsigned char* out, size_t maximum) {
  const std::string word = BatchReadWord(c, arguments, 255);
  std::vector<char> plain(word.size() + 1, 0);
  // Escapes are resolved in a second buffer, after the word has been separated and converted.
  KLUnescapeString(plain.data(), word.c_str(), static_cast<int>(plain.size()));
  KLCToPStrN(out, plain.data(), static_cast<int>(std::min<size_t>(maximum, 255)));
}

int32_t BatchReadKeyword(CLIContext* c, char** arguments, const char* list, std::string* word) {
  *word = BatchReadWord(c, arguments, 255);
  const int32_t last = CLILastChoiceIndex(list);
  for (int32_t i = 0; i <= last; ++i) {
    int same = 0;
    // Takes the first entry that compares as 3. When none does, the result is -1 and `word` still
    // holds what was read, for the caller's message.
    if (CLIComparePrefix(word->c_str(), CLINthChoice(i, list).c_str(), &same) == 3) return i;
  }
  return -1;
}

int32_t BatchReadChoice(CLIContext* c, char** arguments, int32_t defaultIndex, const char* list) {
  const std::string word = BatchReadWord(c, arguments, 255);
  if (word.empty()) return defaultIndex;
  std::string best;
  int32_t index = -1;
  const int32_t exact = CLIFindChoice(word.c_str(), CLILastChoiceIndex(list), list, &best, &index);
  // The exact result counts from 1 and the return value from 0. Failing that, the partial match in
  // `index` is used, and the default last.
  if (exact > 0) return exact - 1;
  return index >= 0 ? index : defaultIndex;
}

int32_t BatchReadNumber(CLIContext* c, char** arguments, int32_t defaultValue, int32_t minimum, int32_t maximum) {
  return CLIReadLong(c, "", arguments, defaultValue, minimum, maximum);
}

bool BatchHasMoreWords(const char* arguments) {
  for (const char* p = arguments; *p != 0; ++p)
    if (*p != ' ' && *p != '\t') return true;
  return false;
}

// Collects the option words at the end of the line, from the last backwards. Letters A to Z set
// bits 0 to 25, a minus sign bit 29, a plus sign bit 30 and other characters bit 31. For Sales -ab
// +c the mask is 0x60000007 and Sales is left.
uint32_t BatchScanOptions(char* arguments) {
  uint32_t mask = 0;
  for (;;) {
    size_t end = std::strlen(arguments);
    while (end > 0 && (arguments[end - 1] == ' ' || arguments[end - 1] == '\t')) --end;
    if (end == 0) return mask;
    size_t start = end;
    while (start > 0 && arguments[start - 1] != ' ' && arguments[start - 1] != '\t') --start;
    bool marked = false;
    for (size_t i = start; i < end; ++i) {
      const char ch = arguments[i];
      if (ch == '+') {
        mask |= 0x40000000u;
        marked = true;
      } else if (ch == '-') {
        // A minus sign before a digit begins a negative number, which is an argument: the scan
        // stops and leaves it in place.
        if (i + 1 < end && std::isdigit(static_cast<unsigned char>(arguments[i + 1])) != 0) return mask;
        mask |= 0x20000000u;
        marked = true;
      } else if (!marked) {
        return mask;  // a word that does not begin with a sign is an argument
      } else if (std::isalpha(static_cast<unsigned char>(ch)) != 0) {
        mask |= 1u << (std::toupper(static_cast<unsigned char>(ch)) - 'A');
      } else {
        mask |= 0x80000000u;
      }
      // Blanked out, so that the next round finds the word before it and the argument readers no
      // longer see the options.
      arguments[i] = ' ';
    }
  }
}

// Every character in `letters` must have its bit in the mask, by the same mapping as
// BatchScanOptions; the two must change together. An empty `letters` gives true.
bool BatchHasOptions(uint32_t mask, const char* letters) {
  for (const char* p = letters; *p != 0; ++p) {
    uint32_t bit = 0;
    if (*p == '+') {
      bit = 0x40000000u;
    } else if (*p == '-') {
      bit = 0x20000000u;
    } else if (std::isalpha(static_cast<unsigned char>(*p)) != 0) {
      bit = 1u << (std::toupper(static_cast<unsigned char>(*p)) - 'A');
    } else {
      bit = 0x80000000u;
    }
    if ((mask & bit) == 0) return false;
  }
  return true;
}
