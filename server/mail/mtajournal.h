// The mail queue's journal (format in server/mail/mtajournalformat.h): every queued item
// is on the disk before its submitter hears 0, and a restart finds every item that was live.
//
// Writing: records are appended as they happen; MTAJournalCommit makes all that was appended
// durable with one sync of the file, shared by every task that waits for it (the first to
// wait leads: it lets the other ready tasks add their records first, then syncs once for
// all). A failed write or sync leaves the journal "broken": nothing more is written to the
// old file, and the next commit rewrites the journal whole from the items in memory.
//
// Recovery (MTAJournalOpen): the records are read up to the first one that is short or fails
// its check; what follows is a torn tail, dropped and logged. A file that is no journal is
// kept aside as "MTAJrnl.BAD" and logged. The live items are then written to a new journal
// (temporary file, sync, rename, folder sync), which is also how the journal is compacted
// while the server runs.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/mail/mtajournalformat.h"
#include "server/mail/mtaitem.h"

// One live item as the journal knows it.
struct MTAJournalEntry {
  MTAQItem item;            // item.serial names it
  bool released = false;    // a Release followed its Submit (or its last Hold)
  bool begun = false;       // its delivery started (Begin)
  uint32_t linkBefore = 0;  // with begun: the message's link count before that delivery
  bool held = false;        // disk trouble held its delivery back (Hold): item.wakeTime,
                            // item.heldSince and item.holds say until when, since when, how often
};

// A sender's item whose sent mark the disk refused: the mark is owed until it is written.
struct MTAOwedMark {
  ObjectId container{};
  ObjectId object{};
  bool sent = false;  // the mark owed: set (a send went out) or cleared (an unsend took it back)
};

// What a journal's bytes hold.
struct MTAJournalImage {
  std::vector<MTAJournalEntry> live;   // in the order of their Submit records
  uint32_t nextSerial = 1;             // above every serial seen
  size_t validLength = 0;              // header and whole records
  uint32_t records = 0;                // whole records read
  std::vector<uint32_t> badPriority;   // Submits refused for a priority outside 0-4
  std::vector<MTAOwedMark> owed;       // sent marks still owed, oldest first
};

// ---- The format (no I/O) ----

// The records of `bytes`. 0 with *out filled (a torn or damaged tail ends the records:
// out->validLength < size); 4118 when the bytes do not start with a journal header (nothing
// live). No bytes are an empty journal. A record for a serial that is not live is passed
// over; a second Submit of a live serial too.
KLErr ParseMTAJournal(const uint8_t* bytes, size_t size, MTAJournalImage* out);
// Appends one record to *out.
void AppendMTARecord(uint16_t kind, uint32_t serial, const uint8_t* payload, size_t length, std::vector<uint8_t>* out);
// The Submit payload of an item, and the item of a payload (false when it is short).
void EncodeSubmitPayload(const MTAQItem& item, uint8_t (&out)[kJSubSize]);
bool DecodeSubmitPayload(const uint8_t* payload, size_t length, MTAQItem* out);
// A whole journal holding these live items (the header, then per item its Submit, Begin,
// Hold and Release records) and these owed marks.
std::vector<uint8_t> EncodeMTAJournal(const std::vector<MTAJournalEntry>& live,
                                      const std::vector<MTAOwedMark>& owed = {});

// ---- The server's journal ----

// Opens the journal in `folder` (a Windows path): replays it into *replayed (its live items,
// torn tail and bad records logged), writes it anew with only the live items and keeps it
// open for appending; when the disk refuses the new file (full), a journal read whole is kept
// as it stands (its torn tail cut off) and appended to. A missing file is an empty journal.
// 0, or the file layer's code (the journal is then closed).
KLErr MTAJournalOpen(const char* folder, MTAJournalImage* replayed);
// Closes the file (nothing is written). The items in memory are forgotten.
void MTAJournalClose();
bool MTAJournalIsOpen();

// The serial the next submitted item gets (and takes it).
uint32_t MTAJournalNextSerial();
// Appends a record for item.serial (not yet synced): Submit with the item, Release,
// Withdraw, Begin (with linkBefore), Done. The journal's view of the live items follows.
// 0, or the write's code (the journal is broken then and the record not kept). Nothing (0)
// when the journal is not open.
KLErr MTAJournalSubmit(const MTAQItem& item);
KLErr MTAJournalRelease(uint32_t serial);
KLErr MTAJournalWithdraw(uint32_t serial);
KLErr MTAJournalBegin(uint32_t serial, uint32_t linkBefore);
KLErr MTAJournalDone(uint32_t serial);
// Appends a Hold record for item.serial: its delivery waits for the disk until item.wakeTime
// (item.heldSince and item.holds kept with it), so a restart neither tries it at once nor
// forgets how long it has waited. Not synced (a Hold lost in a crash only shortens the
// wait). 0 or the write's code.
KLErr MTAJournalHold(const MTAQItem& item);

// The sent marks owed. MTAJournalOweMark records one (replacing one owed before for the same
// object), MTAJournalMarkWritten drops the one of `object` (nothing when none is owed); each
// is journalled and synced when the journal is open, so a restart finds what is owed. In
// memory all the same when the journal cannot take it. 0 or the journal's code.
KLErr MTAJournalOweMark(const MTAOwedMark& mark);
KLErr MTAJournalMarkWritten(const ObjectId& object);
const std::vector<MTAOwedMark>& MTAJournalOwedMarks();
// Takes live items out of the journal for good (an unsend, or a submission whose answer is
// an error): their Withdraw records made durable, or, when the journal cannot be synced, the
// journal rewritten without them, or else Withdraw records written and synced at the end of
// the file as it stands, or else the file cut back to its last sync when the items' records
// all came after it (a full disk still lets a file shrink). For items whose records were
// never synced, Withdraw records written without a sync do as well, and when none of these
// can be done the task waits for the disk, trying again every second for ten minutes. May
// yield. 0 when the items will not come back at the next start (not even from what the disk
// holds now); else the code, and the items stay live: a withdrawal of synced items that could
// not be synced is cut off the file again, so they come back as the error says.
KLErr MTAJournalWithdrawDurably(const uint32_t* serials, size_t n);
// Drops a live item from the journal's view without a record: the next rewrite leaves it out.
void MTAJournalForget(uint32_t serial);
// Makes every record appended so far durable; may yield to other tasks. 0, or the code of
// the failed sync or rewrite. 0 when the journal is not open.
KLErr MTAJournalCommit();
// Rewrites the journal with only the live items when it has grown well past them (at most
// now and then; never while a commit is under way). 0 or the rewrite's code.
KLErr MTAJournalMaybeCompact();
// The length from which the journal is compacted (0: the default, 256 KB).
void SetMTAJournalCompactAt(uint64_t bytes);

struct MTAJournalStats {
  uint64_t syncs = 0;        // syncs of the journal file (rewrites not counted)
  uint64_t commits = 0;      // MTAJournalCommit calls that had something to make durable
  uint64_t records = 0;      // records appended
  uint64_t rewrites = 0;     // whole rewrites (start, compaction, recovery from a failure)
  uint64_t bytes = 0;        // the file's length now
  uint32_t live = 0;         // live items
};
MTAJournalStats GetMTAJournalStats();
