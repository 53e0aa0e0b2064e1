// The two queues of a mirrored volume: the full queue, filled by listing the post-office
// tree when a full sync starts, and the incremental queue, filled by the mirrored file class
// with the changes made while the mirror is not in step. First in, first out; items are
// allocated singly and freed when worked or discarded.

#include <new>

#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "server/fid/fid.h"
#include "server/fid/mirror.h"
#include "server/fid/mirrorstate.h"
#include "server/log/srvlog.h"

namespace {

// The item's fields hold 255 and 31 characters; a missing text leaves them empty.
void CopyPath(char* out, const char* path) {
  out[0] = 0;
  // The limit is taken from the member because out is a plain pointer here, whose sizeof would be
  // the pointer's size. The same limit serves newPath, which has the same 256 bytes as path.
  if (path != nullptr) KLStrNCopy(out, path, sizeof MirrorItem::path - 1);
}

void CopyName(unsigned char* out, const unsigned char* name) {
  // The first byte is the length, so 0 makes an empty name; the other 31 bytes hold the
  // characters.
  out[0] = 0;
  if (name != nullptr) KLPStrNCopy(out, name, sizeof MirrorItem::name - 1);
}

MirrorQueue& QueueOf(MirrorVolState* entry, bool incremental) {
  return incremental ? entry->incremental : entry->full;
}

void LogQueuing(const MirrorItem& item) {
  // Needs a trace level of 3 or more. This is separate from the queueDebug switch, which governs
  // the (PUT) and (GET) lines.
  if (GetMirrorTrace() <= 2) return;
  switch (item.kind) {
    case kMirrorOpCopy:
      KLConsolePrintf("  >> Queuing COPY for [%08lX,%s] to %s\n", item.fid, LogSafePStr(item.name).c_str(),
                      LogPath(item.path).c_str());
      break;
    case kMirrorOpCreateDir:
      KLConsolePrintf("  >> Queuing CREATEDIR for %s as %s\n", LogPath(item.path).c_str(),
                      LogSafePStr(item.name).c_str());
      break;
    case kMirrorOpDelete:
      KLConsolePrintf("  >> Queuing DEL for %s\n", LogPath(item.path).c_str());
      break;
    case kMirrorOpMove:
      KLConsolePrintf("  >> Queuing MOVE for %s to %s\n", LogPath(item.path).c_str(),
                      LogPath(item.newPath).c_str());
      break;
    default:
      break;
  }
}

// Prints the queue without taking anything from it. The summary line comes out even when the items
// are not wanted.
void DumpQueue(uint16_t volume, const MirrorQueue& queue, const char* title, bool items) {
  KLConsolePrintf("Volume %04hX: %s mirror queue contains %lu item(s), %lu item(s) remaining.\n",
                  static_cast<uint32_t>(volume), title, queue.total, queue.waiting);
  if (!items) return;
  const int32_t limit = MirrorState().queueLimit;
  int32_t shown = 0;
  for (const auto& item : queue.items) {
    // Tested before printing, so with a limit of 100 a queue of exactly 100 items is listed whole
    // without the notice, while one of 101 shows 100 items and then the notice.
    if (shown >= limit) {
      KLConsolePrintf("  <Too many items - aborting dump of this queue.>\n");
      return;
    }
    LogItem(*item, "");
    ++shown;
  }
}

}  // namespace

void LogItem(const MirrorItem& item, const char* label) {
  switch (item.kind) {
    case kMirrorOpSync:
      // A zero length byte means the Sync item carries no name, so only the FID and the path are
      // printed.
      if (item.name[0] == 0) {
        KLConsolePrintf(" %5lu%s: [Sync] [%08lX] %s\n", item.sequence, label, item.fid, LogPath(item.path).c_str());
      } else {
        KLConsolePrintf(" %5lu%s: [Sync] [%08lX, %s] %s\n", item.sequence, label, item.fid, LogSafePStr(item.name).c_str(),
                        LogPath(item.path).c_str());
      }
      break;
    case kMirrorOpCopy:
      KLConsolePrintf(" %5lu%s: [Copy] [%08lX,%s] -> %s\n", item.sequence, label, item.fid, LogSafePStr(item.name).c_str(),
                      LogPath(item.path).c_str());
      break;
    case kMirrorOpCreateDir:
      KLConsolePrintf(" %5lu%s: [CreateDir] %s %s\n", item.sequence, label, LogPath(item.path).c_str(),
                      LogSafePStr(item.name).c_str());
      break;
    case kMirrorOpDelete:
      KLConsolePrintf(" %5lu%s: [Delete] %s\n", item.sequence, label, LogPath(item.path).c_str());
      break;
    case kMirrorOpMove:
      KLConsolePrintf(" %5lu%s: [Move] %s\n                 -> %s\n", item.sequence, label, LogPath(item.path).c_str(),
                      LogPath(item.newPath).c_str());
      break;
    default:
      KLConsolePrintf(" %5lu%s: Unknown mirror op (%lu)\n", item.sequence, label, item.kind);
      break;
  }
}

// Builds an item from copies of the caller's texts and appends it to one of the entry's two
// queues. Sync, Copy and CreateDir keep only destinationPath, Delete only sourcePath, and Move
// both; arguments a kind does not use are ignored. The mirror state is not looked at here, so
// callers that depend on it must test it first, as QueueChangeForVolume does.
KLErr AddItem(MirrorVolState* entry, uint32_t kind, bool incremental, uint32_t fid, const unsigned char* name,
              const char* sourcePath, const char* destinationPath) {
  // Unknown kinds are refused before anything is allocated or numbered, so a failed call leaves
  // the queue and its counts as they were. The switch below relies on this and has no default
  // case.
  if (kind > kMirrorOpMove) return kKLErrNotImplemented;
  std::unique_ptr<MirrorItem> item(new (std::nothrow) MirrorItem());
  if (!item) return kKLErrFileMemory;
  item->kind = kind;
  switch (kind) {
    case kMirrorOpSync:
    case kMirrorOpCopy:
      item->fid = fid;
      CopyName(item->name, name);
      CopyPath(item->path, destinationPath);
      break;
    case kMirrorOpCreateDir:
      CopyName(item->name, name);
      CopyPath(item->path, destinationPath);
      break;
    case kMirrorOpDelete:
      CopyPath(item->path, sourcePath);
      break;
    case kMirrorOpMove:
      CopyPath(item->path, sourcePath);
      CopyPath(item->newPath, destinationPath);
      break;
  }
  if (incremental) LogQueuing(*item);
  MirrorQueue& queue = QueueOf(entry, incremental);
  // Each queue numbers its own items from 1, so the full and the incremental queue can both hold
  // an item 1.
  item->sequence = queue.nextSequence++;
  // Must come after the numbering, since the line prints the sequence, and before the push, which
  // moves the item away and leaves this pointer null.
  if (MirrorState().queueDebug) LogItem(*item, "(PUT)");
  queue.items.push_back(std::move(item));
  ++queue.total;
  ++queue.waiting;
  return kNoErr;
}

// Ownership passes to the caller: once taken, the item is no longer in the queue, and a later
// discard does not touch it.
std::unique_ptr<MirrorItem> TakeItem(MirrorVolState* entry, bool incremental) {
  MirrorQueue& queue = QueueOf(entry, incremental);
  if (queue.items.empty()) return nullptr;
  std::unique_ptr<MirrorItem> item = std::move(queue.items.front());
  queue.items.pop_front();
  // Only waiting falls; total keeps counting what was added. After three additions and one take,
  // total is 3, waiting is 2 and the next sequence is 4. The test keeps the unsigned count from
  // wrapping below 0.
  if (queue.waiting > 0) --queue.waiting;
  if (MirrorState().queueDebug) LogItem(*item, "(GET)");
  return item;
}

void DiscardQueues(MirrorVolState* entry) {
  if (MirrorState().queueDebug) {
    KLConsolePrintf("Mirror: Discarding mirror queues for volume %04hX.\n", static_cast<uint32_t>(entry->volume));
  }
  // Assigning a fresh queue frees the items still held and also resets the counts to 0 and the
  // numbering to 1. The entry's state is not changed.
  entry->full = MirrorQueue{};
  entry->incremental = MirrorQueue{};
}

// The two flags choose only whether the items are listed; both summary lines are always printed.
void DumpEntryQueues(MirrorVolState* entry, int full, int incremental) {
  DumpQueue(entry->volume, entry->full, "Full", full != 0);
  DumpQueue(entry->volume, entry->incremental, "Incremental", incremental != 0);
}

// Adds to either queue by table index, whatever state the mirror is in. An index without an entry
// answers kKLErrProgram.
KLErr AddQueueItem(uint32_t kind, uint32_t index, int incremental, uint32_t fid, const unsigned char* name,
                   const char* sourcePath, const char* destinationPath) {
  MirrorVolState* entry = MirrorEntry(index);
  if (entry == nullptr) return kKLErrProgram;
  return AddItem(entry, kind, incremental != 0, fid, name, sourcePath, destinationPath);
}

// Records a change in the incremental queue only while the volume's state calls for it. kNoErr
// therefore does not prove that an item was queued: it is also the answer when the change is
// deliberately dropped. A volume without an entry is an error instead.
KLErr QueueChangeForVolume(uint32_t kind, uint16_t volume, uint32_t fid, const unsigned char* name,
                           const char* sourcePath, const char* destinationPath) {
  MirrorVolState* entry = MirrorEntryOfVolume(volume);
  if (entry == nullptr) return kKLErrProgram;
  switch (entry->state) {
    case kMirrorStateFullSync:
      // In this first sub-state of a full sync the change is not recorded; in the other sub-states
      // it goes on to AddItem, as it does when paused or continuing.
      if (entry->subState == kMirrorSubStart) return kNoErr;
      break;
    case kMirrorStatePaused:
    case kMirrorStateContinuing:
      break;
    default:
      return kNoErr;  // none, failed, active: nothing to record
  }
  return AddItem(entry, kind, true, fid, name, sourcePath, destinationPath);
}

// An index without an entry is silently ignored, here and in DumpQueues.
void DiscardMirrorQueues(uint32_t index) {
  MirrorVolState* entry = MirrorEntry(index);
  if (entry != nullptr) DiscardQueues(entry);
}

void DumpQueues(uint32_t index, int full, int incremental) {
  MirrorVolState* entry = MirrorEntry(index);
  if (entry != nullptr) DumpEntryQueues(entry, full, incremental);
}
