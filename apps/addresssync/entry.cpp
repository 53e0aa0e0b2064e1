// addresssync: the conduit that carries the handheld's address book to and from the user's address book on
// a Velloridge server. The synchronisation manager (apps/hotsync) loads it and calls its
// exports; the engine and the translator are conduits/.
#include "conduits/conduitentry.h"

VELL_CONDUIT_LIBRARY(ConduitKind::kAddress)
