// The command layer against the emulated instrument on a pseudo-terminal:
// the bytes each operation puts on the line and what it makes of the answer.
#include "instrument/tavcom.h"

#include "protocol/catalogue.h"
#include "protocol_rig.h"
#include "tavsim.h"
#include "wire_bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tav {
namespace {

using namespace tav::test;
// Copies a record's object bytes, for commands whose payload is the record exactly as it lies in
// memory.
template <class T>
Bytes Raw(const T& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  return Bytes(p, p + sizeof record);
}
// Compares byte for byte, so every field, floats included, must be identical bit for bit.
template <class T>
bool Same(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A command as it should arrive at the instrument (sensor 1).
struct Sent {
  uint8_t type;
  uint8_t sub = 0;
  uint8_t extra = 0;
  uint8_t length = 8;
  Bytes payload = {};
};

void ExpectSent(const std::vector<Bytes>& got, const std::vector<Sent>& want) {
  // The number of commands must match before they are compared one by one.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // SCOPED_TRACE tags any failure below with the index of the command.
    SCOPED_TRACE("command " + std::to_string(i));
    const Bytes& p = got[i];
    const Sent& w = want[i];
    // Checking the total length first keeps the slices below inside the packet.
    ASSERT_EQ(p.size(), w.length);
    // The first six bytes are checked in this order: a fixed value, the total length, sensor
    // address 1, type, sub and extra.
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 6), (Bytes{0x47, w.length, 0x01, w.type, w.sub, w.extra}));
    EXPECT_EQ(Bytes(p.begin() + 8, p.end()), w.payload);
    // Bytes 6 and 7 hold the checksum, computed over the whole packet with those two bytes set to
    // zero.
    Bytes zeroed = p;
    zeroed[6] = zeroed[7] = 0;
    EXPECT_EQ(GetU16(p.data() + 6), PacketChecksum(zeroed.data(), zeroed.size()));
  }
}

// The receive queues of a connection, with streaming packets handed back to
// the pool as a data node would (nobody else reads them here).
class Queues : public test::ReceiveQueues {
public:
  Queues()
      : recycler_([this] {
          while (!stop_) {
            // The loop checks stop_ each time Pop(20) returns, so the destructor waits at most one
            // Pop for the thread to end.
            if (uint8_t* buffer = data.Pop(20)) pool.Push(buffer);
          }
        }) {}
  // The thread must be stopped and joined before the queues go away. In TavcomTest, com is
  // declared after queues, so com is destroyed first.
  ~Queues() {
    stop_ = true;
    recycler_.join();
  }

private:
  std::atomic<bool> stop_{false};
  // Declared after stop_, so stop_ is initialised before the thread starts reading it.
  std::thread recycler_;
};

// An emulated instrument and a connected command layer.
class TavcomTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start());
    // Connects the command layer to the emulator's pseudo-terminal at 115200 baud.
    ASSERT_EQ(com.SerialConnect(sim.PortPath().c_str(), 115200), 0);
    ASSERT_TRUE(com.IsConnected());
  }

  // Runs op with a clean command log; returns its result.
  int Run(const std::function<int(TAVCOM&)>& op) {
    // The log is cleared first, so sim.Commands() afterwards holds only what op sent.
    sim.ClearCommands();
    return op(com);
  }

  tavsim::Instrument sim;
  Queues queues;
  // com keeps the addresses of the three queues; the declaration order makes queues outlive it.
  TAVCOM com{&queues.pool, &queues.replies, &queues.data};
};

struct OpCase {
  // Each case has a name for the trace, the operation, its expected result, the exact commands it
  // must send and an optional check of outputs or emulator state.
  const char* name;
  std::function<int(TAVCOM&)> op;
  int result;
  std::vector<Sent> sent;
  std::function<void()> check = nullptr; // outputs and instrument state
};

TEST_F(TavcomTest, EveryOperationSendsItsCommandAndFoldsTheAnswer) {
  // A snapshot taken before any case runs. Every getter case sits before the setter that changes
  // the same field, so comparing against this copy stays valid.
  const tavsim::State initial = sim.GetState();
  const tavsim::Config& cfg = initial.active;

  DebugRecord debug{};
  uint32_t words[1] = {};
  StatusRecord status[1] = {};
  uint16_t ids[1] = {};
  char found[4] = {};
  uint16_t foundCount = 0;
  AncillaryPar anc{};
  BasicPar basic{};
  OperPar oper{};
  TACPar tac{};
  HWPar hw{};
  FreqTable freqs{};
  CorrTable corr{};
  CurrentsTable currents{};
  uint32_t baud = 0;
  uint16_t option = 0;
  uint8_t replies = 0;
  FWVersion fw[1] = {};

  AncillaryPar ancIn{};
  std::strcpy(ancIn.hw, "HW9");
  // Where the second byte of `Set*Par` payloads comes from is shown by the expected
  // SetAncillaryPar payload.
  std::memcpy(ancIn.project, "P\0stale", 7); // bytes after the NUL are not sent
  std::memcpy(ancIn.adc, "ABCDEFGHIJKL", 12); // a full field goes out whole
  BasicPar basicIn{7, 0x0102, "Survey A", 0xCAFEF00D};
  OperPar operIn{1.25f, 0.05f, 3, 5, 2, 4, 1, 0, 2, 6, 7, {9, 10, 11}};
  TACPar tacIn{-3, 1, 300, 40000, 1.5f, 0.8f, 99};
  HWPar hwIn{512, 5, 48000, 0.001f, 1.5f, 0.1f, 0.2f, 12.0f, 5.0f, 1.0f, 50.0f};
  FreqTable freqIn{3, 25, 2, {40, 120, 360}};
  CorrTable corrIn{2, 12345, 0, {{1.5f, -0.25f}, {0.75f, 2.0f}}};
  RTMessage message{3, {'a', 'b', 'c'}};

  // The cases share one emulator and run in order, so state carries over: CfgDelete removes the
  // SYS_CFG_ALT set that CfgSave just stored, and PowerOff comes last. In SetTAC, the -3 height
  // goes out as U16(0xFFFD). In SetFreqs, 3|2<<5 is 67: the count 3 sits in the low five bits and
  // the third field, 2, above them. SetHWPar sends the record followed by eight zero bytes.
  const OpCase cases[] = {
      {"Echo", [](TAVCOM& c) { return c.Echo(0x5A); }, 0, {{0x01, 0x5A}}},
      {"GetDebug", [&](TAVCOM& c) { return c.GetDebug(&debug); }, 0, {{0x2E}},
       [&] {
         EXPECT_EQ(debug.value[0], initial.debug.value[0]);
         EXPECT_EQ(debug.value[1], initial.debug.value[1]);
         EXPECT_EQ(debug.byte[2], 1);
         EXPECT_EQ(debug.byte[3], 12);
         EXPECT_STREQ(debug.items.text, "tavsim debug");
       }},
      {"GetTAVStatus", [&](TAVCOM& c) { return c.GetTAVStatus(words, status, ids); }, 0, {{0x04}},
       [&] {
         EXPECT_EQ(words[0], initial.statusWord);
         EXPECT_EQ(status[0].gpsDate, initial.status.gpsDate);
         EXPECT_EQ(status[0].gpsSatN, initial.status.gpsSatN);
         EXPECT_STREQ(status[0].logSurname, "SURV");
         EXPECT_EQ(ids[0], 1);
       }},
      {"GetIDArray", [&](TAVCOM& c) { return c.GetIDArray(found, &foundCount, 2000); }, 0, {{0x12}},
       [&] {
         // GetIDArray finds a single sensor with id 1, and SensorCount follows what it found.
         EXPECT_EQ(foundCount, 1);
         EXPECT_EQ(found[0], 1);
         EXPECT_EQ(com.SensorCount(), 1);
       }},
      {"SetIDArray", [](TAVCOM& c) { return c.SetIDArray(); }, 0, {{0x13, 0, 0, 11, {1, 1, 1}}}},
      {"CfgRecall", [](TAVCOM& c) { return c.CfgRecall(SYS_CFG_BOOT); }, 0, {{0x0A, 1, 0}}},
      {"CfgRecall of a missing set", [](TAVCOM& c) { return c.CfgRecall(SYS_CFG_FACT1); }, 102,
       {{0x0A, 1, 5}}},
      {"CfgSave", [](TAVCOM& c) { return c.CfgSave(SYS_CFG_ALT); }, 0, {{0x0A, 2, 3}}},
      {"CfgDelete", [](TAVCOM& c) { return c.CfgDelete(SYS_CFG_ALT); }, 0, {{0x0A, 3, 3}},
       [&] { EXPECT_FALSE(sim.GetState().sets[SYS_CFG_ALT].has_value()); }},
      {"CoreUnlock", [](TAVCOM& c) { return c.CoreUnlock(); }, 0, {{0x0A, 0x04, 0x5D}}},
      {"CoreComSave", [](TAVCOM& c) { return c.CoreComSave(); }, 0, {{0x0A, 0x12, 0x5D}}},
      {"CoreComRecall", [](TAVCOM& c) { return c.CoreComRecall(); }, 0, {{0x0A, 0x11, 0x5D}}},
      {"CoreInfoSave", [](TAVCOM& c) { return c.CoreInfoSave(); }, 0, {{0x0A, 0x22, 0x5D}}},
      {"CoreInfoRecall", [](TAVCOM& c) { return c.CoreInfoRecall(); }, 0, {{0x0A, 0x21, 0x5D}}},
      {"GetAncillaryPar", [&](TAVCOM& c) { return c.GetAncillaryPar(&anc); }, 0, {{0x10}},
       [&] { EXPECT_TRUE(Same(anc, initial.anc)); }},
      {"SetAncillaryPar", [&](TAVCOM& c) { return c.SetAncillaryPar(&ancIn); }, 0,
       {{0x11, 0, 0, 80,
         Cat({{'H', 'W', '9'}, Bytes(9, 0), {'P'}, Bytes(11, 0), Bytes(36, 0),
              {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'}})}}},
      {"GetBasicPar", [&](TAVCOM& c) { return c.GetBasicPar(&basic); }, 0, {{0x18}},
       [&] { EXPECT_TRUE(Same(basic, cfg.basic)); }},
      {"SetBasicPar", [&](TAVCOM& c) { return c.SetBasicPar(&basicIn); }, 0, {{0x19, 0, 0, 40, Raw(basicIn)}},
       [&] { EXPECT_TRUE(Same(sim.GetState().active.basic, basicIn)); }},
      {"GetOperPar", [&](TAVCOM& c) { return c.GetOperPar(&oper); }, 0, {{0x16}},
       [&] { EXPECT_TRUE(Same(oper, cfg.oper)); }},
      {"SetOperPar", [&](TAVCOM& c) { return c.SetOperPar(&operIn); }, 0,
       {{0x17, 0, 0, 40,
         Cat({F32(1.25f), F32(0.05f), U16(3), U16(5), U16(2), U16(4), U16(1), U16(0), U16(2), U16(6), U16(7),
              U16(9), U16(10), U16(11)})}}},
      {"GetTAC", [&](TAVCOM& c) { return c.GetTAC(&tac); }, 0, {{0x33}}, [&] { EXPECT_TRUE(Same(tac, initial.tac)); }},
      {"SetTAC", [&](TAVCOM& c) { return c.SetTAC(&tacIn, 2); }, 0,
       {{0x34, 2, 1, 32, Cat({U16(0xFFFD), U16(1), U32(300), U32(40000), F32(1.5f), F32(0.8f), U32(99)})}}},
      {"GetHWPar", [&](TAVCOM& c) { return c.GetHWPar(&hw); }, 0, {{0x14}}, [&] { EXPECT_TRUE(Same(hw, cfg.hw)); }},
      {"SetHWPar", [&](TAVCOM& c) { return c.SetHWPar(&hwIn); }, 0, {{0x15, 0, 0, 56, Cat({Raw(hwIn), Bytes(8, 0)})}},
       [&] { EXPECT_EQ(sim.GetState().active.hw.fs, 48000u); }},
      {"SetADAS", [](TAVCOM& c) { return c.SetADAS(1, 5); }, 0, {{0x36, 1, 1}}},
      {"GetFreqs", [&](TAVCOM& c) { return c.GetFreqs(TAV_FREQ_RX, &freqs); }, 0, {{0x1A, 2, 0}},
       [&] {
         // The emulator's receive table has three entries, and the copy must match it entry for
         // entry.
         EXPECT_EQ(freqs.count, 3);
         EXPECT_EQ(freqs.freqbase, cfg.freqbase);
         EXPECT_EQ(freqs.freqs[2], cfg.rx[2]);
       }},
      {"SetFreqs", [&](TAVCOM& c) { return c.SetFreqs(TAV_FREQ_TX, &freqIn); }, 0,
       {{0x1B, 1, 0, 18, Cat({{0, 3, 25, 3 | 2 << 5}, U16(40), U16(120), U16(360)})}},
       [&] { EXPECT_EQ(sim.GetState().active.tx, (std::vector<uint16_t>{40, 120, 360})); }},
      {"GetCorr", [&](TAVCOM& c) { return c.GetCorr(TAV_CORR_OFFS, &corr); }, 0, {{0x1C, 2, 0}},
       [&] {
         // The offset table's id and pairs are copied from the active configuration.
         EXPECT_EQ(corr.count, 3);
         EXPECT_EQ(corr.id, cfg.offsId);
         EXPECT_EQ(corr.pair[1].ip, cfg.offs[1].ip);
         EXPECT_EQ(corr.pair[2].qd, cfg.offs[2].qd);
       }},
      {"SetCorr", [&](TAVCOM& c) { return c.SetCorr(TAV_CORR_QUOT, &corrIn); }, 0,
       {{0x1D, 1, 0, 32, Cat({{0, 2, 1, 2}, U16(12345), U16(0), F32(1.5f), F32(-0.25f), F32(0.75f), F32(2.0f)})}},
       [&] { EXPECT_EQ(sim.GetState().active.quotId, 12345); }},
      {"GetCurrents", [&](TAVCOM& c) { return c.GetCurrents(&currents); }, 0, {{0x09, 0, 0}},
       [&] {
         EXPECT_EQ(currents.count, 3);
         EXPECT_EQ(currents.value, initial.currentsValue);
         EXPECT_EQ(currents.pair[0].ip, initial.currents[0].ip);
       }},
      {"GetBaud", [&](TAVCOM& c) { return c.GetBaud(2, &baud, &option); }, 0, {{0x0C, 0, 2}},
       [&] {
         // Port 2 of the emulator answers with 9600 baud and option 4.
         EXPECT_EQ(baud, 9600u);
         EXPECT_EQ(option, 4);
       }},
      {"SetBaud", [](TAVCOM& c) { return c.SetBaud(3, 19200, 4); }, 0,
       {{0x0D, 0, 0, 16, Cat({U16(3), U16(4), U32(19200)})}}},
      {"SetRT", [](TAVCOM& c) { return c.SetRT(4, 1); }, 0, {{0x27, 1, 4}}},
      {"RunEM start", [](TAVCOM& c) { return c.RunEM(1); }, 0, {{0x26, 1}}},
      {"RunEM stop", [](TAVCOM& c) { return c.RunEM(0); }, 0, {{0x26, 0}}},
      {"LogUSB", [](TAVCOM& c) { return c.LogUSB(1); }, 0, {{0x24, 1}}},
      {"SendRTMsg", [&](TAVCOM& c) { return c.SendRTMsg(2, &message); }, 0,
       {{0x28, 0, 2, 13, Cat({U16(3), {'a', 'b', 'c'}})}}},
      {"SetTime", [&](TAVCOM& c) { return c.SetTime(1, 3723, 1, 7, 8, &replies); }, 0,
       {{0x2A, 0, 0, 16, Cat({U32(3723), {1, 7, 8, 3}})}}, [&] { EXPECT_EQ(replies, 1); }},
      {"TxReset", [](TAVCOM& c) { return c.TxReset(1); }, 0, {{0x2D, 1}}},
      {"TxReset other than 1", [](TAVCOM& c) { return c.TxReset(2); }, 0, {{0x2D, 0}}},
      {"Command2B", [&](TAVCOM& c) {
         // replies is read as the number of answers to wait for and then holds how many came; one
         // is asked for and one is expected.
         replies = 1;
         return c.Command2B(9, &replies);
       },
       0, {{0x2B, 9}}, [&] { EXPECT_EQ(replies, 1); }},
      {"SetTSC", [](TAVCOM& c) { return c.SetTSC(100, 200); }, 0,
       {{0x29, 0, 0, 16, Cat({U16(0), U16(200), U16(100), U16(0)})}}},
      {"GetFWVersion", [&](TAVCOM& c) { return c.GetFWVersion(fw); }, 0, {{0x0B}},
       [&] {
         EXPECT_STREQ(fw[0].version, "VOVIZ.230101");
         EXPECT_STREQ(fw[0].ident, "TAVSIM-01");
       }},
      {"PowerOff", [](TAVCOM& c) { return c.PowerOff(); }, 0, {{0x44}},
       [&] { EXPECT_TRUE(sim.GetState().poweredOff); }},
  };

  // Each case is traced by name, and its optional check runs only after the result and the
  // commands have been compared.
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.op), c.result);
    ExpectSent(sim.Commands(), c.sent);
    if (c.check) c.check();
  }
}

// Instrument-side failures folded into the results.
TEST_F(TavcomTest, StatusBytesFoldIntoResults) {
  struct Case {
    const char* name;
    uint8_t type, status;
    std::function<int(TAVCOM&)> op;
    int result;
  };
  const BasicPar basic{};
  // The expected results show how a status is folded in. PowerOff and GetFWVersion add 100 (3
  // gives 103, 5 gives 105). Echo, SetBasicPar and LogUSB return the status as it is. GetTAVStatus
  // returns the number of refusing replies, here 1.
  const Case cases[] = {
      {"rule B", 0x44, 3, [](TAVCOM& c) { return c.PowerOff(); }, 103},
      {"rule A", 0x01, 4, [](TAVCOM& c) { return c.Echo(1); }, 4},
      {"SetBasicPar", 0x19, 1, [&](TAVCOM& c) { return c.SetBasicPar(&basic); }, 1},
      {"LogUSB", 0x24, 2, [](TAVCOM& c) { return c.LogUSB(0); }, 2},
      {"GetTAVStatus counts refusals", 0x04, 9,
       [](TAVCOM& c) {
         // Left uninitialised; the reply is refused, and only the result is checked.
         uint32_t w;
         StatusRecord s;
         uint16_t id;
         return c.GetTAVStatus(&w, &s, &id);
       },
       1},
      {"GetFWVersion", 0x0B, 5,
       [](TAVCOM& c) {
         FWVersion fw{};
         const int r = c.GetFWVersion(&fw);
         EXPECT_EQ(fw.version[0], 0); // refused replies are not copied
         return r;
       },
       105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The forced status applies only to replies of this command type. Clearing it after each case
    // lets the next case start from normal answers, even after a failed EXPECT.
    sim.ForceStatus(c.type, c.status);
    EXPECT_EQ(Run(c.op), c.result);
    sim.ClearForcedStatus();
  }
}

// The status bytes of every accepted reply add up; a packet of another kind
// that arrives among the replies is not counted.
TEST_F(TavcomTest, StatusesOfSeveralReplies) {
  // Builds a bare 8-byte reply of the given type and status for sensor 1, through COMMAND::Build,
  // and keeps only the first 8 bytes of the buffer.
  const auto packet = [](uint8_t type, uint8_t status) {
    uint8_t buffer[kPacketBufferSize] = {};
    COMMAND reply(8, type, 0, status);
    reply.address = 0x01;
    reply.Build(buffer);
    return Bytes(buffer, buffer + 8);
  };
  struct Case {
    const char* name;
    uint8_t status; // of the instrument's own ACK
    Bytes later;    // sent after it, while the transaction waits for a second reply
    int result;
    uint8_t replies;
  };
  const Case cases[] = {
      {"refused, then accepted", 5, packet(ACK::kType, 0), 105, 2},
      {"accepted, then another kind", 0, packet(RFREQ::kType, 7), 101, 1}, // time-out after one reply: 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.ForceStatus(0x2B, c.status);
    sim.ClearCommands();
    // Waits up to 5000 ms for Command2B's command to reach the emulator, then, 100 ms later, sends
    // the extra packet while the transaction waits for its second reply. If the command never
    // arrives, nothing is sent and join still returns.
    std::thread late([&] {
      if (!sim.WaitForCommands(1, 5000)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sim.SendRaw(c.later.data(), c.later.size());
    });
    // Asks for two replies.
    uint8_t count = 2;
    EXPECT_EQ(com.Command2B(9, &count), c.result);
    // Joined before checking, so the thread is done with c before the next iteration.
    late.join();
    EXPECT_EQ(count, c.replies);
    sim.ClearForcedStatus();
  }
}

// On status 1 each setter prints exactly one error line, compared in full; the SetTAC case expects
// the same line as SetHWPar. An accepted setter prints nothing.
TEST_F(TavcomTest, SetterErrorLines) {
  const BasicPar basic{};
  const OperPar oper{};
  const TACPar tac{};
  const HWPar hw{};
  struct Case {
    uint8_t type;
    std::function<int(TAVCOM&)> op;
    const char* line;
  };
  const Case cases[] = {
      {0x13, [](TAVCOM& c) { return c.SetIDArray(); }, "error: SetIDArray=1\r\n\r"},
      {0x19, [&](TAVCOM& c) { return c.SetBasicPar(&basic); }, "error: SetBasicPar=1\r\n\r"},
      {0x17, [&](TAVCOM& c) { return c.SetOperPar(&oper); }, "error: SetOperPar=1\r\n\r"},
      {0x34, [&](TAVCOM& c) { return c.SetTAC(&tac, 0); }, "error: TAVCOM::SetHW=1\r\n\r"},
      {0x15, [&](TAVCOM& c) { return c.SetHWPar(&hw); }, "error: TAVCOM::SetHW=1\r\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    sim.ForceStatus(c.type, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run(c.op), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    sim.ClearForcedStatus();
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(Run([&](TAVCOM& c) { return c.SetBasicPar(&basic); }), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(TavcomTest, TablesOfMoreThanOnePage) {
  sim.Modify([](tavsim::State& s) {
    s.active.tx.clear();
    // 25 transmit frequencies, more than one page holds.
    for (uint16_t i = 0; i < 25; ++i) s.active.tx.push_back(uint16_t(10 + i));
  });
  FreqTable table{};
  EXPECT_EQ(Run([&](TAVCOM& c) { return c.GetFreqs(TAV_FREQ_TX, &table); }), 0);
  // Two requests are expected, with extra 0 and then 20 as the starting entry. Only the first 20
  // entries fit the record, so the last five are dropped.
  ExpectSent(sim.Commands(), {{0x1A, 1, 0}, {0x1A, 1, 20}});
  EXPECT_EQ(table.count, 20); // the record holds 20
  for (int i = 0; i < 20; ++i) EXPECT_EQ(table.freqs[i], 10 + i);

  // A page that brings fewer entries than announced is one mismatch.
  sim.SetReplyFilter([](const Bytes& command, Bytes& reply) {
    // For the second page only, the low five bits of payload byte 3 are set to 4, so the page no
    // longer agrees with what was announced.
    if (command[3] == 0x1A && command[5] == 20) reply[8 + 3] = (reply[8 + 3] & 0xE0) | 4;
    return true;
  });
  EXPECT_EQ(Run([&](TAVCOM& c) { return c.GetFreqs(TAV_FREQ_TX, &table); }), 1);
  sim.SetReplyFilter(nullptr);
}

TEST_F(TavcomTest, EmptyTablesTakeOneRequestAndOneCommand) {
  sim.Modify([](tavsim::State& s) {
    s.active.quot.clear();
    s.active.freqbase = 0; // stored as 30
  });
  CorrTable corr{};
  corr.count = 5;
  corr.reserved = 0xDEADBEEF;
  // An empty table needs a single request. count becomes 0, and reserved, preset to a marker, must
  // not be touched.
  EXPECT_EQ(Run([&](TAVCOM& c) { return c.GetCorr(TAV_CORR_QUOT, &corr); }), 0);
  ExpectSent(sim.Commands(), {{0x1C, 1, 0}});
  EXPECT_EQ(corr.count, 0);
  EXPECT_EQ(corr.reserved, 0xDEADBEEF); // left alone

  FreqTable freqs{};
  EXPECT_EQ(Run([&](TAVCOM& c) { return c.GetFreqs(TAV_FREQ_RX, &freqs); }), 0);
  EXPECT_EQ(freqs.freqbase, 30);

  const FreqTable empty{0, 30, 0, {}};
  EXPECT_EQ(Run([&](TAVCOM& c) { return c.SetFreqs(0, &empty); }), 0);
  // Writing an empty table is one command of 12 bytes, with the selector 0 in sub and freqbase 30
  // in the payload.
  ExpectSent(sim.Commands(), {{0x1B, 0, 0, 12, {0, 0, 30, 0}}});
}

TEST_F(TavcomTest, WrittenPagesFailFromStatus64) {
  const FreqTable table{2, 30, 0, {33, 99}};
  // Statuses from 64 up fail the write, as the cases 64 and 128 show, while 63 still passes.
  for (auto [status, failed] : {std::pair{64, 1}, std::pair{63, 0}, std::pair{128, 1}}) {
    SCOPED_TRACE(status);
    sim.ForceStatus(0x1B, uint8_t(status));
    EXPECT_EQ(Run([&](TAVCOM& c) { return c.SetFreqs(TAV_FREQ_RX, &table); }), failed);
  }
  sim.ClearForcedStatus();
}

TEST_F(TavcomTest, SetTimeValidityAndSensorZero) {
  struct Case {
    uint32_t seconds;
    uint8_t flag;
    Bytes payload;
  };
  const Case cases[] = {
      {86400, 0, Cat({U32(0), {0, 0, 0, 0}})},     // a whole day: not a valid time
      {0, 2, Cat({U32(0), {2, 0, 0, 2}})},         // midnight itself is not valid either
      {86399, 0, Cat({U32(86399), {0, 0, 0, 1}})}, // last second of the day
      {90000, 1, Cat({U32(3600), {1, 0, 0, 2}})},  // beyond a day: sent modulo, not valid
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    uint8_t replies = 0;
    // The four bytes after the time are the flag, the two further arguments (0 here) and a last
    // byte that differs with flag and validity. 90000 goes out as 90000 − 86400 = 3600.
    EXPECT_EQ(Run([&](TAVCOM& t) { return t.SetTime(1, c.seconds, c.flag, 0, 0, &replies); }), 0);
    ExpectSent(sim.Commands(), {{0x2A, 0, 0, 16, c.payload}});
    EXPECT_EQ(replies, 1);
  }
  uint8_t replies = 7;
  // Sensor 0 is refused with 100 before anything is sent, and replies keeps its 7.
  EXPECT_EQ(Run([&](TAVCOM& t) { return t.SetTime(0, 3600, 0, 0, 0, &replies); }), 100);
  EXPECT_EQ(replies, 7);
  EXPECT_EQ(Run([](TAVCOM& t) { return t.Echo(1); }), 0);
  ExpectSent(sim.Commands(), {{0x01, 1}}); // nothing went out before the echo
}

TEST_F(TavcomTest, BaudOfAnotherPortLeavesTheOutputs) {
  sim.SetReplyFilter([](const Bytes& command, Bytes& reply) {
    // Rewrites the first payload byte of the reply to the next port (3 for port 2), so the answer
    // is for a different port than asked.
    if (command[3] == 0x0C) reply[8] = uint8_t(command[5] + 1); // answered for the next port
    return true;
  });
  uint32_t baud = 1234;
  uint16_t option = 56;
  // A reply for another port is a failure, and neither output is written.
  EXPECT_EQ(Run([&](TAVCOM& c) { return c.GetBaud(2, &baud, &option); }), 1);
  EXPECT_EQ(baud, 1234u);
  EXPECT_EQ(option, 56);
  sim.SetReplyFilter(nullptr);

  // A refused port (status 1) is a failure as well.
  EXPECT_EQ(Run([&](TAVCOM& c) { return c.GetBaud(9, &baud, &option); }), 1);
  EXPECT_EQ(baud, 1234u);
}

TEST_F(TavcomTest, ReplyCountsBeyondTheTransaction) {
  char ids[16] = {};
  uint16_t count = 16;
  // A count of 16 gives 11, and no command goes out. count is reset to 0 and ids stays empty.
  EXPECT_EQ(Run([&](TAVCOM& c) { return c.GetIDArray(ids, &count, 500); }), 11);
  EXPECT_EQ(count, 0); // nothing was asked, nothing came
  EXPECT_EQ(ids[0], 0);
  EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(TavcomTest, BadArgumentsSendNothing) {
  FreqTable freqs{};
  FreqTable tooLong{};
  tooLong.count = TAV_MAX_FREQS + 1;
  CorrTable corr{};
  CorrTable corrTooLong{};
  corrTooLong.count = TAV_MAX_FREQS + 1;
  uint32_t word = 0;
  uint16_t id = 0, count = 1;
  // The selectors rejected here include 3 and -1 for frequency tables, 0 and 3 for correction
  // tables, and counts above TAV_MAX_FREQS.
  const std::function<int(TAVCOM&)> ops[] = {
      [](TAVCOM& c) { return c.GetDebug(nullptr); },
      [&](TAVCOM& c) { return c.GetTAVStatus(&word, nullptr, &id); },
      [&](TAVCOM& c) { return c.GetIDArray(nullptr, &count, 100); },
      [](TAVCOM& c) { return c.GetAncillaryPar(nullptr); },
      [](TAVCOM& c) { return c.SetAncillaryPar(nullptr); },
      [](TAVCOM& c) { return c.GetBasicPar(nullptr); },
      [](TAVCOM& c) { return c.SetBasicPar(nullptr); },
      [](TAVCOM& c) { return c.GetOperPar(nullptr); },
      [](TAVCOM& c) { return c.SetOperPar(nullptr); },
      [](TAVCOM& c) { return c.GetTAC(nullptr); },
      [](TAVCOM& c) { return c.SetTAC(nullptr, 0); },
      [](TAVCOM& c) { return c.GetHWPar(nullptr); },
      [](TAVCOM& c) { return c.SetHWPar(nullptr); },
      [&](TAVCOM& c) { return c.GetFreqs(3, &freqs); },
      [&](TAVCOM& c) { return c.GetFreqs(-1, &freqs); },
      [](TAVCOM& c) { return c.GetFreqs(1, nullptr); },
      [&](TAVCOM& c) { return c.SetFreqs(3, &freqs); },
      [&](TAVCOM& c) { return c.SetFreqs(1, &tooLong); },
      [&](TAVCOM& c) { return c.GetCorr(0, &corr); },
      [&](TAVCOM& c) { return c.GetCorr(3, &corr); },
      [&](TAVCOM& c) { return c.SetCorr(0, &corr); },
      [&](TAVCOM& c) { return c.SetCorr(2, &corrTooLong); },
      [](TAVCOM& c) { return c.GetCurrents(nullptr); },
      [&](TAVCOM& c) { return c.GetBaud(2, nullptr, &id); },
      [](TAVCOM& c) { return c.SendRTMsg(2, nullptr); },
      [](TAVCOM& c) { return c.GetFWVersion(nullptr); },
  };
  sim.ClearCommands();
  for (size_t i = 0; i < std::size(ops); ++i) {
    SCOPED_TRACE(i);
    // Each bad call returns 2. The echo afterwards being the only logged command shows that none
    // of them sent anything.
    EXPECT_EQ(ops[i](com), 2);
  }
  EXPECT_EQ(com.Echo(1), 0);
  ExpectSent(sim.Commands(), {{0x01, 1}});
}

// Operations whose answer never comes: each waits out its 2 s time-out.
TEST_F(TavcomTest, SetBasicParWithoutAnswer) {
  // DropReplies(-1) makes the emulator drop every reply, so the call waits out its time-out.
  sim.DropReplies(-1);
  const BasicPar basic{};
  testing::internal::CaptureStdout();
  // A setter with no answer returns -1 and prints its error line.
  EXPECT_EQ(Run([&](TAVCOM& c) { return c.SetBasicPar(&basic); }), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: SetBasicPar=-1\r\n\r");
}

TEST_F(TavcomTest, GetterWithoutAnswerLeavesTheRecord) {
  sim.DropReplies(-1);
  TACPar tac{};
  tac.height = 7.5f;
  testing::internal::CaptureStdout();
  // A getter prints a line that ends without the extra "\r" of the setters, and the record keeps
  // its preset height.
  EXPECT_EQ(Run([&](TAVCOM& c) { return c.GetTAC(&tac); }), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: TAVCOM::GetTAC=-1\r\n");
  EXPECT_EQ(tac.height, 7.5f);
}

TEST_F(TavcomTest, PowerOffWithoutAnswer) {
  sim.DropReplies(-1);
  // PowerOff without an answer returns 99 rather than -1.
  EXPECT_EQ(Run([](TAVCOM& c) { return c.PowerOff(); }), 99);
}

TEST_F(TavcomTest, GetTAVStatusWithoutAnswer) {
  sim.DropReplies(-1);
  uint32_t word = 5;
  StatusRecord status{};
  uint16_t id = 9;
  // GetTAVStatus without an answer returns -100 and leaves the status word and id as preset.
  EXPECT_EQ(Run([&](TAVCOM& c) { return c.GetTAVStatus(&word, &status, &id); }), -100);
  EXPECT_EQ(word, 5u);
  EXPECT_EQ(id, 9);
}

// ---------------------------------------------------------------------------
// Without a connection.

TEST(TavcomUnconnectedTest, EveryOperationReturnsOne) {
  Queues queues;
  TAVCOM com(&queues.pool, &queues.replies, &queues.data);
  EXPECT_FALSE(com.IsConnected());
  // Before any connection there is no boot prompt to take and no node.
  EXPECT_FALSE(com.TakeBootPrompt());
  EXPECT_EQ(com.Node(), nullptr);

  DebugRecord debug{};
  uint32_t word = 0, baud = 0;
  StatusRecord status{};
  uint16_t id = 0, count = 1, option = 0;
  char ids[1];
  AncillaryPar anc{};
  BasicPar basic{};
  OperPar oper{};
  TACPar tac{};
  HWPar hw{};
  FreqTable freqs{};
  CorrTable corr{};
  CurrentsTable currents{};
  RTMessage message{};
  FWVersion fw{};
  uint8_t replies = 0;
  EECHO echo;
  ACK ack;
  const std::function<int()> ops[] = {
      [&] { return com.Echo(1); },
      [&] { return com.GetDebug(&debug); },
      [&] { return com.GetTAVStatus(&word, &status, &id); },
      [&] { return com.GetIDArray(ids, &count, 100); },
      [&] { return com.SetIDArray(); },
      [&] { return com.PowerOff(); },
      [&] { return com.CfgRecall(0); },
      [&] { return com.CfgSave(0); },
      [&] { return com.CfgDelete(0); },
      [&] { return com.CoreUnlock(); },
      [&] { return com.CoreComSave(); },
      [&] { return com.CoreComRecall(); },
      [&] { return com.CoreInfoSave(); },
      [&] { return com.CoreInfoRecall(); },
      [&] { return com.GetAncillaryPar(&anc); },
      [&] { return com.SetAncillaryPar(&anc); },
      [&] { return com.GetBasicPar(&basic); },
      [&] { return com.SetBasicPar(&basic); },
      [&] { return com.GetOperPar(&oper); },
      [&] { return com.SetOperPar(&oper); },
      [&] { return com.GetTAC(&tac); },
      [&] { return com.SetTAC(&tac, 0); },
      [&] { return com.GetHWPar(&hw); },
      [&] { return com.SetHWPar(&hw); },
      [&] { return com.SetADAS(1, 1); },
      [&] { return com.GetFreqs(1, &freqs); },
      [&] { return com.SetFreqs(1, &freqs); },
      [&] { return com.GetCorr(1, &corr); },
      [&] { return com.SetCorr(1, &corr); },
      [&] { return com.GetCurrents(&currents); },
      [&] { return com.GetBaud(2, &baud, &option); },
      [&] { return com.SetBaud(2, 9600, 4); },
      [&] { return com.SetRT(2, 1, &replies); },
      [&] { return com.RunEM(1); },
      [&] { return com.LogUSB(1); },
      [&] { return com.SendRTMsg(2, &message); },
      [&] { return com.SetTime(0, 1, 0, 0, 0, &replies); },
      [&] { return com.TxReset(1); },
      [&] { return com.Command2B(1, &replies); },
      [&] { return com.SetTSC(1, 2); },
      [&] { return com.GetFWVersion(&fw, &replies); },
      // Null records and bad selectors are not looked at before the connection.
      [&] { return com.GetBasicPar(nullptr); },
      [&] { return com.GetFreqs(9, &freqs); },
      [&] {
        uint16_t n = 1;
        // Even a raw Transact, with a default EECHO and ACK, returns 1 while unconnected.
        return com.Transact(echo, ack, n, 100);
      },
  };
  for (size_t i = 0; i < std::size(ops); ++i) {
    SCOPED_TRACE(i);
    // Every entry, the null and bad-selector calls included, must return 1.
    EXPECT_EQ(ops[i](), 1);
  }
}

TEST(TavcomUnconnectedTest, PortThatCannotBeOpened) {
  Queues queues;
  TAVCOM com(&queues.pool, &queues.replies, &queues.data);
  // A port that cannot be opened gives 20, and the layer stays unconnected, so a later Echo still
  // returns 1.
  EXPECT_EQ(com.SerialConnect("/nonexistent/tty-of-nobody", 115200), 20);
  EXPECT_FALSE(com.IsConnected());
  EXPECT_EQ(com.Echo(1), 1);
}

} // namespace
} // namespace tav
