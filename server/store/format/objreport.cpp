/*
 * Logs a damaged or missing object as a message followed by lines that locate it. The formatting
 * functions build their text in ReportBadFIDV, which hands it to ReportBadFID for output. Paths
 * come from the hooks in gObjHooks, one set shared by all reports; without them the location falls
 * back to volume, directory id and name.
 */
#include "server/store/format/objreport.h"

#include <cstdarg>
#include <cstring>

#include "server/log/srvlog.h"
#include "server/store/format/objectid.h"
#include "server/store/format/objtypes.h"

namespace {

constexpr size_t kMessageRoom = 300;    // a message buffer
constexpr size_t kDiskPathMax = 287;    // characters of an object's file-system path
constexpr size_t kObjPathMax = 255;     // characters of an object's post-office path

ObjReportHooks gObjHooks = {};

void ReportBadFIDV(const ObjectId& id, int32_t code, const char* format, va_list args) {
  char message[kMessageRoom];
  (void)VFormatPStr(message, static_cast<int32_t>(sizeof message), format, args);
  ReportBadFID(id, message, code);
}

}  // namespace

void ObjReportSetHooks(const ObjReportHooks& hooks) { gObjHooks = hooks; }

void ResetObjReportHooks() { gObjHooks = {}; }

void ReportBadFID(const ObjectId& id, const char* message, int32_t code) {
  LogError(message, code);
  char path[kDiskPathMax + 1];
  path[0] = 0;
  if (gObjHooks.objDiskPath != nullptr) gObjHooks.objDiskPath(id, path, sizeof path);
  // Ends the string within the buffer even if the hook filled it to the last byte.
  path[kDiskPathMax] = 0;
  if (path[0] != 0) {
    LogErrorPrintf(0, code, 1, "Path: (%s)", path);
  } else {
    unsigned char name[32];
    std::memcpy(name, id.name, sizeof name);
    // Works on a copy because the id is const, and limits the length byte so that printing stays
    // inside the 32 bytes.
    if (name[0] > 31) name[0] = 31;
    // The cast through 16 bits keeps a negative volume short: -1 prints as 65535, not 4294967295.
    LogErrorPrintf(0, code, 1, "Path: (Bad FID: (%u,%lu,%#s))", static_cast<uint32_t>(static_cast<uint16_t>(id.volume)),
                   static_cast<uint32_t>(id.dirId), name);
  }
  const bool inReport = SrvLogInExceptionReport();
  if (!inReport && gObjHooks.objPath != nullptr) {
    char qvPath[kObjPathMax + 1];
    qvPath[0] = 0;
    gObjHooks.objPath(id, qvPath, sizeof qvPath);
    qvPath[kObjPathMax] = 0;
    if (qvPath[0] != 0) LogErrorPrintf(0, code, 1, "QVPath: (%s)", qvPath);
  }
}
void ReportBadFIDF(const ObjectId& id, int32_t code, KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  va_list args;
  va_start(args, runtime_format);
  ReportBadFIDV(id, code, format, args);
  va_end(args);
}
void ReportBadObjSpecF(const ObjSpec& spec, int32_t code, KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  ObjectId id;
  // A spec carries no type, but the hooks and ReportBadFID need a full ObjectId.
  ObjSpecToObjectId(spec, kObjFolder, &id);
  va_list args;
  va_start(args, runtime_format);
  ReportBadFIDV(id, code, format, args);
  va_end(args);
}
