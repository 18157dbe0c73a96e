/*
 * Reads records from the instrument through ITAV and prints them in the console's fixed layout.
 * Fetch wraps each read between LogStart and, only on failure, LogResult. On success the progress
 * line is overwritten by the display's first line, which begins with "\r". ShowInstrumentInfo
 * calls the displays in a fixed order and ignores their results, so one failed read does not stop
 * the others.
 */
#include "updater/status_display.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "updater/console_io.h"

namespace tav::updater {
namespace {

constexpr char kSeparator[] = "\r\n----------------------------\r\n";
constexpr char kNotConnected[] = "ERROR: TAV not Connected!\r\n";

// Text of a fixed-size record field that need not end with a NUL.
template <size_t N> std::string Field(const char (&text)[N]) { return std::string(text, strnlen(text, N)); }

// Runs one read with its progress line; prints the error line on failure.
template <class Read> int Fetch(const char* label, Read read) {
  LogStart(label);
  const int r = read();
  // On success the progress line stays on screen until the caller's "\r"-led output overwrites it.
  if (r != 0) LogResult(label, r);
  return r;
}

// For example, Bit(0x2000, 13) is 1.
unsigned Bit(uint32_t word, int bit) { return (word >> bit) & 1u; }

} // namespace

int ShowBasicPar(ITAV& tav) {
  BasicPar p{};
  if (int r = Fetch("GetBasicPar", [&] { return tav.GetBasicPar(&p); })) return r;
  // The low byte of tavtype is added to '0', so a value of 2 prints TAV2.
  std::printf("\rid%u: ActiveInfo: TAV%c Comment: %s  Averaging = %u\r\n", 1u, char('0' + (p.tavtype & 0xFF)),
              Field(p.cfgname).c_str(), unsigned(p.bpfiltersz));
  std::printf("\r\n");
  return 0;
}

int ShowOperPar(ITAV& tav) {
  OperPar p{};
  if (int r = Fetch("GetOperPar", [&] { return tav.GetOperPar(&p); })) return r;
  // txerrthres is printed as a percentage, so 0.05 shows as 5.0.
  std::printf("\rid%d: ICal   = %.2e  IThreshold%% = %6.1f     MeanSize = %3u  MedianSize = %2u \r\n", 1,
              double(p.txical), p.txerrthres * 100.0, unsigned(p.bpmeansz), unsigned(p.bpmediansz));
  std::printf("     SmFact = %3u             SmRes = %3u       OutFormat = %3d    OutRush = %3u\r\n",
              unsigned(p.smoothfact), unsigned(p.smoothres), int(p.outform), unsigned(p.rushmode) * 100u);
  std::printf("     OpMode = %3u        RxChanGain = %3u     RefChanGain = %3u       Res1 = %u\r\n",
              unsigned(p.opermode), unsigned(p.gainrx), unsigned(p.gainref), unsigned(p.spare[0]));
  std::printf("\r\n");
  return 0;
}

int ShowTACPar(ITAV& tav) {
  TACPar p{};
  std::printf("\r\n");
  if (int r = Fetch("GetTAC", [&] { return tav.GetTAC(&p); })) return r;
  // modelType is cut to 16 bits and shown as an unsigned value.
  std::printf("\rid%d: TACinfo: Tavtype = %d  Auto/En = %u Limits = [%d,%d]Hz   Seperadius=%.1fm Height = %.1fm\r\n",
              1, int(uint16_t(p.modelType)), unsigned(p.autoEnable), int(p.lowerLimit), int(p.upperLimit),
              double(p.separation), double(p.height));
  std::printf("\r\n");
  return 0;
}

int ShowHWPar(ITAV& tav) {
  HWPar p{};
  if (int r = Fetch("GetHWPar", [&] { return tav.GetHWPar(&p); })) return r;
  std::printf("\rid%d: System Parameters:  nfs   = %8u     fs    = %8u    Gfact = %9.3e\r\n", 1, unsigned(p.nfs),
              unsigned(p.fs), double(p.geometry));
  std::printf("                         V     = %8.1fV    Imax  = %8.1fA   fPwLn = %9.3e\r\n", double(p.Volt),
              double(p.Imax), double(p.powerln));
  // LH is multiplied by a million to print in microhenries, so 0.00025 shows as 250uH.
  std::printf("         L  = %7.0fuH  Rcoil = %9.3f    Rbatt = %9.3f   RFET  = %9.3f\r\n", p.LH * 1000000.0,
              double(p.Rcoil), double(p.Rbatt), double(p.Rfet));
  std::printf("\r\n");
  return 0;
}

int ShowStatus(ITAV& tav) {
  uint32_t word = 0;
  StatusRecord s{};
  uint16_t id = 0;
  if (int r = Fetch("GetTAVStatus", [&] { return tav.GetTAVStatus(&word, &s, &id); })) return r;
  std::printf("\rid%d: SYSSTAT...     \tmdTime = %u\r\n", 1, unsigned(s.mdTime));
  std::printf("     logSeqNum    = %u\tgpsDate    = %u\tgpsStat    = %u\tgpsFixQ    = %u\r\n", unsigned(s.logSeqNum),
              unsigned(s.gpsDate), unsigned(s.gpsStat), unsigned(s.gpsFixQ));
  std::printf("     gpsSatN      = %u\ttxtMode    = %u\tlogError   = %u\tlogSurname = %s\r\n", unsigned(s.gpsSatN),
              unsigned(s.txtMode), unsigned(s.logError), Field(s.logSurname).c_str());
  std::printf("\rid%d: TAVSTAT...     \r\n", 1);
  struct Item {
    const char* label;
    int bit;
  };
  // Each entry pairs a label with its bit in the status word. The first four rows cover bits 0 to
  // 15 in order; the last two list bits 23 down to 16 in the order shown.
  static const Item lines[6][4] = {
      {{"     emActive     = ", 0}, {"gpsActive  = ", 1}, {"dwnlActive = ", 2}, {"logActive  = ", 3}},
      {{"     logUnPaused  = ", 4}, {"logOpen    = ", 5}, {"ppsExt     = ", 6}, {"sampleExt  = ", 7}},
      {{"     calEngaged   = ", 8}, {"batPresent = ", 9}, {"chrgPresent= ", 10}, {"externPower= ", 11}},
      {{"     stickPresent = ", 12}, {"remTxCoilSw    = ", 13}, {"future1    = ", 14}, {"portCmdRt  = ", 15}},
      {{"     portCmdD     = ", 23}, {"portCmdB   = ", 22}, {"portRtD    = ", 21}, {"portRtB    = ", 20}},
      {{"     portRtC      = ", 19}, {"portRtA    = ", 18}, {"portCmdC   = ", 17}, {"portCmdA   = ", 16}},
  };
  for (const auto& line : lines) {
    // A tab separates the items on a row, with none before the first.
    for (int i = 0; i < 4; ++i) std::printf("%s%s%u", i ? "\t" : "", line[i].label, Bit(word, line[i].bit));
    std::printf("\r\n");
  }
  std::printf("\n");
  return 0;
}

int ShowFreqs(ITAV* tav, int which) {
  if (!tav) {
    std::fputs(kNotConnected, stdout);
    return 1;
  }
  static const char* const names[] = {"TxRx", "Tx", "Rx"};
  FreqTable t{};
  std::printf("%u: GetFreqs... ", 1u);
  // LogStart's "\r" writes over the "1: GetFreqs... " just printed. On success, LogResult's
  // fifteen blanks clear what is left of both.
  LogStart("GetFreqs");
  const int r = tav->GetFreqs(which, &t);
  // Unlike Fetch, this calls LogResult on success as well, which blanks the progress line before
  // the table is printed.
  LogResult("GetFreqs", r);
  if (r == 0) {
    if (t.count == 0) {
      std::printf("\r  NO FREQS      ");
    } else if (t.count > TAV_MAX_FREQS) {
      std::printf("\r  BAD cnt=%u    ", unsigned(t.count));
    } else {
      // A value of which outside 0 to 2 prints an empty name.
      std::printf("\rid%u:\t%s-Freq:\t[", 1u, which >= 0 && which <= 2 ? names[which] : "");
      // Each entry is a harmonic number, and its frequency is that number times freqbase: harmonic
      // 3 with a base of 5 prints 15. The second list then prints the harmonic numbers themselves.
      for (unsigned i = 0; i < t.count; ++i) std::printf("%u ", unsigned(t.freqs[i]) * t.freqbase);
      std::printf("]Hz\n\r\t%u-Harms:\t[", unsigned(t.count));
      for (unsigned i = 0; i < t.count; ++i) std::printf("%u ", unsigned(t.freqs[i]));
      std::printf("] x %uHz - %s mode", unsigned(t.freqbase), t.swmode == 0 ? "Combined" : "Stepped");
    }
  }
  std::printf("\r\n");
  return r;
}

int ShowBaud(ITAV* tav, uint8_t port) {
  if (!tav) {
    std::fputs(kNotConnected, stdout);
    return 1;
  }
  static const char* const modes[] = {"None_cmd", "console_cmd", "genTxt_rt", "genBin_rt", "mneaGPS_rt", "mag_rt"};
  uint32_t baud = 0;
  uint16_t mode = 0;
  LogStart("GetBaud");
  const int r = tav->GetBaud(port, &baud, &mode);
  // LogResult returns the code it prints, so the read's error code is returned.
  if (r != 0) return LogResult("GetBaud", r);
  std::printf("\rBaud for port %u : %6u bps as %u(%s)mode\r\n", unsigned(port), unsigned(baud), unsigned(mode),
              modes[mode % 6]);
  return 0;
}

void ShowInstrumentInfo(ITAV* tav) {
  if (!tav) {
    std::fputs(kNotConnected, stdout);
    return;
  }
  std::fputs(kSeparator, stdout);
  std::fputs(kSeparator, stdout);
  ShowBasicPar(*tav);
  AncillaryPar anc{};
  // The identity record is printed only when it was read; every other display prints its own error
  // line.
  if (Fetch("GetAncillaryPar", [&] { return tav->GetAncillaryPar(&anc); }) == 0) {
    std::printf("\rid%d: Hardware:%s Project:%s  Serial:%s\r\n", 1, Field(anc.hw).c_str(), Field(anc.project).c_str(),
                Field(anc.serialNo).c_str());
    std::printf("     Date: %s  DevName:%s  Adc:%s\r\n", Field(anc.date).c_str(), Field(anc.devname).c_str(),
                Field(anc.adc).c_str());
    std::printf("\r\n");
  }
  ShowHWPar(*tav);
  ShowOperPar(*tav);
  std::fputs(kSeparator, stdout);
  ShowFreqs(tav, TAV_FREQ_TX);
  ShowFreqs(tav, TAV_FREQ_RX);
  std::fputs(kSeparator, stdout);
  ShowTACPar(*tav);
  std::fputs(kSeparator, stdout);
  // Each of ports 1 to 4 is read on its own, so a failure on one port does not skip the rest.
  for (uint8_t port = 1; port <= 4; ++port) ShowBaud(tav, port);
  std::fputs(kSeparator, stdout);
  ShowStatus(*tav);
}

} // namespace tav::updater
