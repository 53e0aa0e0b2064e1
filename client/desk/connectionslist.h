// The connections list (command 191): one row a session of the program, with its state, site,
// user and times; refreshed when sessions log in or end, and now and then while open.
#pragma once

// Opens the list, or brings it to the front, showing the sessions as they are now.
void ShowClientConnections();
// Re-reads the rows when the list is open.
void RefreshClientConnections();
