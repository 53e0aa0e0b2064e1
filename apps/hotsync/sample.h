// A sample handheld: the four application databases with a few records each, for a person who
// has no handheld backup at hand to try a synchronisation with.
#pragma once

#include <string>
#include <vector>

// Writes AddressDB, DatebookDB, ToDoDB and MemoDB into `folder` (made when missing). A database
// the folder holds already is left as it is and named in *kept. False with the reason when the
// folder or a file cannot be written.
bool WriteSampleHandheld(const std::string& folder, std::vector<std::string>* kept, std::string* why);
