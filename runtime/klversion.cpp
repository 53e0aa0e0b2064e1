/*
 * Returns a string literal, so callers must not free it.
 */
#include "runtime/klversion.h"

const char* KLRuntimeVersion() { return "0.1"; }
