// Frequency, correction and current tables, page by page (at most 20 entries
// a page; the host asks for the next page by its first index in `extra`).
#include <algorithm>
#include <vector>

#include "model.h"

namespace tavsim {

namespace {

// Entries of a table of `total` from `first` that one page carries.
size_t PageCount(size_t total, uint8_t first) { return first < total ? std::min(kPageEntries, total - first) : 0; }

// RFREQ: first index, total, freqbase, count byte (n | swmode << 5), entries.
Packet FreqPage(Model& m, const std::vector<uint16_t>& table, uint8_t swmode, uint8_t first, uint8_t status) {
  size_t total = std::min<size_t>(table.size(), 255);
  size_t n = PageCount(total, first);
  uint8_t p[4 + 2 * kPageEntries] = {};
  p[0] = first;
  p[1] = uint8_t(total);
  p[2] = m.state.active.freqbase;
  p[3] = uint8_t(n | (swmode << 5));
  for (size_t i = 0; i < n; ++i) Wr16(p + 4 + 2 * i, table[first + i]);
  return m.Reply(kRFREQ, status, p, 4 + 2 * n);
}

// RCORR, RCURRENTS: first index, total, selector, n, 16-bit value, spare, pairs.
Packet PairPage(Model& m, uint8_t type, const std::vector<IQPair>& table, uint8_t which, uint16_t value,
                uint8_t first, uint8_t status) {
  size_t total = std::min<size_t>(table.size(), 255);
  size_t n = PageCount(total, first);
  uint8_t p[8 + 8 * kPageEntries] = {};
  p[0] = first;
  p[1] = uint8_t(total);
  p[2] = which;
  p[3] = uint8_t(n);
  Wr16(p + 4, value);
  for (size_t i = 0; i < n; ++i) {
    WrF(p + 8 + 8 * i, table[first + i].ip);
    WrF(p + 12 + 8 * i, table[first + i].qd);
  }
  return m.Reply(type, status, p, 8 + 8 * n);
}

Packet GetCurrents(Model& m, const Request& r) {
  return PairPage(m, kRCURRENTS, m.state.currents, r.sub, m.state.currentsValue, r.extra, kStatusOk);
}

// GFREQ: 1 transmit, 2 receive, 0 the transmit table too.
Packet GetFreqs(Model& m, const Request& r) {
  const Config& c = m.state.active;
  if (r.sub > 2) return FreqPage(m, {}, 0, r.extra, kStatusBadArgument);
  return r.sub == 2 ? FreqPage(m, c.rx, c.rxSwmode, r.extra, kStatusOk)
                    : FreqPage(m, c.tx, c.txSwmode, r.extra, kStatusOk);
}

// SFREQ page: first index, total, freqbase, count byte (n | swmode << 5),
// entries. Selector 1 transmit, 2 receive, 0 both.
Packet SetFreqs(Model& m, const Request& r) {
  const uint8_t* pl = r.payload;
  if (r.sub > 2 || r.size < 4) return m.Ack(kStatusPageRefused);
  size_t first = pl[0], total = pl[1], n = pl[3] & 0x1F;
  uint8_t swmode = pl[3] >> 5;
  if (n > kPageEntries || r.size < 4 + 2 * n || first + n > total) return m.Ack(kStatusPageRefused);
  Config& c = m.state.active;
  c.freqbase = pl[2];
  auto store = [&](std::vector<uint16_t>& t) {
    t.resize(total);
    for (size_t i = 0; i < n; ++i) t[first + i] = Rd16(pl + 4 + 2 * i);
  };
  if (r.sub != 2) {
    store(c.tx);
    c.txSwmode = swmode;
  }
  if (r.sub != 1) {
    store(c.rx);
    c.rxSwmode = swmode;
  }
  return m.Ack(kStatusOk);
}

// CORR: 1 quotient, 2 offset.
Packet GetCorr(Model& m, const Request& r) {
  const Config& c = m.state.active;
  if (r.sub < 1 || r.sub > 2) return PairPage(m, kRCORR, {}, r.sub, 0, r.extra, kStatusBadArgument);
  return r.sub == 1 ? PairPage(m, kRCORR, c.quot, r.sub, c.quotId, r.extra, kStatusOk)
                    : PairPage(m, kRCORR, c.offs, r.sub, c.offsId, r.extra, kStatusOk);
}

// SCORR page: first index, total, selector, n, table id, spare, pairs.
Packet SetCorr(Model& m, const Request& r) {
  const uint8_t* pl = r.payload;
  if (r.sub < 1 || r.sub > 2 || r.size < 8) return m.Ack(kStatusPageRefused);
  size_t first = pl[0], total = pl[1], n = pl[3];
  if (n > kPageEntries || r.size < 8 + 8 * n || first + n > total) return m.Ack(kStatusPageRefused);
  Config& c = m.state.active;
  std::vector<IQPair>& t = r.sub == 1 ? c.quot : c.offs;
  (r.sub == 1 ? c.quotId : c.offsId) = Rd16(pl + 4);
  t.resize(total);
  for (size_t i = 0; i < n; ++i) t[first + i] = {RdF(pl + 8 + 8 * i), RdF(pl + 12 + 8 * i)};
  return m.Ack(kStatusOk);
}

constexpr HandlerEntry kHandlers[] = {
    {kCURRENTS, "CURRENTS", GetCurrents},
    {kGFREQ, "GFREQ", GetFreqs},
    {kSFREQ, "SFREQ", SetFreqs},
    {kCORR, "CORR", GetCorr},
    {kSCORR, "SCORR", SetCorr},
};

} // namespace

std::span<const HandlerEntry> TableHandlers() { return kHandlers; }

} // namespace tavsim
