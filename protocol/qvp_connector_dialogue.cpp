// The script connector's idle step: modem dialogue, connection script and the link
// parameter exchange, one small step per call over the device's asynchronous I/O.
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/qvp_connector.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_modem.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "runtime/kltoken.h"

namespace {

// Both stages count because RunScriptLine moves on to kStageScriptStep right after starting a
// command, so the command's I/O runs under that stage.
bool ScriptStage(int32_t stage) { return stage == kStageScript || stage == kStageScriptStep; }

unsigned char Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// A text for a console line: CR and LF written as escapes, so a command shows on one line.
std::string Escaped(const unsigned char* p) {
  const std::string s = KLPStrToString(p);
  // There is room for each byte to turn into a two-character escape, plus a terminator. The unused
  // tail is trimmed afterwards.
  std::string out(s.size() * 2 + 1, '\0');
  KLEscapeString(out.data(), s.c_str(), static_cast<int>(out.size() - 1));
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

void CScriptConnector::SetBuffer(const unsigned char* text) {
  // Source and buffer are both length-prefixed. Text over 151 bytes is cut, which keeps the count
  // and the bytes inside buffer_.
  size_t n = text[0] < kModemBufferMax ? text[0] : kModemBufferMax;
  std::memcpy(buffer_ + 1, text + 1, n);
  buffer_[0] = static_cast<unsigned char>(n);
  // New text is assumed to be showable, so a caller that loads a secret must set the mask after
  // this call, not before it.
  sendMasked_ = false;
}

void CScriptConnector::SetBufferText(const char* text, size_t length) {
  size_t n = length < kModemBufferMax ? length : kModemBufferMax;
  std::memcpy(buffer_ + 1, text, n);
  buffer_[0] = static_cast<unsigned char>(n);
  sendMasked_ = false;
}

void CScriptConnector::StartWait(uint32_t ticks) {
  // Only the sub-state changes. When the timer expires RunScript returns to kIOIdle and acts on
  // whatever stage_ holds by then, so callers may set the stage before or after this call.
  subState_ = kIOWait;
  timer_.Start(ticks);
  if (mdmDebug_) KLConsolePrintf("Modem delay: %ld\n", static_cast<int32_t>(ticks));
}

// The timer restarts on each call, so an ignored line such as an echo gives the modem its full
// time again. Waiting for the connection uses mlto when originating; when answering no deadline is
// set, since a call may come at any time; other commands use msto.
void CScriptConnector::StartResponseWait() {
  subState_ = kIOStartResponse;
  if (stage_ == kStageWaitConnect && settings_.orig)
    timer_.Start(static_cast<uint16_t>(settings_.mlto));
  else if (stage_ == kStageWaitConnect)
    timer_.Stop();
  else
    timer_.Start(static_cast<uint16_t>(settings_.msto));
}

// Each call does one sub-state's work and returns. A modem command goes through kIOSend,
// kIOWaitSent, kIOStartResponse, kIORead and kIOWaitByte, and HandleResponse then picks the next
// stage.
KLErr CScriptConnector::RunScript() {
  if (!device_) return KLErr(kSrvErrNotConfigured);
  switch (subState_) {
    case kIOIdle:
      return ActOnStage();
    case kIOStartResponse:
      // The timer is left alone here: StartResponseWait or WAITFOR has already started it with its
      // own limit.
      buffer_[0] = 0;
      sendMasked_ = false;
      subState_ = kIORead;
      return KLErr(0);
    case kIORead: {
      uint32_t length = 1;
      // The read may complete later, which is why it targets the member rxByte_ and not a local
      // variable.
      KL_TRY(device_->Read(&rxByte_, &length));
      subState_ = kIOWaitByte;
      return KLErr(0);
    }
    case kIOWaitByte:
      return WaitByte();
    case kIOSend: {
      // This is the same call WaitByte uses to give up a timed-out read. It comes before the write
      // so that an old read is not left pending.
      device_->Cancel(1, 0);
      uint32_t length = buffer_[0];
      KL_TRY(device_->Write(buffer_ + 1, &length));
      subState_ = kIOWaitSent;
      // Script text is left out of this trace because it may be a password. RunScriptLine prints
      // its own masked line.
      if (mdmDebug_ && !ScriptStage(stage_)) KLConsolePrintf("Modem command: %s\n", Escaped(buffer_).c_str());
      return KLErr(0);
    }
    case kIOWaitSent:
      KL_TRY(device_->Idle());
      if (*device_->writeBusy != 1) {
        // A script's SEND expects no reply, so the script simply goes on. A modem command must be
        // answered before the stage can advance.
        if (ScriptStage(stage_))
          subState_ = kIOIdle;
        else
          StartResponseWait();
      }
      return KLErr(0);
    case kIOWait:
      if (timer_.Expired()) subState_ = kIOIdle;
      return KLErr(0);
    case kIOWaitDtr:
      // Second half of the hang-up by DTR: ActOnStage issued Control(1) and started the pause.
      // After it, Control(0) is issued and the hang-up command already in the buffer is sent.
      if (timer_.Expired()) {
        KL_TRY(device_->Control(0));
        subState_ = kIOSend;
      }
      return KLErr(0);
    default:
      subState_ = kIOIdle;
      return KLErr(0);
  }
}

// Runs when no I/O is pending. Stages that send a command mostly keep their value, and the modem's
// answer advances them in HandleResponse.
KLErr CScriptConnector::ActOnStage() {
  const auto& cmd = settings_.commands;
  switch (stage_) {
    case kStageAttention:
      SetBuffer(cmd[kMdmAtt]);
      subState_ = kIOSend;
      break;
    case kStageReset:
      SetBuffer(cmd[kMdmReset]);
      subState_ = kIOSend;
      break;
    case kStageInit:
      SetBuffer(cmd[kMdmInit]);
      subState_ = kIOSend;
      break;
    case kStageDial: {
      // The number is the tone or pulse prefix followed by the phone number: prefix "T" and phone
      // "123" give "T123", which is then merged with the dial command.
      unsigned char number[256] = {};
      KLPStrNCat(number, settings_.tone ? cmd[kMdmTone] : cmd[kMdmPulse], 255);
      KLPStrNCat(number, settings_.phone, 255);
      ExpandModemCommand(cmd[kMdmDial], number, buffer_, kModemBufferMax);
      // ExpandModemCommand writes straight into buffer_, so the mask that SetBuffer would have
      // cleared is cleared by hand.
      sendMasked_ = false;
      subState_ = kIOSend;
      // The stage moves on before the command is sent, so the reply is timed with the connection
      // limit and an "OK" is taken as an interim answer.
      stage_ = kStageWaitConnect;
      break;
    }
    case kStageAnswer:
      SetBuffer(cmd[kMdmAns]);
      subState_ = kIOSend;
      stage_ = kStageWaitConnect;
      break;
    case kStageScript:
      return RunScriptLine();
    case kStageHangUp:
      SetBuffer(cmd[kMdmHup]);
      if (settings_.dtrhangup) {
        KL_TRY(device_->Control(1));
        subState_ = kIOWaitDtr;
        timer_.Start(kModemPauseTicks);
      } else {
        subState_ = kIOSend;
      }
      break;
    case kStageHungUp:
      stage_ = kStageClosed;
      break;
    case kStageExchange:
      // Only the originating side sends its parameters and waits for the answer. An answering
      // link, or one without a data link, goes online at once.
      if (dataLink_ && settings_.orig) {
        stage_ = kStageExchangeWait;
        timer_.Start(kExchangeTicks);
        return SendParams();
      }
      stage_ = kStageOnline;
      break;
    case kStageExchangeWait: {
      int32_t arrived = 0;
      // Each step takes at most one event. When the timer has expired CheckEvent fails instead,
      // which ends the wait for a silent peer.
      KL_TRY(CheckEvent(&arrived, timer_.Expired() ? 1 : 0));
      if (arrived) stage_ = kStageOnline;
      break;
    }
    case kStageOptions: {
      unsigned char options[256] = {};
      // The option string is built from the pieces whose settings are on. None of them may apply,
      // and the option command is then expanded with an empty string.
      if (handshake_) KLPStrNCat(options, cmd[kMdmHwhs], 255);
      if (settings_.dtrhangup) KLPStrNCat(options, cmd[kMdmDtr], 255);
      if (settings_.spkr) KLPStrNCat(options, cmd[kMdmSpkr], 255);
      if (settings_.cd) KLPStrNCat(options, cmd[kMdmCd], 255);
      ExpandModemCommand(cmd[kMdmOpt], options, buffer_, kModemBufferMax);
      sendMasked_ = false;
      subState_ = kIOSend;
      break;
    }
    case kStageScriptStep:
      // This extra step separates two script lines: the next line is read on the following idle
      // call, after the previous command's I/O or delay has finished.
      stage_ = kStageScript;
      break;
    default:
      break;
  }
  return KLErr(0);
}

KLErr CScriptConnector::WaitByte() {
  KL_TRY(device_->Idle());
  if (*device_->readBusy != 0) {
    // The timer matters only while the read is pending; a byte that has arrived is used even if
    // the time is up.
    if (!timer_.Expired()) return KLErr(0);
    device_->Cancel(1, 0);
    if (stage_ == kStageReset || stage_ == kStageHangUp) {
      // The modem did not answer: the attention string after the guard delay, then this
      // stage again on its "OK".
      StartWait(static_cast<uint16_t>(settings_.mgto));
      // The interrupted stage is remembered so that an "OK" to the attention string resumes it. If
      // attention times out as well, the step ends with kSrvErrNoModemResponse, so there is no
      // endless loop.
      savedStage_ = stage_;
      stage_ = kStageAttention;
      return KLErr(0);
    }
    if (ScriptStage(stage_)) {
      if (mdmDebug_) KLConsolePrintf("\t$ timeout\n");
      return KLErr(kSrvErrScript);
    }
    return KLErr(kSrvErrNoModemResponse);
  }

  if (ScriptStage(stage_)) {
    // After a match kStageScriptStep leads to the next script line. Otherwise another byte is read
    // under the same timer, so the WAITFOR limit covers the whole wait and not each byte.
    subState_ = MatchByte(rxByte_) ? kIOIdle : kIORead;
    return KLErr(0);
  }

  // A modem response, one byte at a time; bytes already waiting are taken in this step.
  for (;;) {
    uint8_t c = rxByte_;
    if (c == '\r') {
      if (mdmDebug_) KLConsolePrintf("Modem response: %s\n", Escaped(buffer_).c_str());
      return HandleResponse();
    }
    // NUL and line feed are dropped, and bytes beyond the 151st are discarded, so an overlong line
    // is cut and still ends at its carriage return.
    if (c != 0 && c != '\n' && buffer_[0] < kModemBufferMax) buffer_[1 + buffer_[0]++] = c;
    subState_ = kIORead;
    uint32_t flags = kQVPStatusDataWaiting, count = 0;
    // The sub-state is already kIORead, so a failed status or read query is not reported here; the
    // next step issues the read again and returns its error, if there is one.
    if (device_->GetStatus(&flags, &count).code() != 0) return KLErr(0);
    if (!(flags & kQVPStatusDataWaiting)) return KLErr(0);
    uint32_t length = 1;
    if (device_->Read(&rxByte_, &length).code() != 0) return KLErr(0);
    if (*device_->readBusy != 0) {
      subState_ = kIOWaitByte;
      return KLErr(0);
    }
  }
}

KLErr CScriptConnector::HandleResponse() {
  // The modem's echo of a command and empty lines are not responses.
  if (buffer_[0] == 0 || buffer_[1] == 'A') {
    StartResponseWait();
    return KLErr(0);
  }
  int32_t code = ModemResultCode(reinterpret_cast<const char*>(buffer_ + 1), buffer_[0]);
  switch (code) {
    case kModemOK:
      switch (stage_) {
        case kStageAttention:
          stage_ = savedStage_;
          break;
        case kStageInit:
          // Without an option command there is nothing to send, so the init "OK" is handled as if
          // the options had been accepted: dial when originating, otherwise wait for a call.
          if (settings_.commands[kMdmOpt][0]) {
            stage_ = kStageOptions;
            break;
          }
          [[fallthrough]];
        case kStageOptions:
          if (settings_.orig) {
            stage_ = kStageDial;
            break;
          }
          stage_ = kStageWaitConnect;
          StartResponseWait();
          return KLErr(0);
        case kStageHangUp:
          stage_ = kStageHungUp;
          break;
        case kStageWaitConnect:
          // An "OK" to the dial or answer command: the connect result is still to come.
          StartResponseWait();
          return KLErr(0);
        default:
          // This takes kStageReset (5) to kStageInit (6), so those two enum values must stay next
          // to each other.
          ++stage_;
          break;
      }
      StartWait(kModemPauseTicks);
      return KLErr(0);
    case kModemRing:
      // An incoming ring leads to the answer command after a short pause. ActOnStage then goes
      // back to waiting for the connect result.
      stage_ = kStageAnswer;
      StartWait(kModemPauseTicks);
      return KLErr(0);
    case kModemNoCarrier:
    case kModemNoDialTone:
    case kModemNoAnswer:
      // The attempt ends in a failure stage that stays until the link is closed.
      stage_ = code == kModemNoCarrier ? kStageNoCarrier : code == kModemNoDialTone ? kStageNoDialTone : kStageNoAnswer;
      subState_ = kIOIdle;
      return KLErr(0);
    case kModemBusy:
      stage_ = kStageBusy;
      StartWait(kModemPauseTicks);
      return KLErr(0);
    case kModemError:
      subState_ = kIOIdle;
      return KLErr(kSrvErrModemError);
    default:
      break;
  }
  // A carrier report is only noted. The connect result comes in a later line, and ConnectReached
  // passes both indexes to the data link.
  if (CarrierSpeedIndex(code) >= 0) {
    carrierIndex_ = CarrierSpeedIndex(code);
    StartResponseWait();
    return KLErr(0);
  }
  if (ConnectSpeedIndex(code) >= 0) return ConnectReached(code);
  StartResponseWait();
  return KLErr(0);
}

KLErr CScriptConnector::ConnectReached(int32_t code) {
  connectIndex_ = ConnectSpeedIndex(code);
  // Set before the optional delay at the end, which puts kIOWait in its place.
  subState_ = kIOIdle;
  if (dataLink_) dataLink_->SetLineSpeed(carrierIndex_, connectIndex_, settings_.cdspeed, debugLevel_);
  if (settings_.autospeed) {
    if (mdmDebug_) KLConsolePrintf("QVP: AutoSpeed to %s\n", ModemBaudList(connectIndex_));
    KL_TRY(device_->SetSpeed(static_cast<uint32_t>(connectIndex_)));
  }
  // Issued only once the modem has reported a connection; Close sends the matching Control(3)
  // under the same setting.
  if (settings_.cd) KL_TRY(device_->Control(2));
  stage_ = HasScript() ? kStageScript : kStageExchange;
  if (settings_.conndelay) StartWait(static_cast<uint16_t>(settings_.conndelay));
  return KLErr(0);
}

// Advances each pattern by one byte and tells whether one is complete. Positions are kept between
// calls, so a match may be spread over many reads. Without patterns the result is false, and the
// WAITFOR ends in its timeout.
bool CScriptConnector::MatchByte(uint8_t byte) {
  if (caseInsensitive_) byte = Upper(byte);
  for (int i = 0; i < kScriptPatterns; ++i) {
    QVPWaitPattern& p = patterns_[i];
    size_t length = p.text[0];
    if (length == 0) continue;
    if (byte != p.text[1 + p.position]) {
      if (p.position == 0) continue;
      // On a mismatch the byte is tried again as the start of the pattern. For "OK" and input
      // "OOK" the second O resets the position and counts as a new first byte, and K then
      // completes the match.
      p.position = 0;
      if (byte != p.text[1]) continue;
    }
    if (p.position + 1 == length) {
      if (mdmDebug_) KLConsolePrintf("\t$ Match on %s\n", std::string(reinterpret_cast<char*>(p.text + 1), length).c_str());
      return true;
    }
    ++p.position;
  }
  return false;
}

KLErr CScriptConnector::RunScriptLine() {
  int32_t code = 0;
  char word[kScriptWordMax + 1];
  // Reads one command and starts it. SEND, WAITFOR and DELAY leave a sub-state that later idle
  // calls work off; DISPLAY and unknown commands finish here.
  CScriptReader::LineKind kind = reader_.ReadCommand(&code, word);
  if (kind == CScriptReader::LineKind::kEnd) {
    // The end of the script leads to the parameter exchange.
    stage_ = kStageExchange;
    return KLErr(0);
  }
  if (kind == CScriptReader::LineKind::kEmpty) {  // the reader has passed the line already
    stage_ = kStageScriptStep;
    return KLErr(0);
  }
  {
    std::string_view arguments = reader_.Arguments();
    if (code == kScriptSend) {
      // The progress text would show what is sent, usually a password.
      SetBufferText("", 0);
      // The mask is set after SetBufferText, which clears it. The same order is needed below, when
      // the real text is loaded.
      sendMasked_ = true;
    } else {
      SetBufferText(arguments.data(), arguments.size());
    }
    char token[kScriptTokenMax + 1];
    switch (code) {
      case kScriptSend: {
        // A SEND without an argument sends an empty text.
        if (!reader_.NextArgument(token)) token[0] = 0;
        char expanded[kModemBufferMax + 1];
        KLUnescapeString(expanded, token, static_cast<int>(kModemBufferMax));
        SetBufferText(expanded, std::strlen(expanded));
        sendMasked_ = true;
        if (mdmDebug_) KLConsolePrintf("\t$ Send: %s\n", "********");
        subState_ = kIOSend;
        break;
      }
      case kScriptWaitFor: {
        caseInsensitive_ = 1;
        waitTimeout_ = kScriptWaitTicks;
        for (auto& p : patterns_) p = QVPWaitPattern{};
        int used = 0;
        while (reader_.NextArgument(token)) {
          // A word starting with a dash is always read as an option, so it cannot be a pattern;
          // unknown options are ignored. "-t600" sets a limit of 600 ticks.
          if (token[0] == '-') {
            if (token[1] == 'c' || token[1] == 'C')
              caseInsensitive_ = 0;
            else if (token[1] == 't' || token[1] == 'T')
              waitTimeout_ = static_cast<uint32_t>(std::atol(token + 2));
            continue;
          }
          if (mdmDebug_) KLConsolePrintf("\t$ wait for: %s\n", token);
          if (used >= kScriptPatterns) continue;  // patterns after the fifth are dropped
          QVPWaitPattern& p = patterns_[used++];
          size_t n = std::strlen(token);
          if (n > kScriptPatternMax) n = kScriptPatternMax;
          // Patterns are upper-cased here because MatchByte upper-cases the incoming byte while
          // the comparison ignores case.
          for (size_t i = 0; i < n; ++i)
            p.text[1 + i] = caseInsensitive_ ? Upper(static_cast<unsigned char>(token[i])) : token[i];
          p.text[0] = static_cast<unsigned char>(n);
          p.position = 0;
        }
        subState_ = kIOStartResponse;
        timer_.Start(waitTimeout_);
        break;
      }
      case kScriptDelay:
        if (!reader_.NextArgument(token)) token[0] = 0;
        // A missing or non-numeric argument counts as a delay of 0 ticks.
        StartWait(static_cast<uint32_t>(std::atol(token)));
        break;
      case kScriptDisplay: {
        // Text is shown when modem tracing is on or after a -d option, which affects only the
        // words that follow it. -s is accepted and has no effect.
        bool show = mdmDebug_ != 0;
        while (reader_.NextArgument(token)) {
          if (token[0] == '-' && (token[1] == 'd' || token[1] == 'D') && token[2] == 0) {
            show = true;
            continue;
          }
          if (token[0] == '-' && (token[1] == 's' || token[1] == 'S') && token[2] == 0) continue;
          if (show) KLConsolePrintf("\t$ %s\n", token);
        }
        break;
      }
      default:
        // An unknown command is reported on the console even without tracing, and the script
        // carries on with the next line.
        KLConsolePrintf("QVP: Script: Unknown command: %s\n", word);
        break;
    }
  }
  // Moves the reader past arguments that the command did not use, so the next call starts on a new
  // line.
  reader_.EndLine();
  if (stage_ == kStageScript) stage_ = kStageScriptStep;
  return KLErr(0);
}
