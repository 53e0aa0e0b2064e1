// deskserver's start on its post office.
#pragma once

#include "runtime/klerr.h"

// The server's start of its post office: a folder of a post office without file ids refused
// (CheckPostOfficeFiles), mirroring off (it stays off in this server), the
// post office opened with OpenPostOffice(true, ...) and the outcome logged as server log
// lines: "Created a new post office in %s", then "Post office %s opened: volume #%04X, %lu
// folders"; on failure "Bad or missing FID information" with the code. Returns the code;
// 4105 (logged) when the post-office name is missing from the program's resources.
// Then the store opens its own files (OpenStoreFiles, server/store/postoffice/posetup.h): a new post
// office gets its system folders, system profile, statistics and volume table; a damaged
// system profile answers 1007. Last, the post office's "ServLock" record is written
// (server/host/servlock.h); a failure there is logged and the start goes on.
KLErr StartPostOffice();
// The start-up alert a refused StartPostOffice calls for (string list 1220; 0 none): 13 for
// a post-office folder that holds a post office without file ids ("ConfMap" and "UserDir",
// refused before any file is opened), 3 when the file ids cannot be loaded, else the
// store's (PostOfficeRefused).
int32_t StartPostOfficeAlert();

// The post office's folders the mirrors leave out ("LogFiles", "Stats.Dir", "SERVER\DBEXT",
// "QVAS", "QVRAD", "NOMIRROR"); a folder that does not exist is passed over, any other
// failure logged "Error %lu adding folder to mirror exclude list: %s %s". StartPostOffice
// calls it once the file ids are loaded.
void AddMirrorExcludes();
// The mirror layer's state-change hook (StartPostOffice installs it): a change of the post
// office's volume is an item change of both volume lists (pseudo-volumes 32000 and 32001)
// for every logged-in session.
void OnMirrorVolumeState(uint16_t volume, uint32_t state, uint32_t subState);

// The end of the server on its post office: the store's files written with `crash` as the
// profile's running mark (0 after a clean stop), then the FID system closed. 0 or the
// first code of the store's writes (each is logged).
KLErr StopPostOffice(uint16_t crash);
