// Batch administration runs: a script of batch commands, from the batch folder "Server/Batch"
// at start-up, from mail to the batch administration names, or one line from a database
// extension, run through a private command-line interpreter (server/admin/cli.h) with the
// commands its source is entitled to. Commands report into a reply message that goes back to
// the script's sender when the script asks for it (REPLY), and into the server log.
//
// Authorisation levels: 0 none, 1 directory synchronisation, 2 password given, 3 the
// administrator. Level 3 belongs to batch-folder files, the terminal, database extensions
// and the administrator's own local mail only: mail that came from another site never has it,
// whatever sender it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/klerr.h"
#include "server/admin/cli.h"
#include "server/mail/msgcb.h"

struct OCB;
class CR;

inline constexpr int32_t kBatchLevelNone = 0, kBatchLevelDirSync = 1, kBatchLevelPassword = 2, kBatchLevelAdmin = 3;

struct BatchTerminalHooks;

// One run's state; its interpreter's owner, so every command finds it with CLIGetOwner.
struct BatchJob {
  MsgCB reply;
  uint16_t codePage = 0;  // the script's
  int32_t level = kBatchLevelNone;
  char pathSeparator = ':';
  char secondSeparator = 0;
  int16_t syncMailboxVolume = 0;
  uint32_t syncMailboxDir = 0;
  uint32_t syncSite = 0;
  int32_t toDirSync = 0;
  uint32_t syncStart = 0;
  // The client ids of the entries the current synchronisation entered: DELALL +t keeps exactly
  // these of the entries it would spare by their time.
  std::vector<uint32_t> syncEntered;
  // The current synchronisation is an older copy than one this server has applied: its lines
  // change nothing until the next XS.
  bool syncSkipped = false;
  // Whether it may take out what an earlier sync of the site entered seconds ago: not for a
  // copy as old as the newest applied (two copies written in the same second).
  bool syncNewest = true;
  uint32_t sourceDate = 0;   // when the script's message was written (0: not known)
  int16_t sourceVolume = 0;  // the folder the script came from (FILL's sources): none for a
  int32_t sourceDir = 0;     // line from the terminal or an extension
  CLIContext cli;
  const BatchTerminalHooks* terminal = nullptr;  // an interactive run's host
};

// Where a script comes from: a batch-folder file (a plain text object) or a message.
struct BatchSource {
  bool textObject = true;
  NameID sender;                 // a message's author; a text object's is the administrator
  bool fromOtherSite = false;    // a message whose origin is not this server
  unsigned char subject[82] = {};
  uint32_t refSite = 0, refUID = 0;
  uint32_t sent = 0;             // a message's send time (relayed copies keep their writer's)
  uint16_t codePage = 0;         // 0: the default document code page
  std::string script;            // the text whose lines are the commands
  int16_t volume = 0;            // the folder that holds it
  int32_t dirId = 0;
  std::vector<NameID> to;        // a message's To names
};

// Status codes a run publishes (the server's status display reads them).
inline constexpr uint16_t kBatchCodeWrite = 5, kBatchCodeUnknown = 13, kBatchCodeEntry = 14;

// What the other parts of the server answer for a run; each has a stand-in until that part
// exists: no gateways (a source never comes through one), batch administration by password
// not allowed, no directory-sync conference.
struct BatchHooks {
  // The gateway whose mailbox holds (volume, folder id): true and its site and password.
  bool (*gatewayByMailbox)(int16_t volume, uint32_t dirId, uint32_t* site, std::string* password) = nullptr;
  // The multi-site setup's "Allow batch administration" switch; with a word, whether the
  // word is its batch administration password too.
  bool (*batchAdminAuthorised)(const char* word) = nullptr;
  // Whether a name (length-prefixed) is the directory-sync conference's.
  bool (*dirSyncConference)(const unsigned char* name) = nullptr;
};
void SetBatchHooks(const BatchHooks& hooks);
// No hooks and no run: the run state, status figures, feedback and trace switches of a fresh
// process.
void ResetBatch();
// The site of the gateway whose mailbox is (volume, folder id): false when none is.
bool BatchGatewayByMailbox(int16_t volume, uint32_t dirId, uint32_t* site);

// Runs one script. The reply goes to the sender when the script asked for it. One run at a
// time: a run that finds another in progress on another task waits, yielding, for its turn.
void ProcessBatchMessage(BatchSource* source, const unsigned char* label);
// Delivery's hand-over of a message to "Batch Admin" or "Remote Admin": its body runs as a
// script labelled with its subject. True (the message is taken); one that cannot be read is
// logged ("Unable to process remote commands") and not run.
bool RunProcessRecipient(const NameID& name, OCB* message);

// What the terminal's host adds to an interactive run.
struct BatchTerminalHooks {
  // A line whose first word is a number: the console command of that number (the whole line
  // as the handler's text). It may set the context's quit to end the run.
  CLIHandler numberCommand = nullptr;
  // HELP and "?".
  CLIHandler help = nullptr;
};
// The interpreter at the current CLUI terminal (server/kernel/cluiterm.h) with the batch
// commands at level 3: prompt, line editor and history, until QUIT or EXIT or until the
// terminal goes away. Reply lines show at the terminal as they are written; after REPLY they
// are also collected into a message to the administrator, sent when the run ends. 0.
KLErr RunBatchTerminal(const BatchTerminalHooks& hooks);
// A message or text object as a script source: its author, subject and body (a text
// object's whole file). 0 or the read's code.
KLErr BatchSourceFromObject(OCB* object, BatchSource* out);
// Runs the batch folder's scripts (*.BA1 ... *.BA9, then *.BA, names compared in any case)
// and empties the folder. Nothing when the folder does not exist.
void ProcessBatchFolder();
// Deletes every file of the batch folder.
void PurgeBatchFolder();
// One command line at level 3 (database extensions): the command's result; its reply text
// (at most `size` - 1 characters) in *output.
KLErr RunBatchCommand(const char* line, std::string* output, size_t size);

void RegisterBatchEntryCommands(CLIContext* context);
// Abort mode 2 and pass-through on; level 1 the directory-sync set, levels 2 and 3 the full
// set and the directory-sync set.
void RegisterBatchCommands(CLIContext* context, int32_t level);
// The default handler of a run: comments, the stop of a run without a password, and the
// ">>line<<" report of an unknown or faulty line (1011).
KLErr BatchUnknownCommand(CLIContext* context, char* line, std::string* output);
void BatchExit(CLIContext* context);
// The run's progress in percent of its script.
int32_t BatchProgress();
// The current command's code and argument.
uint16_t BatchCommandCode();
std::string BatchCommandArgument();
// Batch progress lines on the server console.
void SetBatchTrace(bool on);
// The feedback switch (FEEDBACK): gates the failure echo.
int32_t BatchFeedback();
// Runs in progress.
int32_t BatchRuns();

// ---- What the batch commands share ----

// The run of a batch command's interpreter.
BatchJob* BatchJobOf(CLIContext* context);
// A command starts: its status code and argument (cut to 23 characters), the script position.
void BatchMark(uint16_t code, const std::string& argument);
// A long command's own progress: `count` of `total` done (total 0: none).
void BatchSubProgress(uint32_t count, uint32_t total);
// Whether the batch trace switch is on.
bool BatchTrace();
// A text as one script word: between double quotes, or single quotes when it holds a double
// quote. False for a text no word can hold (both quotes, CR or LF).
bool BatchQuoteWord(const unsigned char* text, std::string* out);
// What a failed command's reply line ends with: " - " and the error's text ("" when the code has none).
std::string BatchErrorText(int32_t code);
// The directory-synchronisation commands (AN, AR, DN, DELALL, XS): the level-1 set.
void RegisterBatchSyncCommands(CLIContext* context);
// What the multi-site synchronisation answers for them; each has a stand-in until it is
// built: every remote name and route is taken, nothing expires, no site keeps old name lists,
// no synchronisation is scheduled.
struct DirSyncHooks {
  // Whether a remote name (a route) may be added; it may replace an older entry of its own,
  // and *renewed tells whether that one said the same (the sync only renews it).
  bool (*checkRemoteName)(CR* record, bool* renewed) = nullptr;
  bool (*checkRoute)(CR* record, bool* renewed) = nullptr;
  // How a directory sync of `site` written at `date` compares with the newest of that site
  // applied here: below 0 older (a copy relayed the long way round: not applied), 0 as old,
  // above 0 newer.
  int (*takeSyncOf)(uint32_t site, uint32_t date) = nullptr;
  // Deletes the site's name lists older than `before`.
  void (*deleteOldSiteNames)(uint32_t site, uint32_t before) = nullptr;
  // The moments before which routes and remote names count as expired (0: never).
  void (*expiryLimits)(uint32_t* routes, uint32_t* remoteNames) = nullptr;
  void (*scheduleDirSync)() = nullptr;
};
void SetDirSyncHooks(const DirSyncHooks& hooks);
void ResetDirSyncHooks();
// A directory entry was added, changed or deleted: the multi-site layer plans a demand sync
// (not for an entry a synchronisation only entered again as it was).
void ScheduleDirectorySync();
// The directory commands (ADD, DEL, DEC, LIST, CHGALIAS, PGADD, PGDEL, SGW): registered with
// the full set.
void RegisterBatchDirectoryCommands(CLIContext* context);
// The object commands (PATHCHAR, NEW, LINK, REMOVE, RENAME, FILL, POKE, PEEK) and with them the
// field commands: with the full set.
void RegisterBatchObjectCommands(CLIContext* context);
// The field commands (PUT, GET, DELFLD, COPYFLD, SNAPSHOT, DIR).
void RegisterBatchFieldCommands(CLIContext* context);

// ---- Argument readers of the batch commands (the next word of *arguments) ----

// As a length-prefixed string of at most `maximum` characters in the server's code page.
void BatchReadPWord(CLIContext* context, char** arguments, unsigned char* out, size_t maximum);
std::string BatchReadWord(CLIContext* context, char** arguments, size_t maximum);
// A text word with its backslash escapes expanded, length-prefixed, at most `maximum`.
void BatchReadText(CLIContext* context, char** arguments, unsigned char* out, size_t maximum);
// The index of the list word it equals (any case), else -1; the word is left in *word.
int32_t BatchReadKeyword(CLIContext* context, char** arguments, const char* list, std::string* word);
// Exact word, else the first it begins, else the default.
int32_t BatchReadChoice(CLIContext* context, char** arguments, int32_t defaultIndex, const char* list);
// A decimal number; a bad or out-of-range one gives the default and marks the line as having
// incorrect parameters.
int32_t BatchReadNumber(CLIContext* context, char** arguments, int32_t defaultValue, int32_t minimum,
                        int32_t maximum);
bool BatchHasMoreWords(const char* arguments);
// The option words at the end of the arguments ("+" or "-" and letters), blanked out: bit
// (letter - A) for each letter, 0x40000000 for "+", 0x20000000 for "-", 0x80000000 for
// anything else.
uint32_t BatchScanOptions(char* arguments);
bool BatchHasOptions(uint32_t mask, const char* letters);
// Writes a failure of `line` with its code into the reply while feedback is on.
void BatchFailureEcho(BatchJob* job, const char* line, int32_t code);
