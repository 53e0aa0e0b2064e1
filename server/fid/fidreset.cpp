/*
 * Shuts the FID system down before resetting the mirror files' state.
 */
#include "server/fid/fidreset.h"

#include "server/fid/fid.h"
#include "server/fid/mirrorstate.h"

void ResetFidState() {
  FIDShutdown();
  ResetMirrorFiles();
}
