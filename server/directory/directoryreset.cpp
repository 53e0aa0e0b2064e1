/*
 * Hands the whole directory reset on to ResetODIndex.
 */
#include "server/directory/directoryreset.h"

#include "server/directory/odindex.h"

void ResetDirectoryState() {
  ResetODIndex();
}
