// The fault soak's parts, shared by the soak test and its benchmark: a
// survey node assembled as the instrument object assembles it, the commands
// four callers run (two each, every one answered by a reply of its own
// kind), and the emulator's fault plan that gives each caller's k-th command
// the fault a schedule names, so that every command's result is known.
#pragma once
#include "instrument/datalogger.h"
#include "instrument/tavcom.h"
#include "platform/clock.h"
#include "protocol/catalogue.h"
#include "protocol/snode.h"
#include "protocol_rig.h"
#include "tavsim.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tav::test {

// The receive pool and queues, the data node, the survey logger and the
// command layer, linked and stopped in the instrument object's order.
class SurveyRig {
public:
  explicit SurveyRig(std::string logBase) : base_(std::move(logBase)) {
    logQueue.Init(ReceiveQueues::kCapacity);
    node.Link(&queues.data, &logQueue);
    logger.Link(&logQueue, &queues.pool);
  }
  ~SurveyRig() { Disconnect(); }

  // Starts the data node and the logger, connects to the port and opens the
  // survey log: 0, or the first failing step's result.
  int Connect(const std::string& port) {
    node.Reset();
    if (const int r = logger.Start(); r != 0) return r;
    if (const int r = node.Start(); r != 0) return r;
    com = std::make_unique<TAVCOM>(&queues.pool, &queues.replies, &queues.data);
    if (const int r = com->SerialConnect(port.c_str(), 115200); r != 0) return r;
    return logger.LogOpen(base_.c_str(), nullptr);
  }

  // Waits up to timeoutMs for every receive buffer to be back in the pool.
  bool PoolFull(uint32_t timeoutMs) {
    const uint64_t deadline = platform::TickMs() + timeoutMs;
    while (queues.pool.Count() != ReceiveQueues::kCapacity) {
      if (platform::TickMs() > deadline) return false;
      platform::SleepMs(2);
    }
    return true;
  }

  // Ends the connection as the instrument object does: the logger, the
  // command layer with its serial node, the data node. Returns the
  // milliseconds it took.
  uint64_t Disconnect() {
    const uint64_t start = platform::TickMs();
    logger.Stop();
    logger.LogClose();
    com.reset();
    node.Stop();
    return platform::TickMs() - start;
  }

  // Sequence numbers of the log's measurement lines, in file order.
  std::vector<uint32_t> LoggedRecords() const {
    std::vector<uint32_t> seen;
    std::ifstream in(base_ + "_em.csv");
    std::string line;
    while (std::getline(in, line)) {
      unsigned id = 0, seq = 0;
      if (std::sscanf(line.c_str(), "%u,%u,", &id, &seq) == 2) seen.push_back(seq);
    }
    return seen;
  }

  ReceiveQueues queues;
  FFQ logQueue{"qC4"};
  SNODE node;
  DataLogger logger;
  std::unique_ptr<TAVCOM> com;

private:
  std::string base_;
};

template <class T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// One command a soak caller runs.
struct SoakOp {
  const char* name;
  uint8_t command;    // type byte of the command it sends
  uint32_t timeoutMs; // its reply time-out
  int noReply;        // its result when no valid reply comes
  // Runs it once; *same tells whether a reply taken carried the emulator's values.
  int (*run)(TAVCOM& com, const tavsim::State& state, bool* same);
};

constexpr int kSoakCallers = 4;

// A parameter record through its getter; *same: it equals the emulator's.
template <class Record>
int GetRecord(TAVCOM& com, int (TAVCOM::*get)(Record*), const Record& want, bool* same) {
  Record got{};
  const int r = (com.*get)(&got);
  *same = SameBytes(got, want);
  return r;
}

// Caller t runs kSoakOps[t][0] and [1] in turn. No two commands share a reply
// kind, so a late or repeated reply can never pass for another's.
inline const SoakOp kSoakOps[kSoakCallers][2] = {
    {{"GetBaud", BAUD::kType, 2000, 1,
      [](TAVCOM& com, const tavsim::State& s, bool* same) {
        uint32_t baud = 0;
        uint16_t option = 0;
        const int r = com.GetBaud(2, &baud, &option);
        *same = baud == s.bauds.at(2).first && option == s.bauds.at(2).second;
        return r;
      }},
     {"Echo", EECHO::kType, 1000, -1,
      [](TAVCOM& com, const tavsim::State&, bool* same) {
        *same = true;
        return com.Echo(0x5A);
      }}},
    {{"GetHWPar", GHW::kType, 2000, -1,
      [](TAVCOM& com, const tavsim::State& s, bool* same) { return GetRecord(com, &TAVCOM::GetHWPar, s.active.hw, same); }},
     {"GetOperPar", GOPER::kType, 2000, -1,
      [](TAVCOM& com, const tavsim::State& s, bool* same) {
        return GetRecord(com, &TAVCOM::GetOperPar, s.active.oper, same);
      }}},
    {{"GetBasicPar", TAVBASE::kType, 2000, -1,
      [](TAVCOM& com, const tavsim::State& s, bool* same) {
        return GetRecord(com, &TAVCOM::GetBasicPar, s.active.basic, same);
      }},
     {"GetAncillaryPar", GANCILLARY::kType, 2000, -1,
      [](TAVCOM& com, const tavsim::State& s, bool* same) { return GetRecord(com, &TAVCOM::GetAncillaryPar, s.anc, same); }}},
    {{"GetTAC", GTAC::kType, 2000, -1,
      [](TAVCOM& com, const tavsim::State& s, bool* same) { return GetRecord(com, &TAVCOM::GetTAC, s.tac, same); }},
     {"GetDebug", GDEBUG::kType, 2000, -1,
      [](TAVCOM& com, const tavsim::State& s, bool* same) {
        DebugRecord debug{};
        const int r = com.GetDebug(&debug);
        *same = debug.value[0] == s.debug.value[0] && debug.value[1] == s.debug.value[1];
        return r;
      }}},
};

// Caller t's k-th command (k from 0) gets this fault.
using SoakSchedule = std::function<tavsim::ReplyFault(int caller, int k)>;

// The emulator's plan for a schedule: counts each caller's commands as they
// arrive (a caller's commands arrive in the order it sends them).
inline std::function<tavsim::ReplyFault(const std::vector<uint8_t>&)> SoakPlan(SoakSchedule schedule) {
  auto next = std::make_shared<std::array<int, kSoakCallers>>();
  return [schedule = std::move(schedule), next](const std::vector<uint8_t>& command) {
    for (int t = 0; t < kSoakCallers; ++t) {
      for (const SoakOp& op : kSoakOps[t]) {
        if (command.size() > 3 && command[3] == op.command) return schedule(t, (*next)[t]++);
      }
    }
    return tavsim::ReplyFault{};
  };
}

inline bool CostsATimeout(const tavsim::ReplyFault& f) {
  return f.kind == tavsim::ReplyFault::kDrop || f.kind == tavsim::ReplyFault::kDelay ||
         f.kind == tavsim::ReplyFault::kTruncate || f.kind == tavsim::ReplyFault::kSensor;
}

// What one caller did.
struct SoakTally {
  int commands = 0;
  std::vector<std::string> wrong; // one line per command with another result than its fault calls for
};

// Runs caller t's commands from k = 0 until `done(k)`, each result checked
// against the result its scheduled fault calls for. After a late reply the
// caller waits until it has surely arrived, so that it cannot pass for the
// answer to the caller's next command of the same kind.
inline void RunSoakCaller(TAVCOM& com, const tavsim::State& state, int t, const SoakSchedule& schedule,
                          const std::function<bool(int k)>& done, SoakTally& tally) {
  for (int k = 0; !done(k); ++k) {
    const SoakOp& op = kSoakOps[t][k % 2];
    const tavsim::ReplyFault fault = schedule(t, k);
    const int expected = CostsATimeout(fault) ? op.noReply : 0;
    bool same = false;
    const int r = op.run(com, state, &same);
    ++tally.commands;
    if (r != expected || (r == 0 && !same)) {
      tally.wrong.push_back(std::string(op.name) + " #" + std::to_string(k) + " (fault " +
                            std::to_string(int(fault.kind)) + "): result " + std::to_string(r) + ", expected " +
                            std::to_string(expected) + (r == 0 && !same ? ", other values" : ""));
    }
    if (fault.kind == tavsim::ReplyFault::kDelay && fault.delayMs > op.timeoutMs) {
      platform::SleepMs(fault.delayMs - op.timeoutMs + 400);
    }
  }
}

} // namespace tav::test
