// The two viewers built into deskclient that answer the client-extension interface like any
// extension: "Internal Mac PICT Viewer" (QuickDraw pictures, a picture file's 512-byte header
// skipped) and "Internal PNG Viewer".
#pragma once

#include "client/cxabi/cxparamblock.h"

// Their entry points (components 10001 and 10002 of the extension host).
void PictViewerEntry(tCXParamBlock* block);
void PngViewerEntry(tCXParamBlock* block);
