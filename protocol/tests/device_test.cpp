// The device base: what a device leaves out answers "not supported" or does nothing, and a
// device dies through a base pointer with its own destructor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "protocol/qvp_device.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::HasCode;
using vell::testing::IsOk;

// A minimal device supplies just its busy pointers, Read, Write and GetStatus, so the other calls
// the test makes land on the base's own versions. Output arguments are filled with stale values
// beforehand, so a base call that leaves them untouched is noticed. The destructor reports through
// a caller's flag, which must outlive the device because it is read after the device is gone.
class ReadWriteOnly : public CSerDevice {
 public:
  explicit ReadWriteOnly(bool* destroyed) : destroyed_(destroyed) {
    writeBusy = &write_;
    readBusy = &read_;
  }
  ~ReadWriteOnly() override { *destroyed_ = true; }
  KLErr Read(void*, uint32_t*) override { return kNoErr; }
  KLErr Write(const void*, uint32_t*) override { return kNoErr; }
  KLErr GetStatus(uint32_t* flags, uint32_t*) override {
    *flags |= kQVPStatusCarrier;
    return kNoErr;
  }

 private:
  bool* destroyed_;
  uint16_t write_ = 0;
  uint16_t read_ = 0;
};

TEST(DeviceBase, UnsupportedOperationsAnswerNotImplementedOrNothing) {
  bool destroyed = false;
  std::unique_ptr<CLinkObject> owner = std::make_unique<ReadWriteOnly>(&destroyed);
  auto* device = static_cast<CSerDevice*>(owner.get());
  uint16_t mode = 7;
  device->GetHandshake(&mode);
  EXPECT_EQ(mode, 0);
  char text[16] = "stale";
  EXPECT_THAT(device->GetAddressText(1, text, sizeof(text)), HasCode(kSrvErrNotImplemented));
  EXPECT_STREQ(text, "");
  std::strcpy(text, "stale");
  device->GetDescription(0, text, sizeof(text));
  EXPECT_STREQ(text, "");
  uint32_t length = 4;
  const uint16_t* completion = nullptr;
  EXPECT_THAT(device->WriteAsync("abcd", &length, &completion), HasCode(kSrvErrNotImplemented));
  EXPECT_THAT(device->Open(nullptr, 0), IsOk());
  EXPECT_THAT(device->Idle(), IsOk());
  EXPECT_THAT(device->Control(3), IsOk());
  EXPECT_THAT(device->SetSpeed(9600), IsOk());
  EXPECT_THAT(device->SetHandshake(1, 1), IsOk());
  device->Cancel(1, 1);
  // The owner holds a CLinkObject pointer, so the flag turns true only if destruction is virtual
  // from that class down. The raw device pointer dangles from here on.
  owner.reset();
  EXPECT_TRUE(destroyed);
}

}  // namespace
