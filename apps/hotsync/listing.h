// The handheld's records as a person reads them, without a handheld: each application
// database of the folder, each record with its id, category and marks, then its fields.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "conduits/conduitkinds.h"

// Prints the records of the databases of `kinds` in the handheld `folder` to `out`. 0, or 1
// when a database is there but cannot be read (the others are still printed).
int ListHandheldRecords(const std::string& folder, const std::vector<ConduitKind>& kinds, FILE* out);
