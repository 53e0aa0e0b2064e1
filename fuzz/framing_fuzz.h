// Shared driver of the framing fuzz targets: the input is the byte stream a link receives.
// A device hands it out through the asynchronous read interface in pieces whose sizes the
// input also chooses, while a manual clock moves on so that packet timeouts and resends
// run. Whatever arrives, the link must deliver only whole messages in sequence, keep its
// buffers accounted for, and fail only with the codes the framing documents.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "protocol/qvp_framing_serial.h"
#include "protocol/qvp_framing_stream.h"

namespace framing_fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

// Reads complete only when every wanted byte has arrived; writes vanish at once.
class FeedDevice : public CSerDevice {
 public:
  FeedDevice(const uint8_t* data, size_t size) : data_(data), size_(size) {
    writeBusy = &writeFlag_;
    readBusy = &readFlag_;
  }
  KLErr Read(void* buffer, uint32_t* length) override {
    Check(readFlag_ == 0);
    Check(*length <= kQVPFrameBufferSize);
    into_ = static_cast<uint8_t*>(buffer);
    wanted_ = *length;
    readFlag_ = 1;
    Complete();
    return kNoErr;
  }
  KLErr Write(const void*, uint32_t* length) override {
    Check(*length <= kQVPFrameBufferSize);
    return kNoErr;
  }
  KLErr WriteAsync(const void* buffer, uint32_t* length, const uint16_t** completion) override {
    *completion = &never_;
    return Write(buffer, length);
  }
  void Cancel(int32_t read, int32_t) override {
    if (read) readFlag_ = 0;
  }
  KLErr GetStatus(uint32_t* flags, uint32_t*) override {
    *flags |= kQVPStatusCarrier;
    return kNoErr;
  }
  KLErr Idle() override {
    Complete();
    return kNoErr;
  }
  // Lets `n` more input bytes arrive.
  void Arrive(size_t n) { available_ = available_ + n > size_ ? size_ : available_ + n; }
  // Every byte has arrived and the link has taken all it can.
  bool Exhausted() const { return available_ == size_ && (pos_ == size_ || (readFlag_ && pos_ + wanted_ > size_)); }

 private:
  void Complete() {
    if (!readFlag_ || available_ - pos_ < wanted_) return;
    std::memcpy(into_, data_ + pos_, wanted_);
    pos_ += wanted_;
    readFlag_ = 0;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  size_t available_ = 0;
  uint8_t* into_ = nullptr;
  uint32_t wanted_ = 0;
  uint16_t readFlag_ = 0;
  uint16_t writeFlag_ = 0;
  uint16_t never_ = 0;
};

// The first input byte chooses window, protocol, scrambling and a banner line; the rest
// is the received stream.
template <class Link>
int Run(const uint8_t* data, size_t size, bool stream) {
  if (size < 2) return 0;
  vell::platform::ManualClock clock;
  vell::platform::ClockSource* previous = vell::platform::SetClock(&clock);
  {
    const uint8_t options = data[0];
    static const char* const kWindows[] = {"2", "4", "8", "16"};
    std::string text = std::string("QVPWINSZ ") + kWindows[options & 3] + " QVP2 " + ((options & 4) ? "1" : "0") +
                       " QVPENCRYPT " + ((options & 8) ? "1" : "0");
    if (!stream && (options & 16)) text += " L1 HELLO L3 BUSY L6 DROP";
    Link link;
    const LinkParamBlock params{text.c_str(), nullptr, nullptr, nullptr, nullptr};
    Check(link.Open(nullptr, &params, 0) == 0);
    FeedDevice device(data + 1, size - 1);
    link.SetDevice(&device, 1);

    uint8_t record[kQVPRecordSize];
    int rounds = 0;
    const size_t limit = 8 * size + 1000;
    for (size_t i = 1; rounds < 64 && i < limit; ++i) {
      device.Arrive(1 + (data[i % size] & 0x3F));
      int32_t code = 0;
      int32_t eventFlag = 0;
      const KLErr err = link.GetEvent(&code, record, &eventFlag);
      if (!err.ok()) {
        const int32_t c = err.code();
        Check(stream ? c == kSrvErrNullPacket
                     : (c == kQVPLineBanner || c == kQVPLineHangup || c == kSrvErrLinkFailed));
        break;
      }
      Check(code >= 0 && code < 128);
      Check(link.FreeRxBuffers() >= kQVPRxBuffers - static_cast<int>(link.window()) - 1);
      clock.Advance(16 * (1 + (data[(i * 7) % size] & 0x0F)));
      if (device.Exhausted()) ++rounds;
    }
  }
  vell::platform::SetClock(previous);
  return 0;
}

}  // namespace framing_fuzz
