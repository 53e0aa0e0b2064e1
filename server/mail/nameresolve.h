// Resolving a typed recipient into a name record (MTAResolveName): the server's own
// processes, database-extension names, a gateway address split off at the last comma, then a
// search of the user's address book and the organisation directory (or of the users online)
// with the search flags that the target object and the user's privileges allow. Several
// matches leave the search open in the name-match list's ListSearch, so the client can page
// through them.
//
// Gateway addresses, the multi-site lookup, routing through the home gateway, online searches
// and database-extension searches belong to the gateways and the extensions: they are asked
// through NameHooks and left out while a hook is null.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>
#include <memory>

#include "server/directory/crrecord.h"
#include "server/store/format/objformat.h"

struct OCB;
struct Session;
struct ListSearch;
struct ListSearchSource;

// Request option bits of a name check (the byte at +7 of requests 30 and 59).
inline constexpr uint8_t kNameOptExact = 0x01;       // among several, prefer the exact full name
inline constexpr uint8_t kNameOptConfs = 0x02;       // allow search bits 0x30008
inline constexpr uint8_t kNameOptLists = 0x04;       // allow 0x10E0
inline constexpr uint8_t kNameOptGroups = 0x08;      // allow 0x600
inline constexpr uint8_t kNameOptAliases = 0x20;     // add 0x4000
// A name resolved as mail delivery takes it, without a request's options (a database
// extension's name): every kind a message reaches - persons (0x40 lies in the list bits),
// conferences and calendars, lists, remote names and routes - with an exact name preferred.
// Without them a search keeps only unlisted system entries and no user is ever found.
inline constexpr uint8_t kNameOptRecipients = kNameOptExact | kNameOptConfs | kNameOptLists | kNameOptGroups;

// Search kinds of a name search.
enum NameSearchKind : int32_t {
  kNameSearchNone = 0,
  kNameSearchDirectory = 1,
  kNameSearchAddressBook = 2,
  kNameSearchOnline = 3,
  kNameSearchExtension = 4,
  kNameSearchOnlineGroup = 5,
};

// Reply flag bits beside the count (bits 0-3).
inline constexpr uint8_t kNameReplyAlias = 0x10;
inline constexpr uint8_t kNameReplyGroup = 0x20;

// What a resolution found.
struct NameMatch {
  int32_t count = 0;   // 0 none, 1 one, 2 several
  int32_t kind = kNameSearchNone;  // the search that found it
  CR record;           // the first (or only) match
  NameID name;         // its name
  uint32_t siteId = 0;     // of a remote name
  uint32_t remoteId = 0;
  uint8_t flags = 0;   // reply flags: the count in bits 0-3, alias, group, online bits
  bool hasAddress = false;
  unsigned char address[201] = {};  // the gateway address, length-prefixed
  unsigned char display[201] = {};  // what the reply shows (the address, a comma and the name)
};

// What name resolution asks of the gateways, the multi-site code and the database
// extensions. Each may stay null: the step is then left out.
struct NameHooks {
  // This server's site name (length-prefixed); null or empty when it has none.
  const unsigned char* (*ownSiteName)();
  // An Internet-style address in `text` (no comma): true with the "Internet" gateway's
  // record; the text becomes the address.
  bool (*internetAddress)(const unsigned char* text, CR* gateway);
  // Whether `record` is the "Internet" gateway.
  bool (*isInternetGateway)(const CR& record);
  // A name no local entry matched: the multi-site lookup. 0 with *count and *out, or a code.
  KLErr (*multiSiteLookup)(const unsigned char* text, uint32_t flags, int32_t* count, CR* out);
  // A name that stays unresolved, routed through the home gateway: true with *out (and the
  // address, length-prefixed, 201 bytes) when it was.
  bool (*resolveViaHomeGateway)(bool routed, unsigned char* address, unsigned char* name, CR* out);
  // Whether `prefix` (length-prefixed) names a loaded database extension.
  bool (*isExtensionName)(const unsigned char* prefix);
  // A database extension's name search over `text`: *source streams the matches after
  // *first. 0 or the extension's code.
  KLErr (*extensionSearch)(const unsigned char* text, int32_t* count, CR* first,
                             std::unique_ptr<ListSearchSource>* source);
  // Users online (kind 3), or of the target chat's privilege group (kind 5): as above.
  KLErr (*onlineSearch)(Session* session, int32_t kind, const OCB* target, int32_t* count, CR* first,
                          std::unique_ptr<ListSearchSource>* source);
};
void SetNameHooks(const NameHooks& hooks);
const NameHooks& GetNameHooks();

// The directory search flags for a name check by `session` (null: none) of a name for data
// type `field` of `target` (null: none) with the request's option bits; `address` when a
// gateway address came with the name.
uint32_t NameSearchFlags(const Session* session, const OCB* target, uint16_t field, uint8_t options, bool address);

// Splits `text` at its last comma: the trimmed text before it into `address`, the trimmed
// text after it into `name` (both length-prefixed, cut to `maximum`). No comma: name = the
// text, address empty. The comma's position (1-based in the text), 0 when none.
int32_t SplitAddress(const unsigned char* text, unsigned char* address, unsigned char* name, int32_t maximum);
// Whether the text has a colon after 1 to 32 characters and what stands before it names a
// loaded database extension.
bool SplitDBPrefix(const unsigned char* text);
// For a record found through the alias index while the session is a gateway session: the
// n-th comma-separated word of its alias text (n its alias number) into `address` (remote
// names, 39) or `name` (others, 200). False when it does not apply.
bool SplitCRAliases(const CR& record, unsigned char* address, unsigned char* name);

// Opens a search of `kind` in `search` (its old retrieval ended, its matches dropped).
void MTAOpenNameSearch(ListSearch* search, int32_t kind);
// Ends the search's retrieval and its other sources.
void MTACloseNameSearch(ListSearch* search);
// The next match: *count 2 while more may follow, 1 the last, 0 at the end. 0 or the
// search's code (the search is then closed).
KLErr MTANameFindNext(ListSearch* search, int32_t* count, CR* out);

// Resolves `text` (length-prefixed) for data type `field` of `target` (null: none): the
// process names "Remote Admin" and "Batch Admin", a database name for an extension's form,
// else the address book and the directory (or the users online with `online`); a text no
// name matches is taken as a user id (an entry of that whole user id, of a type the search
// takes), and among several matches with kNameOptExact a match whose user id is the text
// counts as exact. An Internet-style address for an address-book entry that no gateway
// takes is one match all the same: a remote name with the address as its own. A single
// match with `store` (and a target that takes names) is written into the target with its
// address. Several matches leave the search open in `search` with the first kept pending so
// that a list streams it first; with kNameOptExact an exact full-name match among several
// becomes the only one. 0, or the directory's, the extension's or the store's code (the
// search is closed then; *out has count 0).
KLErr MTAResolveName(Session* session, const uint8_t* text, uint8_t options, const OCB* target, uint16_t field,
                       bool online, ListSearch* search, NameMatch* out);
