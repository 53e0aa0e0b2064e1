// The manager's side of the synchronisation library: the program that runs conduits opens a
// session on a handheld (a folder of database files), sets what the handheld reports, and
// collects the HotSync log the conduits write. One session at a time; everything runs on the
// manager's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync20/pdb.h"

namespace vell::sync20 {

// Opens a session on the handheld `folder` (it must exist). False with the reason when it
// does not, or when a session is open already.
bool BeginSyncSession(const std::string& folder, std::string* why);
// Ends the session: databases a conduit left open are closed (and written) and the conduits'
// registrations dropped. Safe without a session.
void EndSyncSession();
bool SyncSessionActive();

// A feature the handheld reports to SyncReadFeature (for the session to come and the one open).
void SetHandheldFeature(uint32_t creator, uint16_t number, uint32_t value);
void ClearHandheldFeatures();
// Called by SyncYieldCycles: where the manager keeps its own work going. Null: none.
void SetYieldHook(void (*hook)());

// The HotSync log lines added since the last call, as the conduits wrote them (the handheld's
// code page), and the same converted from code page 1252 to UTF-8 for a terminal and a file.
std::vector<std::string> TakeLogLines();
std::string LogLineToUtf8(const std::string& line);

// Databases still open in the session, and conduits still registered.
int OpenDatabaseCount();
int RegisteredConduitCount();

// The file a database of that name gets in a handheld folder: the name with every byte that is
// not a letter, digit, blank, '-', '_' or '.' written as %XX, then ".pdb".
std::string DatabaseFileName(const std::string& name);
// Where the database `name` of `folder` is: its own file name, or another .pdb file of the
// folder whose header carries that name (a backup copied in under another name). Empty when
// none.
std::string FindDatabaseFile(const std::string& folder, const std::string& name);

// Seconds since 1904-01-01 in local time, as the handheld keeps its dates.
uint32_t HandheldNow();

}  // namespace vell::sync20
