// Reports of a damaged or missing object: the message, then where the object lies on disk
// and in the post office, as server log lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klformatcheck.h"

struct ObjectId;
struct ObjSpec;

struct ObjReportHooks {
  // An object's file-system path (GetObjDiskPath, at most 287 characters) and its post-office
  // path (GetObjPath, at most 255), zero-terminated in `size` bytes; empty when they cannot be
  // built.
  void (*objDiskPath)(const ObjectId& id, char* out, size_t size);
  void (*objPath)(const ObjectId& id, char* out, size_t size);
};

// Installs the path hooks of the store: null entries give the identity lines only.
void ObjReportSetHooks(const ObjReportHooks& hooks);
void ResetObjReportHooks();

// Up to three lines with the code: the message; "Path: (%#s)" with the object's file-system
// path, or "Bad FID: (%u,%lu,%#s)" in its place when the path is empty; unless the
// exception context report runs, "QVPath: (%#s)" with the post-office path when there is one.
void ReportBadFID(const ObjectId& id, const char* message, int32_t code);
void ReportBadFIDF(const ObjectId& id, int32_t code, KLRuntimeFormat format, ...);
template <class... Args>
void ReportBadFIDF(const ObjectId& id, int32_t code, KLFormat<Args...> format, Args... args) {
  ReportBadFIDF(id, code, KLRuntimeFormat(format.text), args...);
}
// An ObjectId of type 2 (Folder) made from the spec, then as ReportBadFIDF.
void ReportBadObjSpecF(const ObjSpec& spec, int32_t code, KLRuntimeFormat format, ...);
template <class... Args>
void ReportBadObjSpecF(const ObjSpec& spec, int32_t code, KLFormat<Args...> format, Args... args) {
  ReportBadObjSpecF(spec, code, KLRuntimeFormat(format.text), args...);
}
