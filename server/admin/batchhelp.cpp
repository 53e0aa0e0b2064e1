/*
 * Keeps one constant table of command help and answers from it in two ways: a one-line syntax for
 * a command list and a full explanation printed at the terminal. On the terminal path the command
 * interpreter resolves the typed word first, and the full name it returns is then the key for the
 * table search. That search is linear and compares whole names, so the order of rows has no
 * effect. The strings handed out are literals or table members: callers may keep the pointers and
 * must not free them.
 */
#include "server/admin/batchhelp.h"

#include <cctype>
#include <cstring>

#include "server/admin/cli.h"
#include "server/kernel/cluiterm.h"

namespace {

// Designators (NEW, REMOVE, RENAME, PUT, GET, DELFLD, COPYFLD, SNAPSHOT, DIR) name an object:
// a path from the administrator's desktop ("Privilege Groups:All Users"), or one of the
// keyword forms below.
constexpr char kDesignators[] =
    "  A designator is a path walked from the administrator's desktop, its parts joined by\n"
    "  the path separator (\":\" unless PATHCHAR changed it), or one of: Path path, User\n"
    "  user-id (the user's configuration form), SysProfile, Desktop user-id path, Conference\n"
    "  name path, Preferences user-id, Resume user-id, Search user-id, Model group path,\n"
    "  Properties designator, Permissions designator. Words with blanks go in quotes.\n"
    "  Desktop takes the user id, then a path walked from that user's desktop (\"\" for the\n"
    "  desktop itself):\n"
    "    DIR Desktop dave \"\" NEW\n"
    "    REMOVE Desktop dave \"Projects:Old notes\"\n";

// A row gives name, syntax and detail. A row whose syntax is empty also gives a fourth string,
// without which the command list would show nothing beside the name; in the other rows that member
// stays null by the struct's default. Detail text is printed exactly as it stands, so its lines
// carry their own indent and closing newline. Should a name occur twice, the first row would win.
const BatchCommandHelp kHelp[] = {
    {"ADD", "type user-id first initials last x [password address phone fax [n group...]]",
     "  Adds a directory entry. type: Network (a person), Telecom, Gateway, Conference, FAX,\n"
     "  Remote, Route, ML, ... For Network, Telecom and Gateway: user-id, first name,\n"
     "  initials, last name, a word that is not kept, the password (up to 12 characters),\n"
     "  the address, telephone and fax, then the number of groups and their names:\n"
     "    ADD Network dave Dave D Davis \"\" secret \"\" \"\" \"\" 1 \"Regular Users\"\n"
     "  Every person is in \"All Users\" whatever the line names. Remote: first initials last\n"
     "  x site-name remote-id gateway-name. Route: name site-id hop-count gateway-name.\n"},
    {"AN", "first initials last x remote-id",
     "  Adds a remote name of the site and gateway a directory synchronisation set (XS).\n"},
    {"AR", "name site-id hop-count", "  Adds a route of the gateway a directory synchronisation set (XS).\n"},
    {"CHGALIAS", "name alias-text [0|1]",
     "  Replaces the alias text (comma-separated aliases) of the entry found by name.\n"},
    {"COPYFLD", "source-designator field destination-designator",
     "  Copies one field (GET of the source, PUT into the destination).\n"},
    {"DEC", "client-id", "  Deletes the directory entry of that client id.\n"},
    {"DEL", "user-id", "  Deletes the user (or other entry) of that user id, with its mailbox.\n"},
    {"DELALL", "Remote|Route site-id [+t]",
     "  Deletes every remote name or route of the site (0: of every site); +t only those the\n"
     "  current directory synchronisation did not renew.\n"},
    {"DELFLD", "designator field...", "  Deletes the fields of the designated object.\n"},
    {"DIR", "designator [NEW|FILL|PEEK|POKE|PUT|PROPERTIES|GET|GETINFO|RENAME] [argument]",
     "  Writes a script line of the mode's command for every item of the container.\n"},
    {"DN", "name [site-id [remote-id]]", "  Deletes the first remote name of that name (and site and remote id).\n"},
    {"FEEDBACK", "ON|OFF", "  Whether failing field commands and RENAME write their failure lines.\n"},
    {"FILL", "path source-name [+M]",
     "  Replaces the content of the document at path with that of a form document in the\n"
     "  script's own folder (+M merges its form fields instead).\n"},
    {"GET", "designator field... [+D|+d]",
     "  Writes the fields as \"field type value\" triples (PUT takes them back); 4, 5, 14 and\n"
     "  29 take an index (-1: all) and list names; +D and +d write dates as dates.\n"},
    {"GETADMIN", "", "  Writes the administrator's user id.\n", "no arguments: writes the administrator's user id"},
    {"LINK", "[User user-id | Path path | Model group path] item-path",
     "  Links the item at item-path (from the administrator's desktop) into the user's mailbox,\n"
     "  the designated container or a group's model desktop.\n"},
    {"LIST", "[u][a][r][x]",
     "  Lists the directory as ADD lines: u local users (the default), a with the remote\n"
     "  form, r remote names, x the extended form (groups and texts; with u or a).\n"},
    {"NEW", "designator name second-name type n1 n2 n3 [value] [+Q+P+N+I]",
     "  Makes an item in the designated container. type: Folder (the default), Conference,\n"
     "  Message, Text, Form, FormDoc, Document, Chat, MailBox, ...; for forms and documents the\n"
     "  value is the form id (124 makes a privilege group in \"Privilege Groups\").\n"
     "  +Q quiet, +P locked, +N/+I the view of a new container.\n"},
    {"PATHCHAR", "char [second-char]", "  Sets the path separator (and a second separator for second names).\n"},
    {"PEEK", "path file-name", "  Copies the item's file into the post office's Server/Batch folder.\n"},
    {"PGADD", "user-id group-name...",
     "  Adds the user (or conference) to the groups; a group that does not exist refuses\n"
     "  the line and nothing changes. The groups' models reach the user's desktop.\n"},
    {"PGDEL", "user-id group-name...", "  Takes the user (or conference) out of the groups, as PGADD.\n"},
    {"POKE", "path source-name [+M]", "  FILL from a file PEEK wrote into Server/Batch.\n"},
    {"PURGE", "", "  Deletes every file of the batch folder.\n", "no arguments: deletes every file of the batch folder"},
    {"PUT", "designator field type value... [+D]",
     "  Writes fields: triples of field id, type (0 text, 6 or 7 a 16-bit number, 14 a\n"
     "  32-bit number; +D: a date \"yyyy/mm/dd  hh:mm:ss\") and value. A privilege group's\n"
     "  switch is allowed with 1, denied with 0, not set with 2:\n"
     "    PUT \"Privilege Groups:All Users\" 1206 7 1\n"},
    {"PW", "password", "  The script's password; a script not from the administrator begins with it.\n"},
    {"REMOVE", "designator [+q]", "  Deletes the designated item; +q writes no failure line.\n"},
    {"RENAME", "designator new-name [+q]", "  Renames the designated item; +q writes no failure line.\n"},
    {"REPLY", "", "  Mails what the following lines write back to the script's sender.\n",
     "no arguments: mails what the following lines write back to the script's sender"},
    {"RUN", "", "  Does nothing.\n", "no arguments: does nothing"},
    {"SGW", "volume folder-id", "  Names the gateway mailbox remote names and routes of AN and AR go through.\n"},
    {"SNAPSHOT", "designator", "  Writes a script that gives another container the same view.\n"},
    {"WRITE", "[+c] text", "  Writes the text into the reply (+c: on the server console).\n"},
    {"XS", "site-id [gateway-name]", "  Begins a directory synchronisation of the site.\n"},
};

// Decides whether HELP adds the designator text after a command's own detail. LINK, FILL, PEEK and
// POKE are not listed, because they read a path or keyword forms of their own. A new command that
// takes a designator has to be added here as well as to kHelp.
bool UsesDesignator(const std::string& name) {
  for (const char* n : {"NEW", "REMOVE", "RENAME", "PUT", "GET", "DELFLD", "COPYFLD", "SNAPSHOT", "DIR"})
    if (name == n) return true;
  // Also the answer for a name in another letter case: the comparison is exact, so "dir" does not
  // match "DIR".
  return false;
}

}  // namespace

// Compares the whole name with case, so a shortened or lower-case word finds nothing;
// ShowCommandHelp resolves such words before it calls this. The result points into kHelp and stays
// valid for the life of the program.
const BatchCommandHelp* FindBatchHelp(const std::string& name) {
  for (const BatchCommandHelp& h : kHelp)
    if (name == h.name) return &h;
  return nullptr;
}

// Used when commands are registered, to give the interpreter the text it lists. The name becomes a
// std::string on the way to FindBatchHelp, so it must not be null. The result itself is never
// null.
const char* BatchCommandSyntax(const char* name) {
  const BatchCommandHelp* h = FindBatchHelp(name);
  if (h == nullptr) return "";
  // The summary stands in only when the syntax is empty: GETADMIN gives "no arguments: writes the
  // administrator's user id", while DEC gives "client-id". The null test keeps a row without
  // arguments and without a summary at "".
  return h->syntax[0] == 0 && h->summary != nullptr ? h->summary : h->syntax;
}

// Works through the cases in a fixed order: unknown word, alias, command without a table row,
// command with one. Each case after the first writes something and returns true, so false tells
// the caller that the terminal is still untouched.
bool ShowCommandHelp(CLIContext* context, const std::string& word) {
  const CLILookupResult found = CLILookup(context, word.c_str(), true);
  // An empty name is treated as not found, since a heading without a name would help nobody. This
  // test must stay ahead of every print to keep the promise that false means nothing was written.
  if (found.kind == kCLINotFound || found.name.empty()) return false;
  // An alias is answered with the text it stands for. It must be handled before the table search,
  // which knows command names and not aliases.
  if (found.kind == kCLIKindAlias) {
    (void)CLUIPrintf("%s is an alias for: %s\n", found.name.c_str(), found.text.c_str());
    return true;
  }
  const BatchCommandHelp* h = FindBatchHelp(found.name);
  // A command may be registered without a row in kHelp. It still gets one line, made from the text
  // the lookup returned, and counts as answered.
  if (h == nullptr) {
    (void)CLUIPrintf("%s  %s\n", found.name.c_str(), found.text.c_str());
    return true;
  }
  (void)CLUIPrintf("%s %s\n", h->name, h->syntax);
  // The explanations are longer than one formatted piece: written as they are.
  CLUIPuts(h->detail);
  // Tested with the resolved name and not the typed word, so a shortened word gets the designator
  // text too.
  if (UsesDesignator(found.name)) CLUIPuts(kDesignators);
  return true;
}
