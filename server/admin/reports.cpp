/*
 * Turns the server's counters and live tables into plain text. StatsReportText builds the
 * statistics body as one string, which PrintStats sends to the console and WriteStatsReport saves
 * to a file under a title and two dates. The two listings print line by line while they walk their
 * tables. PrintOpenFiles may yield to other tasks during its walk, so its lines need not all
 * describe the same moment.
 */
#include "server/admin/reports.h"

#include <cstdio>

#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klfile/klfile.h"
#include "server/fid/folderfile.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/profformat.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/volumes/voltable.h"

namespace {

// The format must hold exactly one conversion, and that for an unsigned long. snprintf cuts a
// longer result to 95 characters.
std::string Format(const char* format, unsigned long value) {
  char line[96];
  std::snprintf(line, sizeof line, format, value);
  return line;
}

// The short date and the time without seconds.
std::string DateText(uint32_t seconds) {
  // The text comes back with its length in byte 0 and its characters from byte 1. The zeroed
  // buffer makes the result empty if nothing is written.
  unsigned char text[64] = {};
  KLDateTimeString(seconds, 0, 0, text, 60);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

}  // namespace

std::string ConnectTimeText(uint32_t s) {
  // 3725 seconds give h = 1, m = 125 / 60 = 2 and sec = 5, so "1 hour 2 minutes 5 seconds". Hours
  // are not folded into days, and 0 gives "0 hours 0 minutes 0 seconds".
  const unsigned long h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
  char text[96];
  std::snprintf(text, sizeof text, "%lu hour%s %lu minute%s %lu second%s", h, h == 1 ? "" : "s", m,
                m == 1 ? "" : "s", sec, sec == 1 ? "" : "s");
  return text;
}

std::string StatsReportText(const StatsRecord& stats) {
  // The position of a header is the number cast to SessionClass below, so this order must follow
  // that enumeration.
  static const char* const kHeaders[] = {"\nTelecom statistics:\n", "\nNetwork statistics:\n", "\nCLUI statistics:\n"};
  struct Row {
    const char* format;
    int counter;
  };
  // Rows stand in printing order, not counter order: 6 follows 3, while 4 and 5 come last. Counter
  // 9 has no row because it is a number of seconds and goes through ConnectTimeText instead.
  static const Row kRows[] = {
      {" Total Logins       = %lu\n", 0}, {" Total Opens        = %lu\n", 1}, {" Total Closes       = %lu\n", 2},
      {" Total Creates      = %lu\n", 3}, {" Total Submits      = %lu\n", 6}, {" Total DirSearches  = %lu\n", 7},
      {" Total Timeouts     = %lu\n", 8}, {" Total Failed UIs   = %lu\n", 10}, {" Bytes Uploaded     = %lu\n", 4},
      {" Bytes Downloaded   = %lu\n", 5},
  };
  std::string out;
  for (int c = 0; c < 3; ++c) {
    out += kHeaders[c];
    const auto k = static_cast<SessionClass>(c);
    for (const Row& r : kRows) out += Format(r.format, stats.U32(SessionStatOffset(k, r.counter)));
    out += " Total Connect      = " + ConnectTimeText(stats.U32(SessionStatOffset(k, 9))) + "\n";
  }
  out += "\nServer statistics:\n";
  out += Format(" Total Deliveries   = %lu\n", stats.U32(StatsRecord::kDeliveryCounter));
  out += Format(" Recoveries         = %lu\n", stats.U16(StatsRecord::kRecoveredStarts));
  out += Format(" Users added        = %lu\n", stats.U32(StatsRecord::kEntriesAdded));
  out += Format(" Users deleted      = %lu\n", stats.U32(StatsRecord::kEntriesDeleted));
  out += Format(" Rejected sessions  = %lu\n", stats.U16(StatsRecord::kAccepted));
  out += Format(" Autoregisters      = %lu\n", stats.U32(StatsRecord::kAutoRegistered));
  out += Format(" Write protects     = %lu\n", stats.U16(StatsRecord::kWriteProtected));
  out += "\n";
  return out;
}

// The text goes in as an argument of "%s", so a percent sign in it is not taken for a conversion.
void PrintStats() { KLConsolePrintf("%s", StatsReportText(ServerStats()).c_str()); }

KLErr WriteStatsReport(int16_t volRef, int32_t dirId, const char* name) {
  // The clock's result is ignored; if the call fails without setting the time, the report is dated
  // from 0.
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  std::string text = "Velloridge Server Statistics\n\n";
  text += "Statistics as of " + DateText(static_cast<uint32_t>(now)) + ",";
  text += " since " + DateText(ServerStats().U32(StatsRecord::kStarted)) + "\n\n";
  text += StatsReportText(ServerStats());
  return WriteServerFile(volRef, dirId, name, text.data(), static_cast<uint32_t>(text.size()), false);
}

void PrintPGs() {
  for (int32_t i = 0; i < PGTableCount(); ++i) {
    PGEntry entry;
    // The free check comes first, so a free slot is not read; an entry that cannot be read is
    // passed over without a message.
    if (IsPGFree(i) || GetPGEntry(i, &entry) != 0) continue;
    unsigned char name[PGEntry::kNameField] = {};
    entry.GetPStr(PGEntry::kName, PGEntry::kNameField, name);
    // Kind 11 prints "PG:", every other kind "CG:". Short names are padded to 23 columns and
    // longer ones are not cut. A deleted group that still holds its slot is listed and marked.
    KLConsolePrintf("%cG: %-23s (%d)%s\n", entry.kind() == 11 ? 'P' : 'C', LogSafePStr(name).c_str(),
                    static_cast<int>(i), entry.state() == kPGDeleted ? " Deleted" : "");
  }
}

void PrintOpenFiles() {
  int open = 0;
  for (uint32_t i = 0; i < OFTSlotCount(); ++i) {
    // An entry being opened or closed by another task is waited for.
    while (OFTSlot(i) != nullptr && OFTSlot(i)->busy != 0 && KLTaskCanSwitch() != 0) KLTaskYield();
    // The slot is read again after the wait, since its entry may have gone while other tasks ran.
    // Where switching is not possible, a busy entry is listed as it stands.
    const OFR* r = OFTSlot(i);
    if (r == nullptr) continue;
    ++open;
    // The sessions' open objects that refer to the entry; one whose parent is not the file it
    // was opened from is named.
    int refs = 0;
    for (uint32_t k = 0; k < SessionTable.count; ++k) {
      const SessionRec* s = SessionTable.records[k];
      if (s == nullptr) continue;
      for (const OCB* list : {s->openList, s->retrievalQueue}) {
        for (const OCB* b = list; b != nullptr; b = b->next) {
          if (b->ofr != r) continue;
          ++refs;
          if (b->parent != nullptr && b->parent->ofr != b->parentOfr)
            KLConsolePrintf("Sess %u ObjID %u has bad ParentOFR\n", static_cast<unsigned>(s->number),
                            static_cast<unsigned>(b->ref));
        }
      }
    }
    unsigned char fileName[256] = {};
    if (r->file != nullptr) (void)r->file->GetName(fileName);
    // An entry with no file, or whose file gives no name, is shown under the name in its id.
    const unsigned char* name = fileName[0] != 0 ? fileName : r->id.name;
    // openCount is the record's own tally and refs, in brackets, the number just counted in the
    // sessions' lists, so a difference between them shows on the line.
    KLConsolePrintf("%3d %4ld %3d refs (%3d) %s\n", static_cast<int>(i), static_cast<int32_t>(r->id.dirId),
                    static_cast<int>(r->openCount), refs, LogSafePStr(name).c_str());
  }
  KLConsolePrintf("Number of open files: %d\n", open);
  KLConsolePrintf("Total Opens  = %lu\n", gStoreFileCounts.opened);
  KLConsolePrintf("Total Closes = %lu\n", gStoreFileCounts.closed);
}

