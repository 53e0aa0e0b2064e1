// Link objects and the byte-stream device base.
//
// Every object of the link layer (the link control block, connectors, data links and
// devices) derives from CLinkObject, so an owner can destroy any part through a base
// pointer. Byte-stream devices (TCP socket, serial port, local pipe, ISDN and TAPI lines)
// derive from CSerDevice, the interface the serial and stream framings and the connectors
// drive: asynchronous reads and writes signalled through 16-bit busy flags, a status
// query, an idle step, line control and descriptive texts. A device overrides what it
// supports; the rest does nothing or answers 1017.
//
// Single-threaded: the device sets its flags in Read, Write and Idle; the data link reads
// them on the same thread.
#pragma once

#include <cstdint>

#include "protocol/qvp_errors.h"
#include "runtime/klerr.h"

struct LinkParamBlock;

// Device status flags (CSerDevice::GetStatus and LinkGetStatus).
inline constexpr uint32_t kQVPStatusCarrier = 0x04;
inline constexpr uint32_t kQVPStatusDataWaiting = 0x10;
inline constexpr uint32_t kQVPStatusWriting = 0x40;

class CLinkObject {
 public:
  CLinkObject() = default;
  virtual ~CLinkObject() = default;
  CLinkObject(const CLinkObject&) = delete;
  CLinkObject& operator=(const CLinkObject&) = delete;
};

class CSerDevice : public CLinkObject {
 public:
  // Reads the device's keys from `params` and opens or starts connecting. Base: 0.
  virtual KLErr Open(const LinkParamBlock* params, int32_t answer);
  // Starts reading exactly *length bytes into `buffer`; *readBusy is 1 until all have
  // arrived. Base: 1017.
  virtual KLErr Read(void* buffer, uint32_t* length);
  // Starts writing *length bytes; *writeBusy is 1 until done. Base: 1017.
  virtual KLErr Write(const void* buffer, uint32_t* length);
  // As Write, and stores in *completion the address of a flag that stays 1 until this
  // write has completed (a flag that is never 1 when it completed at once). Base: 1017.
  virtual KLErr WriteAsync(const void* buffer, uint32_t* length, const uint16_t** completion);
  // Forgets the pending read and/or write. Base: nothing.
  virtual void Cancel(int32_t read, int32_t write);
  // *flags in and out: the caller sets kQVPStatusCarrier before asking, the device clears
  // it when the carrier is gone. *count (when not null): bytes waiting. Base: 1017.
  virtual KLErr GetStatus(uint32_t* flags, uint32_t* count);
  // Advances pending reads and writes. Base: 0.
  virtual KLErr Idle();
  virtual KLErr Control(int32_t code);                  // base: 0
  virtual KLErr SetSpeed(uint32_t speed);               // base: 0
  virtual KLErr SetHandshake(int32_t mode, int32_t flag);  // base: 0
  virtual void GetHandshake(uint16_t* mode);            // base: stores 0
  // Zero-terminated description of the connection, at most size - 1 characters. Base:
  // empty text.
  virtual void GetDescription(int32_t selector, char* text, uint32_t size);
  // Zero-terminated address text of the local or remote end, at most size - 1
  // characters. Base: empty text and 1017 (callers read 1017 as "no text").
  virtual KLErr GetAddressText(int32_t selector, char* text, uint32_t size);

  // Set by each device's constructor to flags of its own: 1 while a request is pending,
  // 0 when done, any other value an error code of the request.
  uint16_t* writeBusy = nullptr;
  uint16_t* readBusy = nullptr;
};
