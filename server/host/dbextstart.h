// deskserver's database extensions at start and at the end: the DBEXT folder of the data
// folder loaded, and every extension terminated and unloaded.
#pragma once

// Loads the extensions of <data folder>/DBEXT (the built-in ones first) and gives them the
// post office's site id and the server's name resolution.
void StartDbExtensions();
// Terminates and unloads them all.
void StopDbExtensions();
