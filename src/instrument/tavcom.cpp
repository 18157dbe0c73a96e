/*
 * Runs instrument commands over a serial link. Each operation checks the connection, builds its
 * command on the stack and sends it through Exchange, which calls the serial node's Transact. It
 * then folds the transaction result with the status bytes of the replies. Summed adds up those
 * status bytes while replies are decoded, and ReadPages and WritePages split frequency, correction
 * and current tables into pages of kPageEntries entries. SerialConnect must succeed before any
 * operation is admitted, and it also resets sensorCount_, which GetIDArray later overwrites.
 */
#include "instrument/tavcom.h"

#include "platform/serial.h"
#include "protocol/catalogue.h"
#include "transport/report.h"
#include "transport/serial_node.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tav {

namespace {

// The same factor also multiplies the transaction result in GetTAVStatus and LogUSB, and SetTime
// returns it bare for sensor id 0.
constexpr int kInstrumentFailure = 100; // instrument-side failure x is reported as 100 + x
// WritePages counts a page as failed at an ACK status of 64 or more, so 63 still passes.
constexpr uint8_t kPageFailedStatus = 64;
// GetFreqs stores this when the first page reports a freqbase of 0.
constexpr uint8_t kDefaultFreqbase = 30;

// All timeouts are milliseconds and are passed straight to the node as timeoutMs.
constexpr uint32_t kTimeoutShort = 1000;
constexpr uint32_t kTimeout = 2000;
constexpr uint32_t kTimeoutCore = 3000;
constexpr uint32_t kTimeoutLong = 5000;

// Rule B fold: a sum of 0 stays 0 and a sum of 3 becomes 103. The sum includes the transaction
// result, so a result of -1 with no status gives 99.
int HundredPlus(int sum) { return sum == 0 ? 0 : sum + kInstrumentFailure; }

// A reply object that also adds up the status bytes (extra) of the replies it
// accepts. The transaction decodes every reply into one object, so after
// several replies, or after a rejected packet of another kind, the object's
// own header holds only the last packet's status.
template <class Reply>
class Summed : public Reply {
public:
  // Only a packet that parses as this reply kind adds to the counters, so a foreign packet changes
  // neither sum nor refused.
  int Parse(const uint8_t* packet) override {
    const int r = Reply::Parse(packet);
    if (r == kParseOk) {
      statusSum += this->extra;
      if (this->extra != 0) ++refused;
    }
    return r;
  }

  int statusSum = 0; // status bytes of the accepted replies
  int refused = 0;   // accepted replies with a non-zero status
};

// Prints an operation's error line (if it has one) when the result is not 0.
int Report(const char* format, int result) {
  // The format takes one %d for the result, and a null format prints nothing; the result is passed
  // back unchanged.
  if (result != 0 && format != nullptr) SayFormat(TAV_DIAG_ERROR, Stream::Out, format, result);
  return result;
}

// Copies a text field up to its NUL, at most bound characters, and fills the
// rest of the field with zeros. The default bound keeps the copy
// NUL-terminated inside the field.
template <size_t N>
void CopyText(char (&to)[N], const char (&from)[N], size_t bound = N - 1) {
  // With N = 8 and the default bound 7, a field with no NUL gives 7 copied characters and one zero
  // byte. With bound N, a full field is copied without a terminator, though any unused tail is
  // still zeroed.
  size_t n = 0;
  while (n < bound && from[n] != '\0') ++n;
  std::memcpy(to, from, n);
  std::memset(to + n, 0, N - n);
}

void CopyAncillary(AncillaryPar& to, const AncillaryPar& from, size_t bound) {
  CopyText(to.hw, from.hw, bound);
  CopyText(to.project, from.project, bound);
  CopyText(to.serialNo, from.serialNo, bound);
  CopyText(to.date, from.date, bound);
  CopyText(to.devname, from.devname, bound);
  CopyText(to.adc, from.adc, bound);
}

// The caller's record from a reply, and a command's record from the caller's.
// Plain records travel whole; the ancillary texts are copied up to their NUL
// and zero-filled, a received one bounded so that it stays NUL-terminated.
template <class Record>
void Received(Record& to, const Record& from) {
  to = from;
}
// A received ancillary text is bounded one short of the field, so the caller always gets a
// terminated string.
void Received(AncillaryPar& to, const AncillaryPar& from) { CopyAncillary(to, from, sizeof to.hw - 1); }
template <class Record>
void ToSend(Record& to, const Record& from) {
  to = from;
}
// Outgoing texts may fill the whole field; only the part after the NUL is zeroed.
void ToSend(AncillaryPar& to, const AncillaryPar& from) { CopyAncillary(to, from, sizeof to.hw); }

// Stores the entries of one received page at their table positions; entries
// beyond the table are dropped.
template <class Page, class Entry>
void StorePage(const Page& page, const Entry* entries, Entry* table) {
  // first is the page's table index: a page with first 20 and 20 entries fills positions 20 to 39,
  // and any position at TAV_MAX_FREQS or above is skipped.
  for (int j = 0; j < page.Entries(); ++j) {
    const int at = page.first + j;
    if (at < TAV_MAX_FREQS) table[at] = entries[j];
  }
}

// Caps the stored count at the table size, matching the entries StorePage keeps.
uint16_t StoredCount(uint8_t total) { return std::min<uint16_t>(total, TAV_MAX_FREQS); }

// The store step of ReadPages for a table of pairs (corrections, currents):
// count and head (the id or value field) from the first page, then each
// page's pairs.
template <class Table>
auto StorePairs(const RCORR& reply, Table& table, uint16_t Table::*head) {
  // The lambda holds reply and table by reference and reads reply after each Exchange has refilled
  // it, so both must outlive ReadPages. head is a member pointer naming the table's id or value
  // field.
  return [&reply, &table, head](bool firstPage) {
    const CorrPage& page = reply.page;
    if (firstPage) {
      table.count = StoredCount(page.total);
      table.*head = page.value;
    }
    StorePage(page, page.pairs, table.pair);
  };
}

void PrintConnectError(int code, const char* what) {
  SayFormat(TAV_DIAG_ERROR, Stream::Err, "TAVCOM-ERR(%d):%s\n\r", code, what);
}

} // namespace

TAVCOM::TAVCOM(FFQ* pool, FFQ* reply, FFQ* data) : pool_(pool), reply_(reply), data_(data) {}

// The connection flag is cleared before the node is destroyed, so IsConnected turns false first.
TAVCOM::~TAVCOM() {
  connected_ = 0;
  node_.reset();
}

int TAVCOM::SerialConnect(const char* portPath, uint32_t baud) {
  // A repeated connect replaces the node, and the unique_ptr destroys the earlier one.
  node_ = std::make_unique<SERIAL>();
  const int opened = node_->Open(portPath, baud);
  // Only the cannot-open code gets the detailed reason; other Open failures return their bare
  // code.
  if (opened == platform::kSerialCannotOpen) {
    // The bare code tells an operator nothing: say why, and what helps.
    const platform::OpenFailure why = platform::LastOpenFailure();
    // An error of 0 means no reason was recorded, and "; " is printed only when a remedy text
    // exists.
    TAV_ERROR("tav", "TAVCOM::SerialConnect", "cannot open %s: %s%s%s", portPath != nullptr ? portPath : "",
              why.error != 0 ? why.reason.c_str() : "unknown reason", *why.remedy != '\0' ? "; " : "", why.remedy);
  }
  if (opened != 0) return opened;
  sensorCount_ = 1;
  // The queues are linked before Attach, which needs them in place.
  node_->Link(pool_, reply_, data_);
  if (node_->Attach() != 0) {
    PrintConnectError(kConnectAttachFailed, "serial Connect");
    return kConnectAttachFailed;
  }
  // The flag is set before the threads start, so after a 121 or 120 result IsConnected still
  // reports true.
  connected_ = 1;
  if (node_->StartTx() != 0) {
    PrintConnectError(kConnectTxFailed, "start serial Tx");
    return kConnectTxFailed;
  }
  if (node_->StartRx() != 0) {
    PrintConnectError(kConnectRxFailed, "start serial Rx");
    return kConnectRxFailed;
  }
  return 0;
}

bool TAVCOM::TakeBootPrompt() { return node_ != nullptr && node_->TakeBootPrompt(); }

int TAVCOM::Transact(COMMAND& command, RESPONSE& expected, uint16_t& count, uint32_t timeoutMs, int sensorId) {
  // Exchange itself does not check the connection; every public path checks it first.
  if (!IsConnected()) return kNotConnected;
  return Exchange(command, expected, count, timeoutMs, sensorId);
}

int TAVCOM::Exchange(COMMAND& command, RESPONSE& reply, uint16_t& replies, uint32_t timeoutMs, int sensorId) {
  const int r = node_->Transact(sensorId, command, reply, replies, timeoutMs);
  // For these two results the reply count is forced to 0, so the callers' copy loops copy nothing.
  // Other failures keep the count the node set.
  if (r == kTooManyReplies || r == kNoTransmitBuffer) replies = 0;
  return r;
}

int TAVCOM::Acked(COMMAND& command, uint32_t timeoutMs, uint16_t& replies, int sensorId) {
  Summed<ACK> ack;
  const int r = Exchange(command, ack, replies, timeoutMs, sensorId);
  // For example, a result of 0 with two ACKs of status 2 and 0 returns 2.
  return r + ack.statusSum;
}

int TAVCOM::ResultPlusStatus(COMMAND& command, uint32_t timeoutMs) {
  if (!IsConnected()) return kNotConnected;
  uint16_t replies = 1;
  return Acked(command, timeoutMs, replies);
}

int TAVCOM::HundredPlusStatus(COMMAND& command, uint32_t timeoutMs, uint8_t* count) {
  if (!IsConnected()) return kNotConnected;
  // With a null count one ACK is wanted. The number that came is written back truncated to a byte.
  uint16_t replies = count != nullptr ? *count : 1;
  const int sum = Acked(command, timeoutMs, replies);
  if (count != nullptr) *count = uint8_t(replies);
  return HundredPlus(sum);
}

template <class Command>
int TAVCOM::HundredPlusStatus(uint32_t timeoutMs, std::optional<uint8_t> extra) {
  // The command is sent as default-built; only the configuration commands pass a set number into
  // extra.
  Command command;
  if (extra) command.extra = *extra;
  return HundredPlusStatus(command, timeoutMs);
}

// ---------------------------------------------------------------------------
// Single commands.

int TAVCOM::Echo(uint8_t value) {
  EECHO command;
  command.subCode = value;
  return ResultPlusStatus(command, kTimeoutShort);
}

int TAVCOM::GetDebug(DebugRecord* record) {
  if (!IsConnected()) return kNotConnected;
  if (record == nullptr) return kBadArgument;
  GDEBUG request;
  Summed<RDEBUG> reply;
  uint16_t replies = 1;
  const int r = Exchange(request, reply, replies, kTimeout);
  // Copies only when a reply came and its status is 0; otherwise the caller's record stays as it
  // was.
  if (replies > 0 && reply.extra == 0) {
    record->value[0] = reply.value[0];
    record->value[1] = reply.value[1];
    std::memcpy(record->byte, reply.byte, sizeof record->byte);
    // This must follow the memcpy, which would otherwise overwrite it with the reply's own byte.
    record->byte[3] = uint8_t(reply.items); // items actually held
    record->items = reply.data;
  }
  return r + reply.statusSum;
}

int TAVCOM::GetTAVStatus(uint32_t* words, StatusRecord* status, uint16_t* ids) {
  if (!IsConnected()) return kNotConnected;
  if (words == nullptr || status == nullptr || ids == nullptr) return kBadArgument;
  STATUS request;
  Summed<RSTATUS> reply;
  uint16_t replies = 1;
  const int r = Exchange(request, reply, replies, kTimeout);
  // The three arrays need room for as many entries as replies reports, which is normally 1.
  for (uint16_t i = 0; i < replies; ++i) {
    words[i] = reply.word;
    status[i] = reply.record;
    // The low four bits of the address are kept as the id, giving 0 to 15.
    ids[i] = reply.address & 0x0F;
  }
  // The result is not rule A: one refused reply with a result of 0 gives 1, and a result of -1
  // gives -100 plus the refusals.
  return reply.refused + kInstrumentFailure * r;
}

int TAVCOM::GetIDArray(char* ids, uint16_t* count, uint32_t timeoutMs) {
  if (!IsConnected()) return kNotConnected;
  if (ids == nullptr || count == nullptr) return kBadArgument;
  GId request;
  Summed<RId> reply;
  // A requested count of 0 is treated as 1.
  uint16_t replies = *count != 0 ? *count : 1;
  const int r = Exchange(request, reply, replies, timeoutMs);
  for (uint16_t i = 0; i < replies; ++i) ids[i] = char(reply.address & 0x0F);
  // The sensor count is taken from replies whatever r is; a too-many-replies or no-buffer result
  // sets it to 0.
  sensorCount_ = replies;
  *count = replies;
  return r + reply.statusSum;
}

int TAVCOM::SetIDArray() {
  if (!IsConnected()) return kNotConnected;
  SId command;
  command.record = IdBlock{{1, 1, 1, 0}};
  // The error line is printed only when the rule A result is non-zero.
  return Report("error: SetIDArray=%d\r\n\r", ResultPlusStatus(command, kTimeout));
}

int TAVCOM::PowerOff() { return HundredPlusStatus<POWEROFF>(kTimeout); }
// The configuration set number goes into the command's extra byte.
int TAVCOM::CfgRecall(uint8_t set) { return HundredPlusStatus<RECCFG>(kTimeout, set); }
int TAVCOM::CfgSave(uint8_t set) { return HundredPlusStatus<SAVCFG>(kTimeout, set); }
int TAVCOM::CfgDelete(uint8_t set) { return HundredPlusStatus<DELCFG>(kTimeout, set); }
int TAVCOM::CoreUnlock() { return HundredPlusStatus<CORE>(kTimeout); }
// The core store and recall commands get the 3 s timeout.
int TAVCOM::CoreComSave() { return HundredPlusStatus<SAVCORECOM>(kTimeoutCore); }
int TAVCOM::CoreComRecall() { return HundredPlusStatus<RECCORECOM>(kTimeoutCore); }
int TAVCOM::CoreInfoSave() { return HundredPlusStatus<SAVCOREINFO>(kTimeoutCore); }
int TAVCOM::CoreInfoRecall() { return HundredPlusStatus<RECCOREINFO>(kTimeoutCore); }

// ---------------------------------------------------------------------------
// Parameter records: one line per operation names its command, its reply and
// its error line.

template <class Get, class Reply, class Record>
int TAVCOM::GetRecord(Record* par, const char* errorLine) {
  if (!IsConnected()) return kNotConnected;
  if (par == nullptr) return kBadArgument;
  Get request;
  Reply reply;
  uint16_t replies = 1;
  const int r = Exchange(request, reply, replies, kTimeout);
  // Overload resolution picks the bounded text copy for AncillaryPar and a whole-record copy
  // otherwise. The reply's status byte plays no part in the result.
  if (replies > 0) Received(*par, reply.record);
  return Report(errorLine, r);
}

template <class Set, class Record>
int TAVCOM::SetRecord(const Record* par, const char* errorLine, uint8_t subCode) {
  if (!IsConnected()) return kNotConnected;
  if (par == nullptr) return kBadArgument;
  Set command;
  // SetTAC passes its mode here; every other setter sends 0.
  command.subCode = subCode;
  ToSend(command.record, *par);
  return Report(errorLine, ResultPlusStatus(command, kTimeout));
}

int TAVCOM::GetAncillaryPar(AncillaryPar* par) {
  return GetRecord<GANCILLARY, RANCILLARY>(par, "error: GET ANCILLARY=%d\r\n\r");
}
// Has no error line, so a failure prints nothing.
int TAVCOM::SetAncillaryPar(const AncillaryPar* par) { return SetRecord<SANCILLARY>(par, nullptr); }
int TAVCOM::GetBasicPar(BasicPar* par) { return GetRecord<TAVBASE, REMBASE>(par, "error: GetSystem=%d\r\n\r"); }
int TAVCOM::SetBasicPar(const BasicPar* par) { return SetRecord<SEMBASE>(par, "error: SetBasicPar=%d\r\n\r"); }
int TAVCOM::GetOperPar(OperPar* par) { return GetRecord<GOPER, ROPER>(par, "error: GetOperPar=%d\r\n\r"); }
int TAVCOM::SetOperPar(const OperPar* par) { return SetRecord<SOPER>(par, "error: SetOperPar=%d\r\n\r"); }
int TAVCOM::GetTAC(TACPar* par) { return GetRecord<GTAC, RTAC>(par, "error: TAVCOM::GetTAC=%d\r\n"); }
// "SetHW" in SetTAC's line is the system's own text (the same as SetHWPar's); keep it.
int TAVCOM::SetTAC(const TACPar* par, uint8_t mode) {
  return SetRecord<STAC>(par, "error: TAVCOM::SetHW=%d\r\n\r", mode);
}
int TAVCOM::GetHWPar(HWPar* par) { return GetRecord<GHW, RHW>(par, "error: TAVCOM::GetHWPar=%d\r\n"); }
int TAVCOM::SetHWPar(const HWPar* par) { return SetRecord<SHW>(par, "error: TAVCOM::SetHW=%d\r\n\r"); }

int TAVCOM::SetADAS(int first, int second) {
  SADAS command;
  // Any non-zero argument is sent as 1.
  command.subCode = first != 0 ? 1 : 0;
  command.extra = second != 0 ? 1 : 0;
  return HundredPlusStatus(command, kTimeout);
}

// ---------------------------------------------------------------------------
// Paged tables.

// Requests page after page (first index 0, 20, 40, ...) until the total of
// the first page is covered; store(firstPage) takes each page from reply.
template <class Reply, class Store>
int TAVCOM::ReadPages(COMMAND& request, Reply& reply, Store store) {
  int total = 0;
  int received = 0;
  // pages starts at 1 so the first request is always sent; the real count comes from its total. A
  // total of 45 gives (44)/20+1 = 3 pages, requested with first index 0, 20 and 40.
  for (int k = 0, pages = 1; k < pages; ++k) {
    // The total fits in a byte, so at most 13 pages are needed, and the highest first index, 240,
    // still fits in extra.
    request.extra = uint8_t(kPageEntries * k);
    uint16_t replies = 1;
    const int r = Exchange(request, reply, replies, kTimeout);
    // A failed page ends the read at once: earlier pages stay stored and the rest of the table is
    // left as it was.
    if (r != 0) return r;
    if (k == 0) {
      total = reply.page.total;
      // For a total of 0, (-1)/20 truncates to 0 in C++, so one page is still read.
      pages = (total - 1) / kPageEntries + 1; // a total of 0 still takes one page
    }
    store(k == 0);
    received += reply.page.Entries();
  }
  // For example, a total of 45 with pages of 20, 20 and 4 entries sums to 44 and returns 1.
  return received != total ? 1 : 0;
}

// Sends the table page by page; fill(first, n) puts the page's entries into
// command. Every page is sent; the result counts the failed ones.
template <class Command, class Fill>
int TAVCOM::WritePages(Command& command, uint16_t count, Fill fill) {
  // A count of 45 gives 3 pages of 20, 20 and 5 entries. A count of 0 still sends one page with 0
  // entries.
  const int pages = (int(count) - 1) / kPageEntries + 1;
  int failed = 0;
  for (int k = 0; k < pages; ++k) {
    const int first = kPageEntries * k;
    const int n = std::min<int>(count, first + kPageEntries) - first;
    command.page.first = uint8_t(first);
    // The callers reject counts above TAV_MAX_FREQS before the count is narrowed into this byte.
    command.page.total = uint8_t(count);
    fill(first, n);
    ACK ack;
    uint16_t replies = 1;
    const int r = Exchange(command, ack, replies, kTimeout);
    // A plain ACK is used, so the status checked is the one in the header of the last decoded
    // packet.
    if (r != 0 || ack.status >= kPageFailedStatus) ++failed;
  }
  return failed;
}

int TAVCOM::GetFreqs(int which, FreqTable* table) {
  if (!IsConnected()) return kNotConnected;
  // which must be 0 to TAV_FREQ_RX, which is 2 by the header.
  if (table == nullptr || which < 0 || which > TAV_FREQ_RX) return kBadArgument;
  GFREQ request;
  request.subCode = uint8_t(which);
  RFREQ reply;
  return ReadPages(request, reply, [&](bool firstPage) {
    const FreqPage& page = reply.page;
    if (firstPage) {
      table->count = StoredCount(page.total);
      table->freqbase = page.freqbase != 0 ? page.freqbase : kDefaultFreqbase;
      // countByte keeps swmode in its top three bits and the entry count in the low five. For
      // example, 0x34 gives swmode 1 and 20 entries.
      table->swmode = page.countByte >> 5;
    }
    StorePage(page, page.freqs, table->freqs);
  });
}

int TAVCOM::SetFreqs(int which, const FreqTable* table) {
  if (!IsConnected()) return kNotConnected;
  if (table == nullptr || which < 0 || which > TAV_FREQ_RX || table->count > TAV_MAX_FREQS) return kBadArgument;
  SFREQ command;
  command.subCode = uint8_t(which);
  // freqbase is set once, since the same command object is reused for every page.
  command.page.freqbase = table->freqbase;
  return WritePages(command, table->count, [&](int first, int n) {
    // n is at most 20, so it fits below the swmode bits.
    command.page.countByte = uint8_t(n | (table->swmode << 5));
    std::copy_n(table->freqs + first, n, command.page.freqs);
  });
}

int TAVCOM::GetCorr(int which, CorrTable* table) {
  if (!IsConnected()) return kNotConnected;
  if (table == nullptr || which < TAV_CORR_QUOT || which > TAV_CORR_OFFS) return kBadArgument;
  CORR request;
  request.subCode = uint8_t(which);
  RCORR reply;
  return ReadPages(request, reply, StorePairs(reply, *table, &CorrTable::id));
}

int TAVCOM::SetCorr(int which, const CorrTable* table) {
  if (!IsConnected()) return kNotConnected;
  if (table == nullptr || which < TAV_CORR_QUOT || which > TAV_CORR_OFFS || table->count > TAV_MAX_FREQS) {
    return kBadArgument;
  }
  SCORR command;
  command.subCode = uint8_t(which);
  // The page carries which again, and the table id as its value field, on every page.
  command.page.third = uint8_t(which);
  command.page.value = table->id;
  return WritePages(command, table->count, [&](int first, int n) {
    command.page.countByte = uint8_t(n);
    std::copy_n(table->pair + first, n, command.page.pairs);
  });
}

int TAVCOM::GetCurrents(CurrentsTable* table) {
  if (!IsConnected()) return kNotConnected;
  if (table == nullptr) return kBadArgument;
  CURRENTS request;
  RCURRENTS reply;
  // The current table keeps its head field in value, where a correction table uses id.
  return ReadPages(request, reply, StorePairs(reply, *table, &CurrentsTable::value));
}

// ---------------------------------------------------------------------------
// Ports, streaming, time.

int TAVCOM::GetBaud(uint8_t port, uint32_t* baud, uint16_t* option) {
  if (!IsConnected()) return kNotConnected;
  if (baud == nullptr || option == nullptr) return kBadArgument;
  BAUD request;
  request.extra = port;
  Summed<RBAUD> reply;
  uint16_t replies = 1;
  const int r = Exchange(request, reply, replies, kTimeout);
  // Any transaction failure, a non-zero status or a reply for another port returns 1 and leaves
  // both outputs untouched.
  if (r + reply.statusSum != 0 || reply.port != port) return 1;
  *baud = reply.baud;
  *option = reply.option;
  return 0;
}

int TAVCOM::SetBaud(uint8_t port, uint32_t baud, uint16_t option) {
  SBAUD command;
  command.port = port;
  command.option = option;
  command.baud = baud;
  return ResultPlusStatus(command, kTimeout);
}

int TAVCOM::SetRT(uint8_t port, int enable, uint8_t* count) {
  RT command;
  command.subCode = enable != 0 ? 1 : 0;
  command.extra = port;
  return HundredPlusStatus(command, kTimeout, count);
}

int TAVCOM::RunEM(int run) {
  EM command;
  command.subCode = run != 0 ? 1 : 0;
  // Starting gets 5 s, while stopping gets 1 s.
  return ResultPlusStatus(command, run != 0 ? kTimeoutLong : kTimeoutShort);
}

int TAVCOM::LogUSB(int on) {
  if (!IsConnected()) return kNotConnected;
  LOGUSB command;
  command.subCode = on != 0 ? 1 : 0;
  Summed<ACK> ack;
  uint16_t replies = 1;
  const int r = Exchange(command, ack, replies, kTimeoutLong);
  // The status sum is not passed through HundredPlus here, and the transaction result is scaled by
  // 100.
  return ack.statusSum + kInstrumentFailure * r;
}

int TAVCOM::SendRTMsg(uint8_t port, const RTMessage* message) {
  if (!IsConnected()) return kNotConnected;
  if (message == nullptr) return kBadArgument;
  SRTMSG command;
  command.extra = port;
  command.message = *message;
  return HundredPlusStatus(command, kTimeout);
}

int TAVCOM::SetTime(uint8_t sensorId, uint32_t seconds, uint8_t flag, uint8_t b1, uint8_t b2, uint8_t* replies) {
  if (!IsConnected()) return kNotConnected;
  // Sensor id 0 is refused with 100 and nothing is sent.
  if (sensorId == 0) return kInstrumentFailure;
  STIME command;
  command.seconds = seconds;
  command.flag = flag;
  command.byte1 = b1;
  command.byte2 = b2;
  // Bit 0 marks seconds within 1 to kSecondsPerDay-1, and bit 1 a non-zero flag. For example, 3600
  // s with flag 0 gives 1, and 0 s with flag 1 gives 2.
  command.validity = uint8_t((seconds >= 1 && seconds < kSecondsPerDay ? 1 : 0) | (flag != 0 ? 2 : 0));
  uint16_t count = 1;
  // This is the only command that goes to the caller's sensor rather than sensor 1.
  const int sum = Acked(command, kTimeout, count, sensorId);
  if (replies != nullptr) *replies = uint8_t(count);
  return HundredPlus(sum);
}

int TAVCOM::TxReset(int flag) {
  TXRESET command;
  // Only exactly 1 selects subCode 1; 2 or -1 send 0.
  command.subCode = flag == 1 ? 1 : 0;
  return HundredPlusStatus(command, kTimeout);
}

int TAVCOM::Command2B(uint8_t value, uint8_t* count) {
  COMMAND2B command;
  command.subCode = value;
  return HundredPlusStatus(command, kTimeout, count);
}

int TAVCOM::SetTSC(uint16_t first, uint16_t second) {
  TSC command;
  // The arguments go into values in reverse order, and values[0] stays as the command was built.
  command.values[1] = second;
  command.values[2] = first;
  return HundredPlusStatus(command, kTimeout);
}

int TAVCOM::GetFWVersion(FWVersion* versions, uint8_t* count) {
  if (!IsConnected()) return kNotConnected;
  if (versions == nullptr) return kBadArgument;
  GFWVERSION request;
  Summed<RFWVERSION> reply;
  uint16_t replies = count != nullptr ? *count : 1;
  const int r = Exchange(request, reply, replies, kTimeoutLong);
  if (count != nullptr) *count = uint8_t(replies);
  // next advances only when an entry is written, so the copied versions are packed from the front
  // of versions with no gaps.
  FWVersion* next = versions;
  for (uint16_t i = 0; i < replies; ++i) {
    if (reply.extra != 0) continue;
    // The default bound keeps both texts NUL-terminated inside their fields.
    CopyText(next->version, reply.record.version);
    CopyText(next->ident, reply.record.ident);
    ++next;
  }
  return HundredPlus(r + reply.statusSum);
}

} // namespace tav
