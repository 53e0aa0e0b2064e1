/*
 * Keeps the application's services pointer and answers with a built-in default object while none
 * is installed.
 */
#include "client/app/appservices.h"

namespace {

CAppServices gDefaultServices;
CAppServices* gServices = nullptr;

}  // namespace

CAppServices* GetAppServices() { return gServices != nullptr ? gServices : &gDefaultServices; }

void SetAppServices(CAppServices* services) { gServices = services; }
