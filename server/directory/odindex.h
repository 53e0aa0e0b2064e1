// The directory's index files: keys, entries, the page indexes of the open directory, page
// files read and written, a new directory created, and the writer lock.
//
// Kinds: 0 last-name word, 1 first name, 2 user id, 3 client id, 4 alias. Kinds 0, 1 and 4
// share the names index (physical index 1), kind 2 the user-id index (2), kind 3 the
// client-id index (3).
//
// Directories are named by the Windows path of their folder. A page's folder is "PD" and a
// folder number inside the index folder. A page entry names that folder by its folder id: the
// post-office volume number and the id (server/directory/odfolders.h), whose record gives the
// folder's name when the index is loaded. Entries written before folders had ids, or outside a
// post office, hold volume 0 and the folder number in the id's place; both are read.
//
// Page files and "Index" files are never changed in place: a changed page is written whole
// under a temporary name, synced and put in place of the old one, so a crash or a full disk
// leaves the old page or the new one.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/directory/crrecord.h"
#include "server/directory/odformat.h"

enum ODKind : int32_t { kODLastName = 0, kODFirstName = 1, kODUserId = 2, kODCid = 3, kODAlias = 4 };
enum ODPhysIndex : int32_t { kODNames = 1, kODUserIds = 2, kODCids = 3 };

// The physical index that holds a kind's entries.
int32_t ODPhysicalIndex(int32_t kind);
// "ln fn uid cid alias" and "LN FN UID CID AL"; "Unknown" outside 0-4.
const char* ODKindName(int32_t kind);
const char* ODKindTraceName(int32_t kind);

// ---- Script and keys ----

// Sets the code page of the open directory's names, its multi-byte flag and the key folding
// table (identity for multi-byte code pages).
void ODSetScript(uint16_t codePage);
uint16_t ODCodePage();
// The code page used when an "Index" file names none (the system profile's default client
// code page; 1252 until set).
void ODSetDefaultCodePage(uint16_t codePage);

// The 10-byte key of a record for a kind (no length byte).
void ODMakeKey(int32_t kind, const CR& record, uint8_t out[kODKeySize]);
// Compares key1 with key2: kODEqual, kODAfter, kODBefore, or kODPrefix when key1 ends (a blank)
// where key2 goes on. Client-id keys: 0 when equal or key1 holds client id 0, else kODBefore.
int16_t ODCompareKey(const uint8_t* key1, const uint8_t* key2, int32_t kind);
// Whether a key of kind 0, 1, 2 or 4 is empty (its first byte is a blank or below).
bool ODKeyEmpty(const uint8_t key[kODKeySize]);

// ---- Entries ----

// Packs an index entry: the key, the record's first 18 bytes with kind and ordinal in the
// flags, fullLastName (length-prefixed) in place of the record's last name, then the other
// strings, the group list and extra data, and varData. 1028 when the entry would pass 530
// bytes (*out is then empty).
KLErr ODPackEntry(const CR& record, int32_t kind, int32_t ordinal, const uint8_t* fullLastName,
                    const uint8_t key[kODKeySize], std::vector<uint8_t>* out);
// Unpacks one entry of `size` bytes into *out (cleared first). 1050 when the entry's length
// is outside 36-530, passes `size`, or a field runs past the entry. A string longer than its
// record field is cut to the field (*cut, when given, is then set).
KLErr ODUnpackEntry(const uint8_t* entry, size_t size, CR* out, bool* cut = nullptr);

// ---- The open directory ----

struct ODPage {
    uint8_t key[kODKeySize];
    int16_t volume;   // post-office volume number of the page folder's id; 0: dirId is its number
    uint32_t dirId;   // the page folder's id (or number)
    int16_t page;
    uint32_t folder;  // in memory: the page folder's number ("PD" + folder)
};

// The open directory as one set of globals, saved and restored to switch between two
// directories (the rebuild reads one and writes the other).
struct ODSavedContext {
    uint16_t codePage = 1252;
    bool multiByte = false;
    const uint8_t* fold = nullptr;
    std::string path;
    std::vector<ODPage> pages[3];
    bool open = false;
};
void ODSaveContext(ODSavedContext* out);
void ODRestoreContext(const ODSavedContext& in);

// Creates an empty directory `name` in `parent`. Without balancing (or `old` null): three
// folders of three pages per index, keyed by the seeds. With balancing, each index is sized
// from the same index of `old` (an open directory context) and its pages keyed by the
// entries read from it. Logs "OrgDir I/O Error %d %s" with the step and returns its code on
// failure. The new directory is not open afterwards; the current context keeps the new
// code page.
KLErr ODCreateDirectory(const std::string& parent, const std::string& name, uint16_t codePage, bool balance = false,
                          const ODSavedContext* old = nullptr);
// Whether the directory folder at `path` is whole: the "Index" file of each of its three
// indexes reads and decodes.
bool ODDirectoryWhole(const std::string& path);
// Whether the directory folder at `path` holds no entry: every page file of its index folders
// is empty (a folder without index folders holds none).
bool ODDirectoryEmpty(const std::string& path);
// Sizes of a new index from the total bytes of the old one's pages: *folders x *pages pages
// of *bytes each (0: seeded keys).
void ODBalanceSizes(int32_t physIndex, uint64_t total, int32_t* folders, int32_t* pages, uint64_t* bytes);
// Loads the three page indexes of the directory folder at `path` (nothing when one is open),
// client ids first; on failure the indexes that could be loaded stay loaded (for a rebuild)
// and the directory is not open.
// 1050 for an "Index" file whose size disagrees with its page count, that has no page, or
// whose keys are out of order, or for a page folder id whose folder is not named "PD" and a
// number; 4105 for a page folder id that names no folder; file-layer codes (41xx) as they
// come. Logs "OD: Open rc=%d" and
// "QV: Directory rebuild needed." on such failures; the directory is then not open.
KLErr ODOpenDirectory(const std::string& path);
void ODCloseDirectory();
bool ODIsOpen();
// Whether the client-id (user-id) page index was loaded, also by an opening that failed.
bool ODCidIndexLoaded();
bool ODUserIdIndexLoaded();
const std::string& ODDirectoryPath();
// The pages of a physical index of the open directory (empty when none is open).
const std::vector<ODPage>& ODPages(int32_t physIndex);

// The path of page n of a physical index.
std::string ODPagePath(int32_t physIndex, int32_t n);
// Reads page n whole. 0 or a file-layer code; 1019 for a page the index has not.
KLErr ODReadPage(int32_t physIndex, int32_t n, std::vector<uint8_t>* out);
// Replaces page n with `bytes`, durably. 0 or the code of the step that failed (the old page
// is then untouched).
KLErr ODWritePage(int32_t physIndex, int32_t n, const std::vector<uint8_t>& bytes);
// Writes page n without the `length` bytes at `at` of *bytes, which then leave *bytes too (a
// failure, logged, leaves *bytes as it was).
KLErr ODWritePageWithout(int32_t physIndex, int32_t n, std::vector<uint8_t>* bytes, size_t at, size_t length);

// ---- Walking a whole index ----

struct ODScan {
    int32_t phys = 0;
    int32_t page = -1;
    std::vector<uint8_t> buffer;
    size_t offset = 0;
};
// Positions before the first page of the kind's physical index.
void ODStartScan(ODScan* scan, int32_t kind);
// The next entry in page order into *entry: 0, 1020 past the last page, 1050 for a damaged
// entry (the scan then goes on with the next page), or a file-layer code.
KLErr ODReadNextEntry(ODScan* scan, std::vector<uint8_t>* entry);
// The length of the entry at *offset of a page (checked against the page's end and the entry
// limits), advancing *offset past it: 0, or 1050 (offset unchanged).
KLErr ODNextEntryInPage(const uint8_t* page, size_t size, size_t* offset, size_t* length);

// ---- The writer lock ----

// Takes the process's writer flag, yielding while another task holds it, for at most 180
// seconds: 0, or 1038.
KLErr ODLock();
void ODUnlock();

// The directory debug switch: traces of finds, insertions and deletions on the console.
void ODSetDebug(bool on);
bool ODDebug();

// Forgets the open directory (its pages are dropped, no file is touched), the default code
// page, the writer flag and the debug switch: the state of a process that has opened none.
void ResetODIndex();
