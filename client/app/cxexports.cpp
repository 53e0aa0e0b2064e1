// The host functions deskclient exports to its client extensions (also in the callback table
// the parameter block points at). Each finds the owner of the calling instance through the
// block's host instance, which must name a live instance; the result goes into the block too.
#include "client/app/cxhost.h"
#include "client/objects/commander.h"

namespace {

CXOwner* OwnerOf(tCXParamBlock* block) {
  CXHost* host = CXHost::Get();
  if (block == nullptr || host == nullptr || !host->IsLiveInstance(block->hostInstance)) return nullptr;
  return block->hostInstance->owner;
}

CXResult Answer(tCXParamBlock* block, CXResult result) {
  if (block != nullptr) block->result = result;
  return result;
}

}  // namespace

#define CX_EXPORT extern "C" __attribute__((visibility("default")))

CX_EXPORT CXResult CXSendData(tCXParamBlock* block, uint16_t kind, const void* data, uint32_t length, uint32_t datum,
                              uint32_t flag) {
  CXOwner* owner = OwnerOf(block);
  return Answer(block, owner != nullptr ? owner->SendData(kind, data, length, datum, flag) : kCXNotAllInterpreted);
}

CX_EXPORT CXResult CXInviteChat(tCXParamBlock* block) {
  CXOwner* owner = OwnerOf(block);
  return Answer(block, owner != nullptr ? owner->InviteChat() : kCXNotAllInterpreted);
}

CX_EXPORT CXResult CXSetBounds(tCXParamBlock* block, int16_t horizontal, int16_t vertical) {
  CXOwner* owner = OwnerOf(block);
  return Answer(block, owner != nullptr ? owner->SetBounds(horizontal, vertical) : kCXNotAllInterpreted);
}

CX_EXPORT CXResult CXIdle(tCXParamBlock* block) {
  CXHost* host = CXHost::Get();
  // Not while an extension draws: the application would run under its drawing.
  if (host != nullptr && host->drawing == 0 && gApplication != nullptr) (void)gApplication->Idle();
  return Answer(block, kCXOk);
}

CX_EXPORT CXResult CXDirectory(tCXParamBlock* block, uint16_t kind) {
  CXOwner* owner = OwnerOf(block);
  if (owner != nullptr) (void)owner->OpenDirectory(kind);
  return Answer(block, kCXOk);
}

CX_EXPORT CXResult CXResume(tCXParamBlock* block, const unsigned char* name, uint16_t kind) {
  CXOwner* owner = OwnerOf(block);
  if (owner != nullptr && name != nullptr) (void)owner->ShowResume(name, kind);
  return Answer(block, kCXOk);
}

CX_EXPORT CXResult CXKillInstance(tCXParamBlock* block) {
  CXOwner* owner = OwnerOf(block);
  if (owner == nullptr) return Answer(block, kCXNotAllInterpreted);
  // The owner goes at the next idle pass: the extension may still be inside one of its calls.
  CXHost::Get()->KillLater(owner);
  return Answer(block, kCXOk);
}
