// The updater program end to end: the real TAVcFW32 with the real library,
// connected to the emulated instrument on a pseudo-terminal and driven
// through its standard input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pty.h"
#include "tavsim.h"
#include "temp_dir.h"
#include "updater/updater.h"
#include "updater_process.h"

namespace fs = std::filesystem;
using tav::test::Pty;
using tav::test::TempDir;
using tav::test::UpdaterProcess;

namespace {

const std::string kProgram = std::string(TAV_BIN_DIR) + "/TAVcFW32";
constexpr uint32_t kLong = 30000; // generous: a loaded machine may be slow
constexpr uint8_t kPowerOff = 0x44;

// The menu: the three lines of old, then the other keys in the same style
// and the key mode.
#define OTHER_KEYS                                                                                                     \
  "Press x to exit, leaving TAV powered on... \r\nPress C to calibrate... \r\n"                                          \
  "Press I to show parameters and status... \r\nPress R to reflash the board through its boot loader... \r\n"          \
  "Press h to show this menu... \r\n"
const char kKeysAct[] = "Key mode 7: the keys above act (1-6 hold them)\r\n\r\n";
const char kMenu[] = "\nPress X to exit... \r\nPress F to update firmware... \r\n" OTHER_KEYS
                     "Key mode 7: the keys above act (1-6 hold them)\r\n\r\n";
const char kMenuWithL[] = "\nPress X to exit... \r\nPress F to update firmware... \r\nPress L to upload Configuration "
                          "files... \r\n" OTHER_KEYS "Key mode 7: the keys above act (1-6 hold them)\r\n\r\n";

template <size_t N> void SetText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::memcpy(field, text, std::min(N, std::strlen(text)));
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class Updater : public ::testing::Test {
protected:
  void SetUp() override { lock_ = dir_.File("instance.lock"); }

  // Starts the emulator (with its state edited by edit, if given).
  void StartInstrument(const std::function<void(tavsim::State&)>& edit = nullptr, bool boot = false) {
    tavsim::Instrument::Options options;
    options.bootMode = boot;
    sim_ = std::make_unique<tavsim::Instrument>(options);
    if (edit) sim_->Modify(edit);
    ASSERT_TRUE(sim_->Start());
  }

  std::unique_ptr<UpdaterProcess> Run(std::vector<std::string> args) {
    auto p = std::make_unique<UpdaterProcess>(kProgram, args, lock_);
    EXPECT_TRUE(p->Started());
    return p;
  }

  // Runs the updater on the emulator's port and waits for the first menu.
  std::unique_ptr<UpdaterProcess> RunConnected(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--com", sim_->PortPath(), "--dir", dir_.Path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = Run(args);
    EXPECT_TRUE(p->WaitFor("homedir:", kLong)) << p->Output();
    EXPECT_TRUE(p->WaitFor(kKeysAct, kLong)) << p->Output(); // the menu's end
    return p;
  }

  bool PowerOffSent() {
    for (const auto& c : sim_->Commands())
      if (c.size() > 3 && c[3] == kPowerOff) return true;
    return false;
  }

  TempDir dir_;
  std::string lock_;
  std::unique_ptr<tavsim::Instrument> sim_;
};

TEST_F(Updater, StartsFindsTheSensorAndEndsWithoutPowerOffOnLowerX) {
  StartInstrument();
  auto p = RunConnected();
  p->Send("x");
  EXPECT_EQ(p->Wait(kLong), 0);
  const std::string out = p->Output();
  const std::string expected[] = {
      "Updater  Ver:32.03\n",
      "\r>:Searching for available TAV..\r\n",
      "Found ID: 1 \n",
      "Current (old) firware version for Sensor ID1 : VOVIZ.230101\n",
      "homedir:" + dir_.Path().string() + "/\n" + kMenu,
  };
  size_t at = 0;
  for (const std::string& line : expected) {
    size_t found = out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing, in order: " << line << "\n--- output:\n" << out;
    if (found != std::string::npos) at = found + line.size();
  }
  EXPECT_EQ(p->Errors(), "");
  EXPECT_FALSE(PowerOffSent());
}

TEST_F(Updater, UpperXPowersTheInstrumentOff) {
  StartInstrument();
  auto p = RunConnected();
  p->Send("X");
  EXPECT_EQ(p->Wait(kLong), 0);
  EXPECT_TRUE(PowerOffSent());
  EXPECT_TRUE(sim_->GetState().poweredOff);
  EXPECT_NE(p->Output().find("\rPowerOff...\r        "), std::string::npos) << p->Output();
}

TEST_F(Updater, MenuShowsTheConfigurationLineOnlyForFactoryReceiveTables) {
  struct Case {
    std::vector<uint16_t> rx;
    bool lLine;
  } cases[] = {
      {{33}, true},
      {{34}, false},
      {{}, true},
      {{33, 99}, false},
      {std::vector<uint16_t>(11, 33), true},
  };
  for (const Case& c : cases) {
    StartInstrument([&](tavsim::State& s) { s.active.rx = c.rx; });
    auto p = RunConnected();
    p->Send("x");
    EXPECT_EQ(p->Wait(kLong), 0);
    const std::string out = p->Output();
    EXPECT_NE(out.find(c.lLine ? kMenuWithL : kMenu), std::string::npos) << c.rx.size() << "\n" << out;
    EXPECT_EQ(out.find("Press L") != std::string::npos, c.lLine) << c.rx.size();
    sim_.reset();
  }
}

TEST_F(Updater, InformationKeyShowsParametersAndStatus) {
  StartInstrument([](tavsim::State& s) {
    s.active.basic.bpfiltersz = 16;
    s.active.basic.tavtype = 2;
    SetText(s.active.basic.cfgname, "FIELD-A");
    OperPar& o = s.active.oper;
    o = OperPar{};
    o.txical = 1.5e-3f;
    o.txerrthres = 0.05f;
    o.bpmeansz = 8;
    o.bpmediansz = 5;
    o.smoothfact = 3;
    o.smoothres = 4;
    o.outform = 2;
    o.rushmode = 1;
    o.opermode = 1;
    o.gainrx = 2;
    o.gainref = 3;
    o.spare[0] = 7;
    HWPar& h = s.active.hw;
    h = HWPar{};
    h.nfs = 256;
    h.fs = 48000;
    h.LH = 0.00042f;
    h.Rcoil = 0.5f;
    h.Rfet = 0.01f;
    h.Rbatt = 0.2f;
    h.Volt = 12.5f;
    h.Imax = 3.2f;
    h.geometry = 1.25f;
    h.powerln = 50.0f;
    s.tac.modelType = -1; // shown as its 16 bits, unsigned
    s.tac.autoEnable = 1;
    s.tac.lowerLimit = 1000;
    s.tac.upperLimit = 96000;
    s.tac.height = 0.5f;
    s.tac.separation = 2.05f;
    s.active.freqbase = 30;
    s.active.tx = {33, 99};
    s.active.txSwmode = 0;
    s.active.rx = {33, 99, 299};
    s.active.rxSwmode = 1;
    SetText(s.anc.hw, "VOVIZ3");
    SetText(s.anc.project, "TAV2_GEN");
    SetText(s.anc.serialNo, "K2-000-042");
    SetText(s.anc.date, "2024-05-06");
    SetText(s.anc.devname, "K042");
    SetText(s.anc.adc, "AK5385B");
    s.bauds = {{1, {115200, 1}}, {2, {9600, 4}}, {3, {57600, 7}}, {4, {921600, 0}}};
    s.statusWord = 1u << 23;
    s.status.mdTime = 123456;
    s.status.logSeqNum = 7;
    s.status.gpsDate = 20250;
    s.status.gpsStat = 3;
    s.status.gpsFixQ = 1;
    s.status.gpsSatN = 9;
    s.status.txtMode = 2;
    s.status.logError = 0;
    std::memcpy(s.status.logSurname, "SURV", 5);
  });
  auto p = RunConnected();
  const size_t before = p->Output().size();
  p->Send("I");
  ASSERT_TRUE(p->WaitFor("portCmdA   = 0\r\n\n", kLong)) << p->Output();
  ASSERT_TRUE(p->WaitFor(std::string("portCmdA   = 0\r\n\n") + kMenu, kLong)) << p->Output();
  p->Send("x");
  EXPECT_EQ(p->Wait(kLong), 0);

  const std::string sep = "\r\n----------------------------\r\n";
  const std::string freqsOk = "1: GetFreqs... \rGetFreqs...\r" + std::string(8 + 7, ' ') + "\r";
  const std::string expected =
      sep + sep +
      "\rGetBasicPar...\rid1: ActiveInfo: TAV2 Comment: FIELD-A  Averaging = 16\r\n\r\n"
      "\rGetAncillaryPar...\rid1: Hardware:VOVIZ3 Project:TAV2_GEN  Serial:K2-000-042\r\n"
      "     Date: 2024-05-06  DevName:K042  Adc:AK5385B\r\n\r\n"
      "\rGetHWPar...\rid1: System Parameters:  nfs   =      256     fs    =    48000    Gfact = 1.250e+00\r\n"
      "                         V     =     12.5V    Imax  =      3.2A   fPwLn = 5.000e+01\r\n"
      "         L  =     420uH  Rcoil =     0.500    Rbatt =     0.200   RFET  =     0.010\r\n\r\n"
      "\rGetOperPar...\rid1: ICal   = 1.50e-03  IThreshold% =    5.0     MeanSize =   8  MedianSize =  5 \r\n"
      "     SmFact =   3             SmRes =   4       OutFormat =   2    OutRush = 100\r\n"
      "     OpMode =   1        RxChanGain =   2     RefChanGain =   3       Res1 = 7\r\n\r\n" +
      sep + freqsOk + "\rid1:\tTx-Freq:\t[990 2970 ]Hz\n\r\t2-Harms:\t[33 99 ] x 30Hz - Combined mode\r\n" +
      freqsOk + "\rid1:\tRx-Freq:\t[990 2970 8970 ]Hz\n\r\t3-Harms:\t[33 99 299 ] x 30Hz - Stepped mode\r\n" + sep +
      "\r\n\rGetTAC...\rid1: TACinfo: Tavtype = 65535  Auto/En = 1 Limits = [1000,96000]Hz   Seperadius=2.0m "
      "Height = 0.5m\r\n\r\n" +
      sep +
      "\rGetBaud...\rBaud for port 1 : 115200 bps as 1(console_cmd)mode\r\n"
      "\rGetBaud...\rBaud for port 2 :   9600 bps as 4(mneaGPS_rt)mode\r\n"
      "\rGetBaud...\rBaud for port 3 :  57600 bps as 7(console_cmd)mode\r\n"
      "\rGetBaud...\rBaud for port 4 : 921600 bps as 0(None_cmd)mode\r\n" +
      sep +
      "\rGetTAVStatus...\rid1: SYSSTAT...     \tmdTime = 123456\r\n"
      "     logSeqNum    = 7\tgpsDate    = 20250\tgpsStat    = 3\tgpsFixQ    = 1\r\n"
      "     gpsSatN      = 9\ttxtMode    = 2\tlogError   = 0\tlogSurname = SURV\r\n"
      "\rid1: TAVSTAT...     \r\n"
      "     emActive     = 0\tgpsActive  = 0\tdwnlActive = 0\tlogActive  = 0\r\n"
      "     logUnPaused  = 0\tlogOpen    = 0\tppsExt     = 0\tsampleExt  = 0\r\n"
      "     calEngaged   = 0\tbatPresent = 0\tchrgPresent= 0\texternPower= 0\r\n"
      "     stickPresent = 0\tremTxCoilSw    = 0\tfuture1    = 0\tportCmdRt  = 0\r\n"
      "     portCmdD     = 1\tportCmdB   = 0\tportRtD    = 0\tportRtB    = 0\r\n"
      "     portRtC      = 0\tportRtA    = 0\tportCmdC   = 0\tportCmdA   = 0\r\n"
      "\n" +
      kMenu;
  const std::string out = p->Output();
  EXPECT_EQ(out.substr(before, expected.size()), expected);
}

TEST_F(Updater, FailingReadsShowTheirErrorLinesAndTheRunGoesOn) {
  StartInstrument();
  // GetTAC gets no answer, GetBaud a refusal.
  sim_->SetReplyFilter([](const std::vector<uint8_t>& command, std::vector<uint8_t>&) { return command[3] != 0x33; });
  sim_->ForceStatus(0x0C, tavsim::kStatusBadArgument); // GetBaud
  auto p = RunConnected();
  p->Send("I");
  ASSERT_TRUE(p->WaitFor("portCmdA   = ", kLong)) << p->Output();
  p->Send("x");
  EXPECT_EQ(p->Wait(kLong), 0);
  const std::string out = p->Output();
  EXPECT_NE(out.find("\r\n\rGetTAC..."), std::string::npos) << out;
  EXPECT_NE(out.find(" ERR#-1: GetTAC     \n"), std::string::npos) << out;
  EXPECT_EQ(out.find("TACinfo"), std::string::npos) << out;
  EXPECT_EQ(Count(out, ": GetBaud     \n"), 4u) << out;
  EXPECT_EQ(out.find("Baud for port"), std::string::npos) << out;
}

TEST_F(Updater, ProgressLineIsShownWhileTheInstrumentWorks) {
  StartInstrument();
  // GetTAC is answered only once the updater shows that it waits for it.
  std::atomic<UpdaterProcess*> watcher{nullptr};
  sim_->SetReplyFilter([&watcher](const std::vector<uint8_t>& command, std::vector<uint8_t>&) {
    if (UpdaterProcess* p = watcher.load(); p && command[3] == 0x33) p->WaitFor("\r\n\rGetTAC...", kLong);
    return true;
  });
  auto p = RunConnected();
  watcher = p.get();
  p->Send("I");
  ASSERT_TRUE(p->WaitFor("portCmdA   = ", kLong)) << p->Output();
  p->Send("x");
  EXPECT_EQ(p->Wait(kLong), 0);
  sim_->SetReplyFilter(nullptr);
  const std::string out = p->Output();
  EXPECT_NE(out.find("\r\n\rGetTAC...\rid1: TACinfo"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERR#"), std::string::npos) << out;
}

// The echo and line-editing bits of a terminal.
tcflag_t LineBits(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t.c_lflag & (ICANON | ECHO);
}

bool WaitForLineBits(int fd, tcflag_t bits) {
  for (int i = 0; i < int(kLong / 20); ++i) {
    if (LineBits(fd) == bits) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(Updater, KeyboardTerminalIsGivenBackOnSignalsAndWhileStopped) {
  constexpr tcflag_t kCooked = ICANON | ECHO;
  struct Case {
    int sig;
    int exitCode; // 0: job control, the run goes on and ends with "x"
  } cases[] = {
      {SIGINT, 128 + SIGINT}, {SIGQUIT, 128 + SIGQUIT}, {SIGTERM, 128 + SIGTERM},
      {SIGHUP, 128 + SIGHUP}, {SIGTSTP, 0},
  };
  StartInstrument();
  for (const Case& c : cases) {
    Pty keyboard;
    ASSERT_TRUE(keyboard.Ok());
    const int tty = open(keyboard.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(tty, 0);
    termios t{};
    tcgetattr(tty, &t);
    t.c_lflag |= ICANON | ECHO | ISIG;
    tcsetattr(tty, TCSANOW, &t);

    UpdaterProcess p(kProgram, {"--com", sim_->PortPath(), "--dir", dir_.Path().string()}, lock_, tty);
    ASSERT_TRUE(p.WaitFor(kKeysAct, kLong)) << p.Output();
    EXPECT_EQ(LineBits(tty), 0u) << c.sig; // keys without echo and Enter
    p.Signal(c.sig);
    if (c.exitCode != 0) {
      EXPECT_EQ(p.Wait(kLong), c.exitCode);
    } else {
      EXPECT_TRUE(WaitForLineBits(tty, kCooked)) << "stopped";
      p.Signal(SIGCONT);
      EXPECT_TRUE(WaitForLineBits(tty, 0)) << "continued";
      keyboard.Write("x", 1);
      EXPECT_EQ(p.Wait(kLong), 0);
    }
    EXPECT_EQ(LineBits(tty), kCooked) << c.sig;
    close(tty);
  }
}

// A digit holds the action keys and the menu says so; 7 or Esc lets them act
// again, so the run is never stuck with only h, X and x.
TEST_F(Updater, DigitKeysHoldTheActionKeysUntilSevenOrEscape) {
  const std::string held = "Key mode 2: the action keys are held; press 7 or Esc to let them act\r\n\r\n";
  struct Case {
    const char* name;
    std::string release;
  } cases[] = {{"seven", "7"}, {"escape", "\x1b"}};
  StartInstrument();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = RunConnected();
    p->Send("2FI");
    ASSERT_TRUE(p->WaitFor("\rKey I held (key mode 2): press 7 or Esc to let the action keys act\r\n", kLong))
        << p->Output();
    p->Send("h");
    ASSERT_TRUE(p->WaitBehind("\rKey I held", held, kLong)) << p->Output(); // the menu of "h"
    EXPECT_EQ(Count(p->Output(), held), 2u) << p->Output();            // "2", then "h"
    EXPECT_EQ(p->Output().find("ActiveInfo"), std::string::npos);
    EXPECT_EQ(p->Output().find("Updating FW"), std::string::npos);
    p->Send(c.release);
    const std::string out = p->Output();
    ASSERT_TRUE(p->WaitBehind(out.substr(out.size() - 200), kMenu, kLong)) << p->Output();
    p->Send("I");
    ASSERT_TRUE(p->WaitFor("portCmdA   = ", kLong)) << p->Output();
    p->Send("x");
    EXPECT_EQ(p->Wait(kLong), 0);
    EXPECT_EQ(Count(p->Output(), "Press X to exit"), 5u); // start, "2", "h", release, after "I"
  }
}

TEST_F(Updater, PortPromptTakesAPathAndKeysFollowInTheSameInput) {
  StartInstrument();
  auto p = Run({"-c", "-d", dir_.Path().string()}); // -c gets "null": the prompt follows
  // Answer and keys in one write: nothing typed ahead may be lost.
  p->Send("  " + sim_->PortPath() + " \nIx");
  EXPECT_EQ(p->Wait(kLong), 0);
  const std::string out = p->Output();
  EXPECT_NE(out.find(" \rEnter a COM-number to connect to:  "), std::string::npos) << out;
  EXPECT_NE(out.find("Found ID: 1"), std::string::npos) << out;
  EXPECT_NE(out.find("ActiveInfo"), std::string::npos) << out;
}

TEST_F(Updater, UnknownFirmwareAsksForTheTypeAndCanBeCancelled) {
  const std::string prompt = "Specify type of instrument to upgrade, Enter [K-TAV2, H-TAV2H, Q-PLOVQ]: ";
  struct Case {
    std::vector<std::string> args;
    std::string answer; // empty: no prompt expected
    int exitCode;
  } cases[] = {
      {{}, "z\n", 1},
      {{}, "  k rest of line\n", 0},
      {{"--typefw", "3"}, "Q\n", 0},
      {{"-t", "9"}, "h\n", 0},
      {{"--typefw", "4"}, "", 0},
      {{"-t", "0"}, "", 0},
  };
  for (const Case& c : cases) {
    StartInstrument();
    sim_->ForceStatus(0x0B, tavsim::kStatusBadArgument); // GetFWVersion fails: kind unknown
    auto p = RunConnected(c.args);
    p->Send("I");
    if (!c.answer.empty()) {
      ASSERT_TRUE(p->WaitFor(prompt, kLong)) << p->Output();
      p->Send(c.answer);
    }
    if (c.exitCode == 0) {
      EXPECT_TRUE(p->WaitFor("portCmdA   = ", kLong)) << p->Output();
      p->Send("x");
    }
    EXPECT_EQ(p->Wait(kLong), c.exitCode) << c.answer;
    const std::string out = p->Output();
    EXPECT_EQ(out.find("Current (old) firware version"), std::string::npos) << out;
    EXPECT_EQ(out.find(prompt) != std::string::npos, !c.answer.empty()) << out;
    EXPECT_EQ(out.find("Firmware canceled.. exiting\n") != std::string::npos, c.exitCode == 1) << out;
    EXPECT_EQ(out.find("ActiveInfo") != std::string::npos, c.exitCode == 0) << out;
    sim_.reset();
  }
}

TEST_F(Updater, ConfigurationKeyTakesTheFolderFromThePromptOrTheCommandLine) {
  const std::string prompt = "Enter factory settings folder-name supplied: (eg.K2-000-7087, KH-000-016L):\n";
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    bool asks;
  } cases[] = {
      {{}, "L K2-000-7087\n", true},
      {{"--setcfg", "KH16"}, "l", false},
  };
  for (const Case& c : cases) {
    StartInstrument([](tavsim::State& s) { s.active.rx = {33}; });
    auto p = RunConnected(c.args);
    p->Send(c.keys);
    ASSERT_TRUE(p->WaitBehind("\rLoadConfigs...", kMenuWithL, kLong)) << p->Output();
    p->Send("x");
    EXPECT_EQ(p->Wait(kLong), tav::updater::kExitUnfinished); // nothing to load there
    const std::string out = p->Output();
    EXPECT_EQ(out.find(prompt) != std::string::npos, c.asks) << out;
    EXPECT_EQ(Count(out, "Press L"), 2u) << out;
    sim_.reset();
  }
}

// The calibration dialogue's progress line with these counts.
std::string Progress(const std::string& counts) { return "\r" + std::string(28, ' ') + counts; }

// Commands that reached the emulator: configuration set saves into set.
size_t SavesInto(tavsim::Instrument& sim, uint8_t set) {
  size_t n = 0;
  for (const auto& c : sim.Commands()) n += c.size() > 5 && c[3] == 0x0A && c[4] == 0x02 && c[5] == set;
  return n;
}

TEST_F(Updater, CalibrationKeyRunsTheFerriteDialogueAndSavesIntoTheCalibrationSet) {
  StartInstrument([](tavsim::State& s) { s.stand = true; });
  sim_->SetStreamRate(200);
  auto p = RunConnected();
  p->Send("C");
  ASSERT_TRUE(p->WaitFor("\rCalibration: F - with the ferrite target, A - in free air, other keys - back\r\n", kLong))
      << p->Output();
  p->Send("F");
  ASSERT_TRUE(p->WaitFor("\r Keys: S - target ON, s - target OFF, A - accept, c - cancel\r\n", kLong)) << p->Output();
  sim_->Modify([](tavsim::State& s) { s.ferrite = true; });
  p->Send("S");
  ASSERT_TRUE(p->WaitFor("\rCAL: \r\n Press 's' when target oFF", kLong)) << p->Output();
  ASSERT_TRUE(p->WaitFor(Progress("ON 50/50 OFF  0/50"), kLong)) << p->Output();
  sim_->Modify([](tavsim::State& s) { s.ferrite = false; });
  p->Send("s");
  ASSERT_TRUE(p->WaitFor("\rCAL: \r\n A-ACCEPT?  S-RepeatON?  s-RepeatOFF? c-Cancel?  \t\t\r\n", kLong)) << p->Output();
  p->Send("A");
  ASSERT_TRUE(p->WaitFor("\rSave the new quotient factors into the calibration set? [y/n]\r\n", kLong)) << p->Output();
  p->Send("y");
  ASSERT_TRUE(p->WaitBehind("\rCfgSave(Cal)...", kMenu, kLong)) << p->Output();
  p->Send("x");
  EXPECT_EQ(p->Wait(kLong), 0);

  const std::string out = p->Output();
  EXPECT_EQ(Count(out, "\rCAL: QFact["), 3u) << out;
  // One progress line, rewritten in place: never a line of its own.
  for (const char* counts : {"ON 50/50 OFF  0/50", "ON 50/50 OFF 50/50"})
    EXPECT_NE(out.find(Progress(counts)), std::string::npos) << counts << "\n" << out;
  EXPECT_EQ(out.find("OFF 50/50\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("WARNING: ON and OFF"), std::string::npos) << out;
  EXPECT_EQ(SavesInto(*sim_, SYS_CFG_CAL), 1u);
  const tavsim::State s = sim_->GetState();
  EXPECT_EQ(s.active.quotId, 12345);
  ASSERT_TRUE(s.sets[SYS_CFG_CAL].has_value());
  EXPECT_EQ(s.sets[SYS_CFG_CAL]->quotId, 12345);
  EXPECT_EQ(s.sets[SYS_CFG_CAL]->quot.size(), 3u);
  EXPECT_FALSE(s.emRunning);
}

TEST_F(Updater, CalibrationKeyGoesBackCancelsAndAsksBeforeSaving) {
  StartInstrument([](tavsim::State& s) { s.stand = true; });
  sim_->SetStreamRate(400);
  auto p = RunConnected();
  p->Send("Cz"); // no mode: back to the menu
  ASSERT_TRUE(p->WaitBehind("other keys - back\r\n", kMenu, kLong)) << p->Output();
  p->Send("CF");
  ASSERT_TRUE(p->WaitFor("\r Keys: S - target ON", kLong)) << p->Output();
  p->Send("c");
  ASSERT_TRUE(p->WaitFor("\rPut the previous offsets back? [y/n]\r\n", kLong)) << p->Output();
  p->Send("y");
  ASSERT_TRUE(p->WaitBehind("\r Keys: S - target ON", kMenu, kLong)) << p->Output();
  p->Send("CA");
  ASSERT_TRUE(p->WaitFor("\r Keys: S or s - acquire free air, A - accept, c - cancel\r\n", kLong)) << p->Output();
  p->Send("s");
  ASSERT_TRUE(p->WaitFor("\rCAL: \r\n  A-ACCEPT?     sS-Repeat?     c-Cancel?  \t\t\r\n", kLong)) << p->Output();
  p->Send("A");
  ASSERT_TRUE(p->WaitFor("[y/n]\r\n", kLong)) << p->Output();
  p->Send("n");
  ASSERT_TRUE(p->WaitBehind("[y/n]\r\n", kMenu, kLong)) << p->Output();
  p->Send("x");
  EXPECT_EQ(p->Wait(kLong), 0);

  const std::string out = p->Output();
  EXPECT_EQ(Count(out, "\rCAL: CALIB FA DONE!\r\n"), 1u) << out;
  EXPECT_EQ(Count(out, "\rCAL: OFFCOR["), 3u) << out;
  EXPECT_NE(out.find(Progress("free air 150/150")), std::string::npos) << out;
  EXPECT_EQ(out.find("ON  0/50", out.find("acquire free air")), std::string::npos) << out; // no ON/OFF counts
  EXPECT_NE(out.find("\rCalibration not started.\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\rCalibration cancelled: nothing was written into the calibration set.\r\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\rThe new offsets are in the active configuration only"), std::string::npos) << out;
  EXPECT_EQ(out.find("CfgSave"), std::string::npos) << out;
  EXPECT_EQ(SavesInto(*sim_, SYS_CFG_CAL), 0u);
  const tavsim::State s = sim_->GetState();
  EXPECT_EQ(s.active.offsId, 12345);
  EXPECT_EQ(s.active.quotId, 100);
  ASSERT_TRUE(s.sets[SYS_CFG_CAL].has_value());
  EXPECT_EQ(s.sets[SYS_CFG_CAL]->offsId, 100);
}

// ON and OFF taken without the target (both read the same on the stand):
// accept warns and asks again; "n" goes back to the keys, "y" goes on to the
// accept (which the library refuses here: equal readings give no factors).
TEST_F(Updater, CalibrationWarnsWhenOnAndOffCannotBeToldApart) {
  struct Case {
    const char* answer;
    bool accepted;
  } cases[] = {{"n", false}, {"y", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    StartInstrument([](tavsim::State& s) { s.stand = true; });
    sim_->SetStreamRate(200);
    auto p = RunConnected();
    p->Send("CF");
    ASSERT_TRUE(p->WaitFor("\r Keys: S - target ON", kLong)) << p->Output();
    p->Send("S");
    ASSERT_TRUE(p->WaitFor("\rCAL: \r\n Press 's' when target oFF", kLong)) << p->Output();
    p->Send("s");
    ASSERT_TRUE(p->WaitFor("A-ACCEPT?  S-RepeatON?", kLong)) << p->Output();
    p->Send("A");
    ASSERT_TRUE(p->WaitFor("\rAccept anyway? [y/n]\r\n", kLong)) << p->Output();
    const std::string out = p->Output();
    EXPECT_NE(out.find("\rWARNING: ON and OFF cannot be told apart at 990 Hz, 2970 Hz, 8970 Hz: their difference lies "
                       "within the scatter of the readings (no target near the coils?)."),
              std::string::npos)
        << out;
    p->Send(c.answer);
    ASSERT_TRUE(p->WaitBehind("Accept anyway?", "\r Keys: S - target ON", kLong)) << p->Output();
    const std::string answered = p->Output().substr(p->Output().find("Accept anyway?"));
    EXPECT_EQ(answered.find("\rCAL: NOT ACCEPTED!") != std::string::npos, c.accepted) << answered;
    EXPECT_EQ(answered.find("\rNot accepted: repeat ON (S) or OFF (s)") != std::string::npos, !c.accepted) << answered;
    p->Send("c");
    ASSERT_TRUE(p->WaitBehind("Accept anyway?", "\rPut the previous offsets back? [y/n]\r\n", kLong)) << p->Output();
    p->Send("n");
    ASSERT_TRUE(p->WaitBehind("Accept anyway?", kMenu, kLong)) << p->Output();
    p->Send("x");
    EXPECT_EQ(p->Wait(kLong), 0);
    EXPECT_NE(sim_->GetState().active.quotId, 12345);
    EXPECT_EQ(SavesInto(*sim_, SYS_CFG_CAL), 0u);
    sim_.reset();
  }
}

TEST_F(Updater, FirmwareWithoutKnownMarkerCannotBeUpdated) {
  StartInstrument([](tavsim::State& s) { s.fwVersion = "XYZ.230101"; });
  auto p = Run({"--com", sim_->PortPath()});
  EXPECT_EQ(p->Wait(kLong), tav::updater::kExitUnknownFirmware);
  EXPECT_NE(p->Output().find("Current (old) firware version:XYZ.230101Cannot be updated! ERROR!\nThe version names no "
                             "known instrument kind"),
            std::string::npos)
      << p->Output();
  EXPECT_EQ(p->Output().find("homedir:"), std::string::npos);
}

TEST_F(Updater, BootLoaderPromptGivesTheFlashingMenu) {
  StartInstrument(nullptr, true);
  auto p = Run({"--com", sim_->PortPath()});
  ASSERT_TRUE(p->WaitFor("In Booting mode!\n", kLong)) << p->Output();
  ASSERT_TRUE(p->WaitFor(std::string("choose h - to show this menu\r\n") + kKeysAct, kLong)) << p->Output();
  p->Send("x");
  EXPECT_EQ(p->Wait(kLong), 0);
  const std::string out = p->Output();
  EXPECT_NE(out.find("\n!! NOTE: TAV is in Flashing Mode!!\r\nchoose X - to exit,  then repower TAV and restart app..\r\n"
                     "choose R - To start reflashing (keeping settings)\r\n"
                     "choose N - To flash a New board (!!board reformat!!)\r\n"
                     "choose x - to exit, leaving TAV as it is\r\nchoose h - to show this menu\r\n" +
                     std::string(kKeysAct)),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Found ID"), std::string::npos);
  EXPECT_EQ(out.find("Press F"), std::string::npos);
}

TEST_F(Updater, SilentLineEndsAfterFiveRoundsWithoutSensors) {
  Pty pty; // nobody answers
  ASSERT_TRUE(pty.Ok());
  auto p = Run({"--com", pty.SlavePath()});
  EXPECT_EQ(p->Wait(60000), tav::updater::kExitNoSensor);
  const std::string out = p->Output();
  EXPECT_NE(out.find("\r>:Searching for available TAV..\r\nERROR: No sensors found!\r\nNeither a sensor nor a boot "
                     "loader answered on " +
                     pty.SlavePath() + ": check the cable"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("homedir:"), std::string::npos);
}

TEST_F(Updater, ExitCodesOfTheStartPhase) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    std::string text; // expected on standard output
  } cases[] = {
      {{"--help"}, "", 100, "\n\rUsage (use short or long option):\r\n"},
      {{"-c", "4", "-h"}, "", 100, " --setcfg KH16       For TAV2H-16\r\n\r\n"},
      {{}, "abc\n", 3, "Enter a COM-number to connect to:  \nERROR: no port chosen: give a port number"},
      {{}, "0\n", 3, "Enter a COM-number to connect to:  \nERROR: no port chosen: give a port number"},
      {{}, "", 3, "Enter a COM-number to connect to:  \nERROR: no port chosen: give a port number"},
      {{"--com", "/nonexistent/tty"}, "", 3, "\nERROR: cannot connect to /nonexistent/tty (error 20; exit code 3)\n"},
      {{"--com", "999"}, "", 3, "\nERROR: there is no port number 999 on this machine (exit code 3)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = Run(c.args);
    p->Send(c.input);
    p->CloseInput();
    EXPECT_EQ(p->Wait(kLong), c.exitCode) << c.input;
    EXPECT_NE(p->Output().find(c.text), std::string::npos) << p->Output();
    if (c.exitCode == 3) {
      EXPECT_EQ(p->Output().find("Searching"), std::string::npos);
    }
  }
}

TEST_F(Updater, SecondCopyEndsWithOne) {
  StartInstrument();
  auto first = RunConnected();
  auto second = Run({"--com", sim_->PortPath()});
  EXPECT_EQ(second->Wait(kLong), 1);
  EXPECT_EQ(second->Errors(), "DEVAru already running or a WTAV module is loaded! Exiting...\nTAVcFW32: the lock file " +
                                  lock_ + " is held by process " + std::to_string(first->Pid()) + "\n");
  EXPECT_EQ(second->Output(), "");
  first->Send("x");
  EXPECT_EQ(first->Wait(kLong), 0);
  // The claim went with the first copy.
  auto third = Run({"--help"});
  EXPECT_EQ(third->Wait(kLong), 100);
}

TEST_F(Updater, MissingLibraryAndMissingFactory) {
  // The program alone in a folder: no library beside it.
  const fs::path alone = dir_.Path() / "alone";
  fs::create_directories(alone);
  fs::copy_file(kProgram, alone / "TAVcFW32");
  {
    auto p = std::make_unique<UpdaterProcess>((alone / "TAVcFW32").string(), std::vector<std::string>{}, lock_);
    EXPECT_EQ(p->Wait(kLong), 1);
    EXPECT_EQ(p->Output(), "Failed to load WcTAV32.dll library.\n"
                           "The instrument library was looked for here (file: the system's reason):\n"
                           "  " + (alone / "libWcTAV32.so.1").string() +
                               ": cannot open shared object file: No such file or directory\n"
                               "  libWcTAV32.so.1: cannot open shared object file: No such file or directory\n");
  }
  // A shared library without the factory in its place.
  std::ifstream maps("/proc/self/maps");
  std::string line, other;
  while (std::getline(maps, line))
    if (auto at = line.find('/'); at != std::string::npos && line.find("libgcc_s.so") != std::string::npos) {
      other = line.substr(at);
      break;
    }
  if (other.empty()) GTEST_SKIP() << "no plain shared library found to stand in";
  fs::copy_file(other, alone / "libWcTAV32.so.1"); // the SONAME, as the updater loads it
  auto p = std::make_unique<UpdaterProcess>((alone / "TAVcFW32").string(), std::vector<std::string>{}, lock_);
  EXPECT_EQ(p->Wait(kLong), 3);
  EXPECT_EQ(p->Output(), "Updater  Ver:32.03\nERROR: the loaded library has no createTAVObject: it is not the "
                         "instrument library (exit code 3)\n");
}

} // namespace
