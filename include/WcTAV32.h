// WcTAV32: PC-side access to a TAV multi-frequency electromagnetic induction
// instrument over a serial line.
//
// This is the one header for clients of libWcTAV32.so (WcTAV32.dll on
// Windows). It declares
//   - the parameter records that travel between the PC and the instrument,
//   - ITAV, the interface to one instrument connection (obtain it with
//     createTAVObject, end it with DisConnect or destroyTAVObject),
//   - the flat C API that works on the library's current object.
//
// Conventions
//   - Every operation returns an int; 0 is success. The values are named
//     below (Results), with the rule by which each command operation folds
//     the instrument's status into its result.
//   - No call throws. Diagnostics are printed (standard output for
//     "ERROR:[...]" and "error: ..." lines, standard error for queue, data node
//     and command-layer diagnostics), or handed to a client's handler
//     (SetDiagnosticsHandler).
//   - Instrument commands run on the caller's thread and block until the
//     reply arrives or times out (1 to 15 s, see each call). Calls from several
//     threads are serialised inside the library. Data getters never block
//     longer than a record copy.
//   - Records are plain, naturally aligned, little-endian structures; the
//     caller owns them and the library fills or reads them during the call.
//   - Frequencies are held in units of freqbase hertz (25 or 30).
#ifndef WCTAV32_H
#define WCTAV32_H

#include <cstdint>

#if defined(_WIN32)
// Marked only where the library defines its exports (the build defines
// WcTAV32_EXPORTS there): elsewhere the mark would export type information
// of internal classes too. Clients call through the import library.
#if defined(WcTAV32_EXPORTS)
#define WCTAV_API __declspec(dllexport)
#else
#define WCTAV_API
#endif
#elif defined(WCTAV_BUILDING)
#define WCTAV_API __attribute__((visibility("default")))
#else
#define WCTAV_API
#endif

// ---------------------------------------------------------------------------
// Results. Some values mean different things for different operations (21,
// 22, 101, 102): the operation decides.
enum : int {
  TAV_OK = 0,
  TAV_ERR_NO_REPLY = -1,         // instrument commands: no reply within the time-out
  TAV_ERR_NOT_CONNECTED = 1,     // no object, not connected, or no calibration running (Calibrate);
                                 // transactions: fewer replies than expected
  TAV_ERR_BAD_ARGUMENT = 2,      // null record or name, selector out of range
  TAV_ERR_QUEUES = 4,            // Connect: a queue could not be made
  TAV_ERR_DATA_NODE = 5,         // Connect: the data node could not be made
  TAV_ERR_TOO_MANY_REPLIES = 11, // more than 15 replies requested
  TAV_ERR_NO_TX_BUFFER = 12,     // no free transmit buffer
  TAV_ERR_PORT_OPEN = 20,        // Connect: the port cannot be opened (busy, missing, no rights)
  TAV_ERR_PORT_CONFIG = 21,      // Connect: the port cannot be configured
  TAV_NO_NEW_DATA = 21,          // data getters (slots 6 to 13, GetIQEMD, GetPOSD, GetGPSGGA):
                                 // nothing new since the last read
  TAV_ERR_PORT_EVENTS = 22,      // Connect: the port cannot be given its events
  TAV_ERR_FILE = 22,             // LogOpen, TSLogOpen, CfgFileRead/Write, AncFileRead/Write,
                                 // SaveCfgToFile, LoadCfgFromFile: a file cannot be made, read or written
  TAV_REFUSED = 100,             // rule B: 100 + x, the instrument answered with status x (99: no reply)
  TAV_ERR_LOG_ON = 101,          // LogOpen: logging is on already
  TAV_ERR_IMAGE = 101,           // Firware: image missing, unreadable, empty or too large
  TAV_ERR_IMAGE_KIND = 102,      // Firware: the sensor's kind is unknown or the image is not of it
  TAV_ERR_NO_RX_BUFFER = 102,    // no free receive buffer (printed; the packet is lost)
  TAV_ERR_THREAD = 103,          // Connect: a thread cannot be started
  TAV_ERR_IMAGE_CHECKSUM = 110,  // Firware: the sensor found the image's checksum wrong
  TAV_ERR_QUEUE_READY = 1247,    // a queue set up twice
};
// How command operations fold the instrument's status byte into the result
// (the status of every accepted reply is summed):
//   rule A  transaction result + status: Echo, SetIDArray, SetAncillaryPar,
//           SetBasicPar, SetOperPar, SetTAC, SetHWPar, SetBaud, RunEM;
//   rule B  0 when result + status is 0, else 100 + result + status
//           (TAV_REFUSED + x; 99 for no reply): PowerOff, CfgRecall, CfgSave,
//           CfgSaveAlt/Def, CfgRecallAlt/Def/Fact, CfgDelete, CoreUnlock,
//           CoreComSave/Recall, CoreInfoSave/Recall, SetADAS, SetRT,
//           SendRTMsg, SetTime, TxReset, Command2B, SetTSC;
//   LogUSB  status + 100 x transaction result;
//   pages   SetFreqs, SetCorr: the number of pages not accepted (a status of
//           64 or more refuses a page; no reply counts too);
//   result  the getters (GetDebug, GetTAVStatus, GetIDArray, GetAncillaryPar,
//           GetBasicPar, GetOperPar, GetTAC, GetHWPar, GetFreqs, GetCorr,
//           GetCurrents, GetBaud, GetFWVersion): the transaction result
//           only; the status is not looked at.

// Levels of the diagnostics lines (SetDiagnosticsHandler).
enum : int {
  TAV_DIAG_ERROR = 0,    // a failure: "ERROR:[...]", "error: ...", "TAVCOM-ERR", "SNODE-ERR", "ERR-FFQ", ...
  TAV_DIAG_WARNING = 1,  // something the caller should know, nothing failed for good
  TAV_DIAG_PROGRESS = 2, // progress of a long operation (firmware blocks, calibration counts)
  TAV_DIAG_INFO = 3,     // what was done or found ("opening file:", versions, prompts)
};

// ---------------------------------------------------------------------------
// Configuration sets kept by the instrument.
enum : uint8_t {
  SYS_CFG_BOOT = 0,   // default set, loaded at power-on ("def")
  SYS_CFG_CAL = 1,    // calibration set ("cal")
  SYS_CFG_FACT0 = 2,  // factory set ("fact")
  SYS_CFG_ALT = 3,    // alternative set ("alt")
  SYS_CFG_TMP = 4,    // parks the active configuration ("tmp")
  SYS_CFG_FACT1 = 5,  // second factory set ("fac1")
  SYS_CFG_FACT2 = 6,  // third factory set ("fac2")
  SYS_CFG_CALFAC = 7, // factory calibration set ("calfac")
};

// "which" selectors.
enum : int {
  TAV_FREQ_TX = 1,   // frequency tables: transmitter
  TAV_FREQ_RX = 2,   //                   receiver
  TAV_CORR_QUOT = 1, // correction tables: quotient (gain)
  TAV_CORR_OFFS = 2, //                    offset
};

// ITAV::Calibrate: its steps, and what they count and write.
enum : int {
  TAV_CAL_PROGRESS = 0,    // first = ON count, second = OFF count
  TAV_CAL_ON = 1,          // (re)start the ferrite ON acquisition (free air: free air)
  TAV_CAL_OFF = 2,         // (re)start the ferrite OFF acquisition (free air: free air)
  TAV_CAL_ACCEPT = 4,      // write the result into the instrument and end
  TAV_CAL_END = 16,        // end without writing
  TAV_CAL_FERRITE = 17,    // start a ferrite calibration
  TAV_CAL_FREE_AIR = 18,   // start a free-air calibration
  TAV_CAL_FERRITE_ALSO = 19, // as TAV_CAL_FERRITE
};
constexpr int TAV_CAL_FERRITE_RECORDS = 50;      // records ON, and OFF
constexpr int TAV_CAL_FREE_AIR_RECORDS = 150;
constexpr int TAV_CAL_REFUSED = 2;               // accept: nothing written, still running
constexpr uint16_t TAV_CAL_TABLE_ID = 12345;     // id of a table written by accept

constexpr int TAV_MAX_FREQS = 20;   // entries of every frequency/correction table
constexpr int TAV_TS_RING = 120;    // capacity of the time-series ring

// ---------------------------------------------------------------------------
// Parameter records.

struct BasicPar {
  uint16_t bpfiltersz; // averaging length
  uint16_t tavtype;    // model number; low byte shown as a digit after "TAV"
  char cfgname[24];    // configuration name, NUL-terminated
  uint32_t spare;
};

struct OperPar {
  float txical;     // transmitter current calibration
  float txerrthres; // current error threshold (fraction)
  uint16_t bpmeansz;
  uint16_t bpmediansz;
  uint16_t smoothfact;
  uint16_t smoothres;
  uint16_t outform;
  uint16_t rushmode;
  uint16_t opermode;
  uint16_t gainrx;
  uint16_t gainref;
  uint16_t spare[3];
};

struct HWPar {
  uint16_t nfs; // samples per frame
  uint16_t spare;
  uint32_t fs;  // sampling rate
  float LH;     // coil inductance, henry
  float Rcoil;
  float Rfet;
  float Rbatt;
  float Volt;
  float Imax;
  float geometry;
  float powerln; // power-line frequency
};

struct TACPar {
  int16_t modelType;
  uint16_t autoEnable;
  int32_t lowerLimit; // Hz
  int32_t upperLimit; // Hz
  float height;       // m
  float separation;   // coil separation radius, m
  uint32_t spare;
};

struct AncillaryPar {
  char hw[12];
  char project[12];
  char serialNo[12];
  char date[12];
  char devname[12];
  char adc[12];
};

struct FreqTable {
  uint16_t count;
  uint8_t freqbase; // hertz per unit
  uint8_t swmode;   // switching mode (3 bits); 0 = combined
  uint16_t freqs[TAV_MAX_FREQS];
};

struct IQPair {
  float ip; // in-phase
  float qd; // quadrature
};

struct CorrTable {
  uint16_t count;
  uint16_t id;       // table id (12345 after a calibration, 100 from files)
  uint32_t reserved; // left untouched by the operations
  IQPair pair[TAV_MAX_FREQS];
};

struct CurrentsTable {
  uint16_t count;
  uint16_t value;
  uint32_t reserved;
  IQPair pair[TAV_MAX_FREQS]; // one pair per transmit frequency
};

struct StatusRecord {
  uint32_t mdTime;
  uint16_t logSeqNum;
  uint16_t gpsDate;
  uint16_t gpsStat;
  uint8_t gpsFixQ;
  uint8_t gpsSatN;
  uint8_t txtMode;
  uint8_t logError;
  char logSurname[5];
  char nul;
};

struct FWVersion {
  char version[24]; // firmware version text, e.g. "VOVIZ.230101"
  char ident[24];   // second identification string
};

struct DebugRecord {
  uint32_t value[2];
  uint8_t byte[4]; // byte[2] = kind (1 text, 2 u16 items, 3 u32 items), byte[3] = item count
  union {
    char text[232];
    uint16_t u16[116];
    uint32_t u32[58];
  } items;
};

// A raw message for an instrument port: length, then the bytes (at most 30 sent).
struct RTMessage {
  uint16_t length;
  uint8_t bytes[30];
};

// Column header of the survey measurement file.
struct LogOptions {
  uint16_t freqCount;  // number of entries of freqs used
  uint16_t multiplier; // each frequency is printed as freqs[i] * multiplier
  uint16_t freqs[TAV_MAX_FREQS];
};

// The working configuration, as kept in a configuration file.
struct CfgRecord {
  HWPar hw;
  OperPar oper;
  BasicPar basic;
  FreqTable rx;
  FreqTable tx;
  CorrTable quot;
  CorrTable offs;
};

// Calibration data: the calibration set's Rx frequencies and corrections.
struct CalRecord {
  FreqTable freqs;
  CorrTable quot;
  CorrTable offs;
};

// Records of the flat API.
struct IQEMD {
  uint16_t count;    // number of frequency pairs
  uint16_t valueA;   // the record's 8-bit field before the count
  uint16_t received; // records received since the last read
  uint16_t valueB;   // the record's 16-bit status field
  IQPair pair[TAV_MAX_FREQS];
};

struct POSD {
  uint16_t f2, f3, f4, f5; // GGAD fields F2..F5 (F4 hours, F5 minutes)
  float f6;                // seconds
  uint16_t f10;
  float f11;
  uint16_t f12;
  float f13;
};

struct GPSGGA {
  uint32_t time;   // F1
  uint8_t quality; // the GGAD packet's extra byte
  uint8_t value;   // low byte of F2
  uint16_t f3, f4, f5;
  uint16_t f10, f12;
  float f6, f7, f8, f9;
  float f11, f13, f14;
  uint16_t f15;
};

static_assert(sizeof(BasicPar) == 32);
static_assert(sizeof(OperPar) == 32);
static_assert(sizeof(HWPar) == 40);
static_assert(sizeof(TACPar) == 24);
static_assert(sizeof(AncillaryPar) == 72);
static_assert(sizeof(FreqTable) == 44);
static_assert(sizeof(CorrTable) == 168);
static_assert(sizeof(CurrentsTable) == 168);
static_assert(sizeof(StatusRecord) == 20);
static_assert(sizeof(FWVersion) == 48);

// ---------------------------------------------------------------------------
// ITAV: one instrument connection. Slot order is part of the binary
// interface: other programs call these operations by position. Never reorder.
class WCTAV_API ITAV {
public:
  ITAV();
  ITAV(const ITAV&);
  ITAV& operator=(const ITAV&);
  virtual ~ITAV();                                                  // 0

  virtual int Connect(int portNumber) = 0;                          // 1: n-th serial port of the machine (COMn on Windows)
  virtual int Connect(const char* portName) = 0;                    // 2: device path; 0, 4, 5, 20-22, 120-122
  virtual bool IsConnected() = 0;                                   // 3
  virtual int DisConnect() = 0;                                     // 4: destroys this object
  virtual const char* GetLibVersion() = 0;                          // 5

  // Data getters: 0 new data copied, 21 nothing new since the last call,
  // 1 not connected. Arrays hold TAV_MAX_FREQS entries unless said.
  virtual int GetTSValue(float* value, uint32_t* time, uint16_t* count,
                         uint16_t* status) = 0;                      // 6
  virtual int GetTSHistory(float* values, uint32_t* times, uint16_t* count,
                           uint16_t* enabled, uint32_t* lost) = 0;   // 7: arrays of TAV_TS_RING; empties the ring
  virtual int GetUEMD(float* a1, float* a2, float* b1, float* b2, uint32_t* time,
                      uint16_t* count, uint16_t* valueA, uint16_t* valueB,
                      uint16_t* received) = 0;                       // 8
  virtual int GetSigIPQValues(float* sum, float* ip, float* qd, uint32_t* time,
                              uint16_t* count, uint16_t* valueA, uint16_t* valueB,
                              uint16_t* received) = 0;               // 9
  virtual int GetSigIValues(float* values, uint32_t* time, uint16_t* count,
                            uint16_t* valueA, uint16_t* valueB,
                            uint16_t* received) = 0;                 // 10
  virtual int GetSigQValues(float* values, uint32_t* time, uint16_t* count,
                            uint16_t* valueA, uint16_t* valueB,
                            uint16_t* received) = 0;                 // 11
  virtual int GetRADAS(uint32_t* two, uint32_t* four, uint16_t* count) = 0; // 12
  virtual int GetTACD(float* two, float* first, float* second, uint16_t* count,
                      uint32_t* time, uint16_t* status, uint16_t* received) = 0; // 13

  // Instrument commands (time-out 2 s unless said).
  virtual int PowerOff() = 0;                                       // 14
  virtual int Echo(uint8_t value) = 0;                              // 15: 1 s
  virtual int GetDebug(DebugRecord* record) = 0;                    // 16
  virtual int GetTAVStatus(uint32_t* words, StatusRecord* status,
                           uint16_t* ids) = 0;                      // 17
  virtual int GetIDArray(char* ids, uint16_t* count, uint32_t timeoutMs) = 0; // 18
  virtual int SetIDArray() = 0;                                     // 19
  virtual int CfgRecall(uint8_t set) = 0;                           // 20
  virtual int CfgSave(uint8_t set) = 0;                             // 21
  virtual int CfgSaveAlt() = 0;                                     // 22
  virtual int CfgSaveDef() = 0;                                     // 23
  virtual int CfgRecallAlt() = 0;                                   // 24
  virtual int CfgRecallDef() = 0;                                   // 25
  virtual int CfgRecallFact() = 0;                                  // 26
  virtual int CfgDelete(uint8_t set) = 0;                           // 27
  virtual int CoreUnlock() = 0;                                     // 28
  virtual int CoreComSave() = 0;                                    // 29: 3 s
  virtual int CoreComRecall() = 0;                                  // 30: 3 s
  virtual int CoreInfoSave() = 0;                                   // 31: 3 s
  virtual int CoreInfoRecall() = 0;                                 // 32: 3 s
  virtual bool IsBootMode() = 0;                                    // 33: reads and clears the boot prompt flag
  virtual int GetAncillaryPar(AncillaryPar* par) = 0;               // 34
  virtual int SetAncillaryPar(const AncillaryPar* par) = 0;         // 35
  virtual int GetBasicPar(BasicPar* par) = 0;                       // 36
  virtual int SetBasicPar(const BasicPar* par) = 0;                 // 37
  virtual int GetOperPar(OperPar* par) = 0;                         // 38
  virtual int SetOperPar(const OperPar* par) = 0;                   // 39
  virtual int GetTAC(TACPar* par) = 0;                              // 40
  virtual int SetTAC(const TACPar* par, uint8_t mode) = 0;          // 41
  virtual int GetHWPar(HWPar* par) = 0;                             // 42
  virtual int SetHWPar(const HWPar* par) = 0;                       // 43
  virtual int SetADAS(int first, int second) = 0;                   // 44
  virtual int GetFreqs(int which, FreqTable* table) = 0;            // 45: which 0, 1, 2
  virtual int SetFreqs(int which, const FreqTable* table) = 0;      // 46
  virtual int GetCorr(int which, CorrTable* table) = 0;             // 47: which 1, 2
  virtual int SetCorr(int which, const CorrTable* table) = 0;       // 48
  virtual int GetCurrents(CurrentsTable* table) = 0;                // 49
  virtual int GetBaud(uint8_t port, uint32_t* baud, uint16_t* option) = 0; // 50
  virtual int SetBaud(uint8_t port, uint32_t baud, uint16_t option) = 0;   // 51
  virtual int SetRT(uint8_t port, int enable) = 0;                  // 52
  virtual int RunEM(int run) = 0;                                   // 53: 5 s starting, 1 s stopping
  virtual int LogUSB(int on) = 0;                                   // 54: 5 s
  virtual int SendRTMsg(uint8_t port, const RTMessage* message) = 0; // 55
  virtual int SetTime(uint8_t sensorId, uint32_t seconds, uint8_t flag,
                      uint8_t byte1, uint8_t byte2, uint8_t* replies) = 0; // 56
  virtual int TxReset(int flag) = 0;                                // 57
  virtual int Command2B(uint8_t value) = 0;                         // 58
  virtual int SetTSC(uint16_t first, uint16_t second) = 0;          // 59

  // Survey logging.
  virtual int TSLogOpen(const char* baseName) = 0;                  // 60: 0, 22 exists or cannot be created
  virtual int TSLogClose() = 0;                                     // 61
  virtual int LogOpen(const char* baseName, const LogOptions* options) = 0; // 62: 0, 101 already on, 22
  virtual int LogMark() = 0;                                        // 63
  virtual int LogPaused() = 0;                                      // 64
  virtual int LogClose() = 0;                                       // 65
  virtual int Reserved(int a, int b, int c) = 0;                    // 66

  // Configuration files.
  virtual int CfgFileRead(const char* path, AncillaryPar* anc, CfgRecord* cfg,
                          CalRecord* cal) = 0;                      // 67
  // The identity in the file is the instrument's (GetAncillaryPar); when it
  // cannot be read, no file is written and its result is returned.
  virtual int CfgFileWrite(const CfgRecord* cfg, const CalRecord* cal,
                           const char* path) = 0;                   // 68
  virtual int AncFileRead(const char* path, AncillaryPar* anc) = 0; // 69
  virtual int AncFileWrite(const AncillaryPar* anc, const char* path) = 0; // 70
  // Calibration, one per process, driven by the TAV_CAL_ steps. Accept
  // returns SetCorr's result (quotient table for ferrite, offset table for
  // free air), or TAV_CAL_REFUSED with nothing written while the result is
  // missing or not finite, or holds a zero quotient factor. 1: not
  // connected, no calibration running, or a start while one runs.
  virtual int Calibrate(int step, int* first, int* second) = 0;     // 71
  // The active configuration and the calibration set into a file, through
  // SYS_CFG_TMP, where the active configuration waits while the
  // calibration set is read. 0 only when the file is complete and the
  // active configuration is back; a file is written only when complete (an
  // instrument without calibration set gives an empty calibration part).
  // Non-zero with a line when the active configuration could not be
  // recalled: the calibration set is then active.
  virtual int SaveCfgToFile(const char* path) = 0;                  // 72
  // A file into the active configuration, the calibration set (when the
  // file has one) and the boot set; each set is saved only after all its
  // sends were accepted. On a failure nothing more is sent, the active
  // configuration is recalled from SYS_CFG_TMP (where it waits
  // during the load) and the first failure is returned.
  virtual int LoadCfgFromFile(const char* path) = 0;                // 73
  // Firmware programming. "Firware" is the published name: keep the spelling.
  // 0 only when every block was taken and the finish accepted the image.
  virtual int Firware(const char* imagePath) = 0;                   // 74
  virtual int GetFWVersion(FWVersion* versions) = 0;                // 75
};

// ---------------------------------------------------------------------------
// Factory and flat API. The flat functions work on the object that
// createTAVObject made last; without one they return their "no object" value
// (-1 unless said).
extern "C" {
WCTAV_API ITAV* createTAVObject();
WCTAV_API void destroyTAVObject(ITAV* object);

WCTAV_API bool IsConnected();             // false without an object
WCTAV_API const char* GetLibVersion();    // null without an object
WCTAV_API int Connect(int portNumber);
WCTAV_API int DisConnect();               // 0 also without an object
WCTAV_API int GetFWVersion(FWVersion* versions);
WCTAV_API int GPSPort(int on);
WCTAV_API int SetGPSBaud(int baud);
WCTAV_API int RunEM(int run);
WCTAV_API int PowerOff();
WCTAV_API int GetCurrents(CurrentsTable* table);
WCTAV_API int GetFreqs(int which, FreqTable* table);
WCTAV_API int SetFreqs(int which, FreqTable* table);
WCTAV_API int GetSigIPQValues(float* sum, float* ip, float* qd, uint32_t* time,
                              uint16_t* count, uint16_t* valueA, uint16_t* valueB,
                              uint16_t* received);
WCTAV_API int GetIQEMD(IQEMD* record, uint32_t* time);
WCTAV_API int GetPOSD(POSD* record, uint32_t* time);
WCTAV_API int LogUSB(int on);
WCTAV_API int LogOpen(char* name, LogOptions* options);
WCTAV_API int LogClose();
WCTAV_API int LogPaused();
WCTAV_API int LogMark();
WCTAV_API int CfgSaveDef();
WCTAV_API int CfgSaveAlt();
WCTAV_API int CfgRecallAlt();
WCTAV_API int CfgRecallDef();
WCTAV_API int CfgRecallFact();
WCTAV_API int SaveCfgToFile(const char* path);
WCTAV_API int LoadCfgFromFile(const char* path);

// Diagnostics. Every line the library prints (the text exactly as it would
// be printed, line ends included; a progress line may end in "\r" only) is
// handed to handler with its level (TAV_DIAG_...) instead of going to the
// standard output or error; null restores the default. Process-wide, for
// every object, with or without one. The handler is called from the thread
// that reports: the caller's (operations), the receive thread, the data
// thread, the logger thread, the calibration thread. Calls are serialised
// (one at a time, lines never mix); it must return soon and must not call
// instrument operations (it may call SetDiagnosticsHandler). After
// SetDiagnosticsHandler returns, the previous handler is not called again.
typedef void (*TavDiagnosticsHandler)(int level, const char* line, void* user);
WCTAV_API void SetDiagnosticsHandler(TavDiagnosticsHandler handler, void* user);
// Survey-file writes that failed (disk full, medium removed) since the last
// LogOpen; each is also reported as an error line. -1 without an object.
WCTAV_API int GetLogWriteErrors();

// Measurement queue: every electromagnetic record of sensor 1, in arrival
// order, for a client that must not miss one (the getters keep only the
// latest record). These functions take the object explicitly (one that
// createTAVObject made and that still exists), so they serve any object, not
// only the one made last; a null object gives -1.
//
// MeasurementQueueOpen(object, capacity) starts keeping records (capacity:
// TAV_QUEUE_MIN to TAV_QUEUE_MAX, allocated here, once); opening again
// empties the queue and numbers from 1 again. When the queue is full, the
// oldest record is overwritten: its number is missing from what is read, and
// lost counts it. 0, 1 not connected, 2 capacity out of range, 4 no memory.
//
// MeasurementQueueRead(object, records, max, timeoutMs, count, lost) copies
// up to max records, oldest first, and removes them from the queue. It waits
// up to timeoutMs for the first (0: not at all; negative: until one arrives
// or the queue is closed). 0 with count >= 1; 21 (TAV_NO_NEW_DATA) nothing
// within the time-out; 1 not connected or no queue open (also when the
// queue is closed while waiting); 2 null records or count, max < 1. lost
// (may be null): records overwritten since the queue was opened. One reader
// at a time; never DisConnect or destroy the object while a read waits
// (close the queue first: that wakes the read).
//
// MeasurementQueueClose(object) stops keeping records, frees the queue and
// wakes a waiting read. 0, also when no queue is open.
enum : int {
  TAV_QUEUE_MIN = 16,
  TAV_QUEUE_MAX = 1 << 18, // 60 MiB of records
};
struct TavMeasurement {
  uint64_t number;     // 1 for the first record kept after opening; counts overwritten records too
  uint32_t time;       // instrument time, ms
  uint32_t sequence;   // the record's own sequence number
  float powerLine;     // power-line level
  uint16_t status;     // the record's 16-bit status
  uint8_t flags;       // the record's 8-bit field before the count
  uint8_t count;       // pairs in use
  IQPair pair[TAV_MAX_FREQS];
  uint8_t hasFix;      // 1 when fix holds the latest GPS fix received before this record
  uint8_t spare[3];
  GPSGGA fix;          // as GetGPSGGA gives it
};
static_assert(sizeof(TavMeasurement) == 240);
WCTAV_API int MeasurementQueueOpen(ITAV* object, int capacity);
WCTAV_API int MeasurementQueueRead(ITAV* object, TavMeasurement* records, int max, int timeoutMs,
                                   int* count, uint64_t* lost);
WCTAV_API int MeasurementQueueClose(ITAV* object);
}

// The three flat functions exported under C++ (type-decorated) names.
WCTAV_API int Connect(char* portName);
WCTAV_API int Firware(const char* imagePath);
WCTAV_API int GetGPSGGA(GPSGGA* record, unsigned* time);

#endif
