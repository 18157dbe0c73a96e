// TAVCOM: the command layer. One object per connection; it owns the serial
// node and offers one operation per instrument command.
//
// Every operation builds its command on the stack, runs one transaction to
// sensor 1 (SetTime: to the caller's sensor), copies the reply into the
// caller's record and returns one integer:
//   0 success, 1 not connected, 2 bad argument (nothing sent in these cases),
//   -1 / 1 / 11 / 12 from the transaction, otherwise a fold of the
//   transaction result and the reply status bytes, marked on each operation:
//   rule A  transaction result + sum of the status bytes (ResultPlusStatus),
//   rule B  0 when that sum s is 0, else s + 100 (HundredPlusStatus).
// Getters leave the caller's record as it was when no reply arrived.
// Operations may be called from any thread; the transaction lock serialises
// them. Nothing here allocates per operation.
#pragma once
#include "WcTAV32.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace tav {

class FFQ;
class SERIAL;
class COMMAND;
class RESPONSE;

// Results shared with the instrument object (nothing sent).
constexpr int kNotConnected = TAV_ERR_NOT_CONNECTED;
constexpr int kBadArgument = TAV_ERR_BAD_ARGUMENT;

// Serial connect results beyond those of SERIAL::Open (20, 21, 22).
constexpr int kConnectRxFailed = 120;
constexpr int kConnectTxFailed = 121;
constexpr int kConnectAttachFailed = 122;

class TAVCOM {
public:
  // pool: free receive buffers ("qCR"); reply: replies ("qC2"); data:
  // streaming packets ("qC3").
  TAVCOM(FFQ* pool, FFQ* reply, FFQ* data);
  // Destroys the serial node: stops its threads and closes the port.
  ~TAVCOM();
  TAVCOM(const TAVCOM&) = delete;
  TAVCOM& operator=(const TAVCOM&) = delete;

  // Opens the port, links the queues and starts the transmit and receive
  // threads. 0; 20 cannot open, 21 cannot configure, 22 no events; 122 the
  // node refused to attach, 121 / 120 the transmit / receive thread did not
  // start. A failed connect leaves what was made in place for the destructor.
  int SerialConnect(const char* portPath, uint32_t baud);
  bool IsConnected() const { return connected_.load() != 0; }
  // Reads and clears the boot prompt flag of the node (false without node).
  bool TakeBootPrompt();
  // One raw transaction (firmware programming, calibration): 1 when not
  // connected, else the transaction result.
  int Transact(COMMAND& command, RESPONSE& expected, uint16_t& count, uint32_t timeoutMs, int sensorId = 1);
  SERIAL* Node() { return node_.get(); }
  // Sensors in use: 1 after connect, then what GetIDArray found.
  uint16_t SensorCount() const { return sensorCount_.load(); }

  int Echo(uint8_t value);                                   // 1 s, rule A
  int GetDebug(DebugRecord* record);                          // rule A
  // Status word, record and id of the answering sensor; result: replies
  // with a non-zero status byte + 100 x transaction result.
  int GetTAVStatus(uint32_t* words, StatusRecord* status, uint16_t* ids);
  // ids[i] = id of reply i; count in: replies wanted (0 means 1), out: replies
  // that came. Rule A.
  int GetIDArray(char* ids, uint16_t* count, uint32_t timeoutMs);
  int SetIDArray();                                           // rule A
  int PowerOff();                                             // rule B
  int CfgRecall(uint8_t set);                                 // rule B
  int CfgSave(uint8_t set);                                   // rule B
  int CfgDelete(uint8_t set);                                 // rule B
  int CoreUnlock();                                           // rule B
  int CoreComSave();                                          // 3 s, rule B
  int CoreComRecall();                                        // 3 s, rule B
  int CoreInfoSave();                                         // 3 s, rule B
  int CoreInfoRecall();                                       // 3 s, rule B
  int GetAncillaryPar(AncillaryPar* par);                     // transaction result
  int SetAncillaryPar(const AncillaryPar* par);               // rule A
  int GetBasicPar(BasicPar* par);                             // transaction result
  int SetBasicPar(const BasicPar* par);                       // rule A
  int GetOperPar(OperPar* par);                               // transaction result
  int SetOperPar(const OperPar* par);                         // rule A
  int GetTAC(TACPar* par);                                    // transaction result
  int SetTAC(const TACPar* par, uint8_t mode);                // rule A
  int GetHWPar(HWPar* par);                                   // transaction result
  int SetHWPar(const HWPar* par);                             // rule A
  int SetADAS(int first, int second);                         // rule B

  // Paged tables (20 entries per page). Reads: number of pages whose
  // entry counts do not add up to the total (0 or 1), or the first failing
  // transaction's result. Writes: number of failed pages (transaction failed
  // or status 64 or more); every page is sent.
  int GetFreqs(int which, FreqTable* table);                  // which 0, 1, 2
  int SetFreqs(int which, const FreqTable* table);            // which 0, 1, 2
  int GetCorr(int which, CorrTable* table);                   // which 1, 2
  int SetCorr(int which, const CorrTable* table);             // which 1, 2
  int GetCurrents(CurrentsTable* table);

  // 0, or 1 on any failure or when another port answered (outputs untouched).
  int GetBaud(uint8_t port, uint32_t* baud, uint16_t* option);
  int SetBaud(uint8_t port, uint32_t baud, uint16_t option);  // rule A
  // count (optional) in: replies wanted, out: replies that came. Rule B.
  int SetRT(uint8_t port, int enable, uint8_t* count = nullptr);
  int RunEM(int run);                                         // 5 s / 1 s, rule A
  int LogUSB(int on);                                         // 5 s; statuses + 100 x transaction result
  int SendRTMsg(uint8_t port, const RTMessage* message);      // rule B
  // 100 without sending when sensorId is 0; replies (optional) gets the
  // number of replies. Rule B.
  int SetTime(uint8_t sensorId, uint32_t seconds, uint8_t flag, uint8_t b1, uint8_t b2, uint8_t* replies);
  int TxReset(int flag);                                      // rule B
  int Command2B(uint8_t value, uint8_t* count = nullptr);     // rule B
  int SetTSC(uint16_t first, uint16_t second);                // rule B
  // One entry per reply with status 0; count as for SetRT. 5 s, rule B.
  int GetFWVersion(FWVersion* versions, uint8_t* count = nullptr);

private:
  // One transaction; replies in: wanted, out: accepted (0 when nothing was
  // sent).
  int Exchange(COMMAND& command, RESPONSE& reply, uint16_t& replies, uint32_t timeoutMs, int sensorId = 1);
  // One ACK-answered command: transaction result + sum of the status bytes.
  int Acked(COMMAND& command, uint32_t timeoutMs, uint16_t& replies, int sensorId = 1);
  // Rule A and rule B for a command that expects one ACK (or count ACKs);
  // both check the connection first.
  int ResultPlusStatus(COMMAND& command, uint32_t timeoutMs);
  int HundredPlusStatus(COMMAND& command, uint32_t timeoutMs, uint8_t* count = nullptr);
  // Rule B for a command sent as the catalogue builds it; extra, when given
  // (a configuration set), replaces its extra byte.
  template <class Command>
  int HundredPlusStatus(uint32_t timeoutMs, std::optional<uint8_t> extra = std::nullopt);
  // A parameter record through its get command and reply (result: the
  // transaction's), or its set command (rule A; subCode: header byte 4).
  // Each prints its error line, if it has one, when the result is not 0.
  template <class Get, class Reply, class Record>
  int GetRecord(Record* par, const char* errorLine);
  template <class Set, class Record>
  int SetRecord(const Record* par, const char* errorLine, uint8_t subCode = 0);
  template <class Reply, class Store>
  int ReadPages(COMMAND& request, Reply& reply, Store store);
  template <class Command, class Fill>
  int WritePages(Command& command, uint16_t count, Fill fill);

  FFQ* pool_;
  FFQ* reply_;
  FFQ* data_;
  std::unique_ptr<SERIAL> node_;
  std::atomic<uint16_t> sensorCount_{1};
  std::atomic<uint8_t> connected_{0};
};

} // namespace tav
