// The instrument: joins the line (link, framing, output) to the model
// (state and commands), the streaming schedule and the boot loader.
//
// `mu` guards everything but the framer and the link, which belong to the
// link's thread. Replies pass a test's reply filter without the lock held.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "acquisition.h"
#include "bootrom.h"
#include "framing.h"
#include "link.h"
#include "model.h"
#include "output.h"
#include "tavsim.h"

namespace tavsim {

using Clock = std::chrono::steady_clock;

// The link's thread drives this object: NextService says when to come back, Received feeds input,
// and Serve frames commands, runs the schedule and writes queued output.
struct Instrument::Impl final : Link::Client {
  explicit Impl(const Options& o)
      : opt(o), model(o.seed), output(o.seed, counters, o.recordStream),
        acquisition(o.streamRateHz, o.streamFreqs, counters), boot(o.bootMode, o.bootChecksum) {
    // Narrows the factory sets to the mask in the options.
    model.state.KeepSets(o.sets);
    model.survey.SetArea(o.area);
    // The same hook that SilentAfter sets later.
    output.hooks.serve = o.silentAfter;
  }

  const Options opt;
  std::mutex mu;
  std::condition_variable logCv;
  Counters counters;
  Model model;
  Output output;
  Acquisition acquisition;
  BootRom boot;
  // Filled before the boot and serving checks, so it also holds commands that got no reply;
  // WaitForCommands waits on it through logCv.
  std::vector<Packet> log; // every framed command

  CommandFramer framer;
  Link link;

  // Link::Client
  Link::Wait NextService(Clock::time_point now) override;
  // The boot loader and the command framing both see every byte.
  void Received(const uint8_t* data, size_t size, Clock::time_point at) override {
    {
      std::lock_guard lock(mu);
      boot.Received(data, size, at, output);
    }
    // Fed outside the lock, since only the link's thread touches the framer.
    framer.Add(data, size, at);
  }
  void Serve(Link& line) override;

  void HandleCommand(Packet command);
  void Tick(Clock::time_point now);
};

Link::Wait Instrument::Impl::NextService(Clock::time_point now) {
  std::lock_guard lock(mu);
  bool pending = output.Backlog() > 0;
  // Unpaced streaming and time series refill as soon as the line takes bytes.
  if (!pending && !boot.Active() && acquisition.Unpaced(model)) return {now, false};
  // The earliest pending piece of work; each source gives max() when it has none.
  auto until = std::min({output.NextDue(), boot.NextPrompt(), framer.Deadline()});
  // While the boot loader runs, records are not scheduled, matching Tick, which halts acquisition
  // then.
  if (!boot.Active()) until = std::min(until, acquisition.NextRecord());
  return {until, pending};
}

void Instrument::Impl::Serve(Link& line) {
  // Framing runs without mu held, because HandleCommand and the rejected callback each take the
  // lock themselves.
  framer.Frame(Clock::now(), [this](Packet command) { HandleCommand(std::move(command)); },
               [this](uint8_t byte) {
                 if (opt.verbose) std::fprintf(stderr, "tavsim: skipped input byte 0x%02X\n", byte);
                 std::lock_guard lock(mu);
                 ++counters.rejected;
               });
  std::lock_guard lock(mu);
  Tick(Clock::now());
  output.Flush(line);
}

void Instrument::Impl::HandleCommand(Packet command) {
  Packet reply;
  Output::Filter filter;
  ReplyFault fault;
  {
    std::lock_guard lock(mu);
    log.push_back(command);
    ++counters.commands;
    logCv.notify_all();
    // Logged above, but left unanswered.
    if (boot.Active()) return; // the boot loader answers no command
    if (!output.Serving()) return;
    if (output.Refusing()) {
      // Answered, but nothing it asked for happens.
      const State kept = model.state;
      reply = model.Answer(command);
      model.state = kept;
      output.Refuse(reply);
    } else {
      reply = model.Answer(command);
    }
    // An empty reply, such as a programming step faulted to kNoAnswer, sends nothing.
    if (reply.empty() || !output.Screen(command, reply, &filter, &fault)) return;
  }
  // The test's filter runs without the lock; if it returns false, the reply is dropped.
  if (filter && !Output::RunFilter(filter, command, reply)) return;
  std::lock_guard lock(mu);
  output.Reply(std::move(reply), Clock::now(), fault);
}

// Due output is released first; in boot mode only the boot loader's prompts and stalled-packet
// handling run.
void Instrument::Impl::Tick(Clock::time_point now) {
  output.ReleaseDue(now);
  if (boot.Active()) {
    acquisition.Halt();
    boot.Tick(now, output);
    return;
  }
  acquisition.Tick(now, model, output);
}

// ---------------------------------------------------------------------------

Instrument::Instrument() : Instrument(Options{}) {}
Instrument::Instrument(Options options) : impl_(std::make_unique<Impl>(options)) {}
// Stopping in the destructor body ends the link while impl_, its client, still exists.
Instrument::~Instrument() { Stop(); }

bool Instrument::Start() {
  Impl& m = *impl_;
  // An already running instrument is left as it is: nothing is cleared.
  if (m.link.Running()) return true;
  m.framer.Clear();
  m.link.SetBaud(m.opt.baud);
  {
    std::lock_guard lock(m.mu);
    m.output.Clear();
    // Keeps the current boot mode but restarts its transfer, with the first prompt due now.
    m.boot.Set(m.boot.Active(), Clock::now());
  }
  return m.link.Start(m);
}

void Instrument::Stop() { impl_->link.Stop(); }

const std::string& Instrument::PortPath() const { return impl_->link.Path(); }

State Instrument::GetState() {
  std::lock_guard lock(impl_->mu);
  return impl_->model.state;
}

void Instrument::SetState(const State& state) {
  ModifyState([&](State& s) { s = state; });
}

// Wake is called after the lock is released.
void Instrument::ModifyState(const std::function<void(State&)>& f) {
  {
    std::lock_guard lock(impl_->mu);
    f(impl_->model.state);
  }
  impl_->link.Wake();
}

void Instrument::SetReplyDelayMs(uint32_t ms) {
  std::lock_guard lock(impl_->mu);
  impl_->output.hooks.delayMs = ms;
}

void Instrument::DropReplies(int count) {
  std::lock_guard lock(impl_->mu);
  impl_->output.hooks.drop = count;
}

void Instrument::SilentAfter(int count) {
  std::lock_guard lock(impl_->mu);
  impl_->output.hooks.serve = count;
}

void Instrument::RefuseCommand(int n, uint8_t status) {
  std::lock_guard lock(impl_->mu);
  impl_->output.hooks.refuseIn = n;
  impl_->output.hooks.refuseStatus = status;
}

void Instrument::ForceStatus(uint8_t type, uint8_t status) {
  std::lock_guard lock(impl_->mu);
  impl_->output.hooks.forced[type] = status;
}

void Instrument::ClearForcedStatus() {
  std::lock_guard lock(impl_->mu);
  impl_->output.hooks.forced.clear();
}

void Instrument::SetReplyFilter(
    std::function<bool(const std::vector<uint8_t>&, std::vector<uint8_t>&)> filter) {
  std::lock_guard lock(impl_->mu);
  impl_->output.hooks.filter = std::move(filter);
}

void Instrument::SetNoise(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->output.hooks.noise = on;
}

void Instrument::SetTrailingNoise(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->output.hooks.trailingNoise = on;
}

void Instrument::SetFaultPlan(std::function<ReplyFault(const std::vector<uint8_t>&)> plan) {
  std::lock_guard lock(impl_->mu);
  impl_->output.hooks.plan = std::move(plan);
}

std::vector<std::vector<uint8_t>> Instrument::Commands() {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

void Instrument::ClearCommands() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

// Counts every command logged since the last ClearCommands, including earlier ones; returns false
// on timeout.
bool Instrument::WaitForCommands(size_t n, uint32_t timeoutMs) {
  std::unique_lock lock(impl_->mu);
  return impl_->logCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return impl_->log.size() >= n; });
}

void Instrument::SendRaw(const void* data, size_t size) {
  {
    std::lock_guard lock(impl_->mu);
    // Bytes are queued as they are, outside any packet framing or model.
    impl_->output.Raw(static_cast<const uint8_t*>(data), size);
  }
  impl_->link.Wake();
}

// The next `times` arrivals of `block` answer `status` (kNoAnswer: no reply) and each counts a
// block error; this replaces any earlier plan for that block.
void Instrument::FailBlock(uint16_t block, int times, int status) {
  ModifyState([&](State& s) { s.progFaults.blocks[block] = {times, status}; });
}

void Instrument::FailFinish(int status) {
  // Only the next finishing PROGC is affected; this replaces a finish fault not yet spent.
  ModifyState([&](State& s) { s.progFaults.finish = ProgFault{1, status}; });
}

void Instrument::SetBootMode(bool on) {
  {
    std::lock_guard lock(impl_->mu);
    // Files received so far are kept; the transfer in progress starts over.
    impl_->boot.Set(on, Clock::now());
  }
  impl_->link.Wake();
}

void Instrument::SetBootFault(const BootFault& fault) {
  std::lock_guard lock(impl_->mu);
  impl_->boot.SetFault(fault);
}

std::vector<std::vector<uint8_t>> Instrument::BootFiles() {
  std::lock_guard lock(impl_->mu);
  return impl_->boot.Files();
}

std::string Instrument::BootStages() {
  std::lock_guard lock(impl_->mu);
  return impl_->boot.Stages();
}

void Instrument::SetStreamRate(double hz) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->acquisition.SetRate(hz, Clock::now());
  }
  impl_->link.Wake();
}

void Instrument::SetRecordTap(std::function<void(const std::vector<uint8_t>&)> tap) {
  std::lock_guard lock(impl_->mu);
  impl_->output.hooks.tap = std::move(tap);
}

Instrument::Counters Instrument::GetCounters() {
  std::lock_guard lock(impl_->mu);
  return impl_->counters;
}

std::vector<uint32_t> Instrument::StreamedRecords() {
  std::lock_guard lock(impl_->mu);
  return impl_->output.Streamed();
}

} // namespace tavsim
