// _wctav32: the binding of libWcTAV32.so for the wctav32 package.
//
// A client of the library like any other: the public header, and the
// platform layer's port list (the one the updater shows). The pure-Python
// parts (read_survey, the package's front) live in wctav32/__init__.py.
//
// Results and diagnostics. The module installs the library's diagnostics
// handler once. While a call runs, the lines reported on the calling thread
// are collected for that call; a non-zero result raises TavError with the
// code, its TAV_* name (the operation decides the name of a shared value)
// and those lines as the message. Lines of a call that succeeds, and lines
// from the library's own threads, go to the Python logger "wctav32" the next
// time a call returns or a measurement is handed out.
//
// Threads. Every library call runs with the GIL released. measurements()
// opens the library's measurement queue of its object and reads it in
// batches on the iterating thread; the queue's numbers give each
// measurement's sequence and show what the queue overwrote.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "WcTAV32.h"
#include "platform/ports.h"

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------
// Diagnostics.

struct DiagLine {
  // The library's TAV_DIAG_* level as the handler received it. PythonLevel turns it into a logging
  // level, and Raise keeps only the error and warning lines for a TavError message.
  int level;
  std::string text;
};

// Lines of the call running on this thread (null: none runs).
thread_local std::vector<DiagLine>* tCallLines = nullptr;

// Lines from other threads, waiting for the next return to Python. Never
// freed: the library's threads may report while the process ends.
struct Background {
  // Guards lines and dropped. OnDiagnostics takes it on any library thread, and FlushBackground
  // takes it on a Python thread holding the GIL.
  std::mutex mutex;
  // Oldest line first. OnDiagnostics never lets it grow past kMaxBackgroundLines; it evicts from
  // the front instead.
  std::deque<DiagLine> lines;
  // Lines evicted since the last flush. FlushBackground reports them as a single warning and
  // resets the count to zero.
  size_t dropped = 0;
};
// With 1000 lines waiting, the 1001st evicts the oldest and raises dropped to 1. Memory stays
// bounded when no call returns to Python for a long time.
constexpr size_t kMaxBackgroundLines = 1000;
// Allocated on first use and never deleted, so no static destructor runs at exit while a library
// thread may still lock the mutex. Initialising the function-local static is thread-safe in C++11.
Background& Pending() {
  static Background* b = new Background;
  return *b;
}

// The text without the line ends and progress returns around it.
std::string Clean(const char* line) {
  // A null line becomes empty, and OnDiagnostics then ignores it.
  std::string s = line != nullptr ? line : "";
  // Only CR and LF are stripped; spaces and tabs stay. Example: "\r50%\r\n" becomes "50%".
  const auto junk = [](char c) { return c == '\r' || c == '\n'; };
  while (!s.empty() && junk(s.back())) s.pop_back();
  // Trailing line ends are already gone, so the substring starts at the first character that is
  // neither CR nor LF.
  size_t start = 0;
  while (start < s.size() && junk(s[start])) ++start;
  // A line made only of CR and LF gives an empty string here.
  return s.substr(start);
}

// Installed once with SetDiagnosticsHandler and called on whatever thread the library reports
// from, with or without the GIL, so it touches no Python object. The user-data pointer is ignored.
void OnDiagnostics(int level, const char* line, void*) {
  std::string text = Clean(line);
  // Lines that were only line ends, such as bare progress returns, are dropped entirely.
  if (text.empty()) return;
  // A non-null pointer means a wrapped library call is running on this thread. The vector is used
  // only by this thread until the call returns, so no lock is taken.
  if (tCallLines != nullptr) {
    // The line belongs to the running call. It ends up in a TavError message if the call fails, or
    // in the logger if it succeeds.
    tCallLines->push_back({level, std::move(text)});
    return;
  }
  // Reached for the library's own threads, and for calls made outside a CallLines scope.
  Background& b = Pending();
  std::lock_guard<std::mutex> g(b.mutex);
  // Evicting before appending keeps the deque at no more than kMaxBackgroundLines entries.
  if (b.lines.size() >= kMaxBackgroundLines) {
    b.lines.pop_front();
    ++b.dropped;
  }
  b.lines.push_back({level, std::move(text)});
}

// Collects the lines of one call on this thread.
class CallLines {
public:
  // The previous pointer is saved so nested scopes hand collection back to the outer vector
  // instead of clearing it. The object must live on the thread that makes the library call;
  // releasing the GIL first does not matter, since the pointer is thread_local.
  explicit CallLines(std::vector<DiagLine>& lines) : previous_(tCallLines) { tCallLines = &lines; }
  // Restores the pointer on every exit, exceptions included, so no later line is written into a
  // vector that no longer exists.
  ~CallLines() { tCallLines = previous_; }
  CallLines(const CallLines&) = delete;
  CallLines& operator=(const CallLines&) = delete;

private:
  // The collector active before this scope, or null when there was none.
  std::vector<DiagLine>* previous_;
};

// Standard Python logging numbers: 40 ERROR, 30 WARNING, 10 DEBUG for progress, and 20 INFO for
// any other level.
int PythonLevel(int level) {
  switch (level) {
  case TAV_DIAG_ERROR: return 40;
  case TAV_DIAG_WARNING: return 30;
  case TAV_DIAG_PROGRESS: return 10;
  default: return 20;
  }
}

// Objects kept for the life of the process (never released: no Python
// call at exit).
PyObject* gLogger = nullptr;
// The TavError class built during module initialisation. It holds one extra reference so Raise can
// always call it.
PyObject* gTavError = nullptr;

// Hands lines to the logger "wctav32". GIL held.
void Log(const std::vector<DiagLine>& lines) {
  // Until module initialisation has set gLogger, lines are silently discarded.
  if (lines.empty() || gLogger == nullptr) return;
  py::handle logger(gLogger);
  // The text goes in as a "%s" argument, so a % inside library text is not read as a logging
  // format directive.
  for (const DiagLine& line : lines) logger.attr("log")(PythonLevel(line.level), "%s", line.text);
}

// Lines from the library's own threads. GIL held.
void FlushBackground() {
  std::vector<DiagLine> lines;
  size_t dropped = 0;
  {
    Background& b = Pending();
    std::lock_guard<std::mutex> g(b.mutex);
    // The common case costs one lock and no Python call.
    if (b.lines.empty() && b.dropped == 0) return;
    // The lines are moved out under the lock and logged after it is released, so library threads
    // never wait on Python logging.
    lines.assign(std::make_move_iterator(b.lines.begin()), std::make_move_iterator(b.lines.end()));
    b.lines.clear();
    dropped = b.dropped;
    b.dropped = 0;
  }
  // The drop notice goes first because the evicted lines were older than every line kept.
  if (dropped != 0) lines.insert(lines.begin(), {TAV_DIAG_WARNING, std::to_string(dropped) + " library lines dropped"});
  Log(lines);
}

// ---------------------------------------------------------------------------
// Results.

// How an operation names its results (values 21, 22, 101 and 102 mean
// different things for different operations; 100 + x is the instrument's
// status x for the rule-B commands).
enum class Kind { Plain, Connect, File, LogOpen, RuleB, Pages };

// Common codes get their name whatever the operation. The switch runs first, so a value equal to a
// common code always takes the common name. Only the remaining values depend on kind, because the
// same number means different things to different operations.
std::string ResultName(int code, Kind kind) {
  switch (code) {
  case TAV_OK: return "TAV_OK";
  case TAV_ERR_NO_REPLY: return "TAV_ERR_NO_REPLY";
  case TAV_ERR_NOT_CONNECTED: return "TAV_ERR_NOT_CONNECTED";
  case TAV_ERR_BAD_ARGUMENT: return "TAV_ERR_BAD_ARGUMENT";
  case TAV_ERR_QUEUES: return "TAV_ERR_QUEUES";
  case TAV_ERR_DATA_NODE: return "TAV_ERR_DATA_NODE";
  case TAV_ERR_TOO_MANY_REPLIES: return "TAV_ERR_TOO_MANY_REPLIES";
  case TAV_ERR_NO_TX_BUFFER: return "TAV_ERR_NO_TX_BUFFER";
  case TAV_ERR_THREAD: return "TAV_ERR_THREAD";
  case TAV_ERR_QUEUE_READY: return "TAV_ERR_QUEUE_READY";
  default: break;
  }
  // Port errors are named only for Connect; the same values from other operations fall through to
  // later branches.
  if (kind == Kind::Connect) {
    if (code == TAV_ERR_PORT_OPEN) return "TAV_ERR_PORT_OPEN";
    if (code == TAV_ERR_PORT_CONFIG) return "TAV_ERR_PORT_CONFIG";
    if (code == TAV_ERR_PORT_EVENTS) return "TAV_ERR_PORT_EVENTS";
  }
  // Without a File or LogOpen kind, this value is named later as an instrument status or a
  // refusal.
  if ((kind == Kind::File || kind == Kind::LogOpen) && code == TAV_ERR_FILE) return "TAV_ERR_FILE";
  if (kind == Kind::LogOpen && code == TAV_ERR_LOG_ON) return "TAV_ERR_LOG_ON";
  // Checked before the RuleB branch, so a refusal code plus no-reply is named this way for every
  // kind.
  if (code == TAV_REFUSED + TAV_ERR_NO_REPLY) return "TAV_REFUSED+TAV_ERR_NO_REPLY";
  // Following the comment above the enum, 100 + x for a rule-B command: 102 gives "TAV_REFUSED+2".
  if (kind == Kind::RuleB && code > TAV_REFUSED) return "TAV_REFUSED+" + std::to_string(code - TAV_REFUSED);
  // For SetFreqs and SetCorr the result is a count of refused table pages, so it is shown as a
  // number.
  if (kind == Kind::Pages) return "pages refused: " + std::to_string(code);
  if (code == TAV_ERR_NO_RX_BUFFER) return "TAV_ERR_NO_RX_BUFFER";
  // Any value not matched above is reported as a raw instrument status.
  return "instrument status " + std::to_string(code);
}

// What a result means when the library printed nothing for it.
std::string ResultText(int code, Kind kind) {
  // Becomes TavError.description, and also its message when the call collected no error or warning
  // lines.
  if (code == TAV_ERR_NO_REPLY || code == TAV_REFUSED + TAV_ERR_NO_REPLY)
    return "no reply from the instrument within the time-out";
  if (code == TAV_ERR_FILE && (kind == Kind::File || kind == Kind::LogOpen)) return "the file cannot be made, read or written";
  if (code == TAV_ERR_NOT_CONNECTED) return "not connected";
  if (code == TAV_ERR_BAD_ARGUMENT) return "bad argument";
  // Example for a rule-B command: 102 gives "refused by the instrument (status 2)".
  if (kind == Kind::RuleB && code > TAV_REFUSED) return "refused by the instrument (status " + std::to_string(code - TAV_REFUSED) + ")";
  if (kind == Kind::Pages) return std::to_string(code) + " table pages not accepted";
  // Fallback: the bare result name, for example "failed (TAV_ERR_QUEUES)".
  return "failed (" + ResultName(code, kind) + ")";
}

// The message holds all error lines first, then all warning lines, each group in arrival order.
// Other levels are left out, and a failing call's lines are never logged, so its progress lines
// are dropped. The GIL must be held.
[[noreturn]] void Raise(const char* operation, int code, Kind kind, const std::vector<DiagLine>& lines,
                        const std::string& detail = {}) {
  std::string message;
  // Two passes over the same lines put errors ahead of warnings whatever order they arrived in.
  for (int level : {TAV_DIAG_ERROR, TAV_DIAG_WARNING}) {
    for (const DiagLine& line : lines) {
      if (line.level != level) continue;
      if (!message.empty()) message += "\n";
      message += line.text;
    }
  }
  // detail is a path or port name that the library may not have printed. It is appended, for
  // example "no reply ...: /dev/ttyUSB0".
  std::string description = ResultText(code, kind);
  if (!detail.empty()) description += ": " + detail;
  if (message.empty()) message = description;
  // The arguments match TavError.__init__ as defined in module initialisation: code, name,
  // message, operation, description.
  py::object error = py::handle(gTavError)(code, ResultName(code, kind), message, operation, description);
  // The instance is set as the pending Python exception before error_already_set is thrown, so
  // pybind11 passes it through unchanged.
  PyErr_SetObject(gTavError, error.ptr());
  throw py::error_already_set();
}

// Runs call() without the GIL, collecting the library's lines; raises
// TavError unless it returns 0 (detail completes a message the library did not give). Returns the result.
template <class Call>
int Run(const char* operation, Kind kind, Call&& call, const std::string& detail = {}) {
  // Collects only this call's lines; the vector dies when Run returns.
  std::vector<DiagLine> lines;
  int r = 0;
  {
    // The GIL is released only inside this block, so the callable must not touch Python objects.
    py::gil_scoped_release nogil;
    // Built after the GIL release and destroyed before it is retaken, in reverse order. The
    // pointer is therefore restored before any Python code runs on this thread again.
    CallLines collect(lines);
    r = call();
  }
  // Background lines are logged before the exception, so they show up ahead of the failure.
  FlushBackground();
  // A failing call's lines travel only in the exception.
  if (r != TAV_OK) Raise(operation, r, kind, lines, detail);
  // Reached only on success, when the call's own lines go to the logger.
  Log(lines);
  return r;
}

// ---------------------------------------------------------------------------
// Records: each bound once, its fields listed for repr, ==, to_dict and the
// keyword constructor.

template <class T>
class Record {
public:
  // The names live behind a shared_ptr because the Record is usually a temporary that dies at the
  // end of the statement. The lambdas registered in Done keep the list alive for the class's
  // lifetime.
  Record(py::module_& m, const char* name, const char* doc) : cls_(m, name, doc), names_(std::make_shared<std::vector<std::string>>()) {}

  template <class M>
  Record& Field(const char* name, M T::*member, const char* doc) {
    cls_.def_readwrite(name, member, doc);
    // The order of registration is the order of repr and to_dict. The list is also the set of
    // keywords the constructor accepts.
    names_->push_back(name);
    return *this;
  }
  template <class M>
  Record& ReadOnly(const char* name, M T::*member, const char* doc) {
    cls_.def_readonly(name, member, doc);
    names_->push_back(name);
    return *this;
  }
  // NUL-terminated text in a fixed array: at most N - 1 bytes, Latin-1.
  template <size_t N>
  Record& Text(const char* name, char (T::*member)[N], const char* doc) {
    // Reads up to the first NUL or N bytes and decodes them as Latin-1, so every byte value maps
    // to one character.
    cls_.def_property(
        name, [member](const T& r) { return py::bytes(r.*member, strnlen(r.*member, N)).attr("decode")("latin-1"); },
        [member, name](T& r, const py::str& text) {
          // Encoding to Latin-1 raises UnicodeEncodeError for characters above U+00FF before any
          // length check.
          const std::string value = py::bytes(text.attr("encode")("latin-1"));
          // N - 1 bytes at most leaves room for the terminator. For a 12-byte array, 11 characters
          // are accepted and 12 raise ValueError; an embedded NUL is refused too.
          if (value.size() >= N || value.find('\0') != std::string::npos)
            throw py::value_error(std::string(name) + ": at most " + std::to_string(N - 1) + " characters, no NUL");
          // Zeroing the whole array first clears the tail of a longer earlier value and guarantees
          // the terminator.
          std::memset(r.*member, 0, N);
          std::memcpy(r.*member, value.data(), value.size());
        },
        doc);
    names_->push_back(name);
    return *this;
  }
  template <class Get, class Set>
  Record& Property(const char* name, Get get, Set set, const char* doc) {
    // Used for list-valued fields whose setter also updates a hidden count, as freqs and pairs do.
    cls_.def_property(name, get, set, doc);
    names_->push_back(name);
    return *this;
  }
  template <class Get>
  Record& Derived(const char* name, Get get, const char* doc) {
    // Not added to the names, so computed values stay out of repr, to_dict, equality and the
    // constructor's keywords.
    cls_.def_property_readonly(name, get, doc);
    return *this;
  }

  // Registers the constructor, to_dict, __eq__, the copy hooks and __repr__ from the collected
  // names, and must end each chain. The class is returned for further defs.
  py::class_<T>& Done() {
    auto names = names_;
    // Keyword-only constructor; positional arguments are not accepted.
    cls_.def(py::init([names](const py::kwargs& fields) {
               // Starts from a value-initialised T, so every field not given is zero. Each keyword
               // goes through the field's own setter, so Text checks and count updates apply:
               // FreqTable(freqs=[40, 80]) leaves count at 2.
               py::object o = py::cast(T{});
               for (const auto& [key, value] : fields) {
                 const std::string k = py::str(key);
                 // An unknown keyword raises TypeError, and so does a derived name such as
                 // "hertz".
                 if (std::find(names->begin(), names->end(), k) == names->end())
                   throw py::type_error("no field " + k);
                 py::setattr(o, key, value);
               }
               // The configured Python object is cast back to a T value, which becomes the new
               // instance.
               return o.cast<T>();
             }),
             "A record with every field zero, or as given by keyword.");
    cls_.def(
        "to_dict",
        [names](const py::object& self) {
          py::dict d;
          for (const std::string& n : *names) {
            py::object v = self.attr(n.c_str());
            // Nested records, such as CfgRecord.hw, become dicts. Lists, including the pairs
            // tuples, are kept as they are.
            if (py::hasattr(v, "to_dict")) v = v.attr("to_dict")();
            d[n.c_str()] = v;
          }
          return d;
        },
        "The fields as a dict (records inside become dicts too).");
    cls_.def(
        "__eq__",
        [](const py::object& self, const py::object& other) -> py::object {
          // Returning NotImplemented lets Python try the reflected comparison and then fall back
          // to identity.
          if (!py::isinstance(other, py::type::of(self))) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
          // Equality compares to_dict results. Derived numpy arrays are not fields, so the
          // comparison never has to reduce an array to a single truth value.
          return self.attr("to_dict")().equal(other.attr("to_dict")()) ? py::reinterpret_borrow<py::object>(Py_True)
                                                                        : py::reinterpret_borrow<py::object>(Py_False);
        },
        py::is_operator());
    // Both hooks return a T built by its copy constructor; the deepcopy memo argument is ignored.
    cls_.def("__copy__", [](const T& r) { return T(r); });
    cls_.def("__deepcopy__", [](const T& r, const py::object&) { return T(r); });
    cls_.def("__repr__", [names](const py::object& self) {
      // Uses the runtime type's name, which is the bound class name, for example "OperPar(...)".
      std::string s = py::str(py::type::of(self).attr("__name__"));
      s += "(";
      for (size_t i = 0; i < names->size(); ++i) {
        if (i != 0) s += ", ";
        // Each field is shown through its Python repr, so Text fields appear quoted and nested
        // records show their own repr.
        s += (*names)[i] + "=" + std::string(py::repr(self.attr((*names)[i].c_str())));
      }
      return s + ")";
    });
    return cls_;
  }

private:
  py::class_<T> cls_;
  // Shared with every lambda registered in Done.
  std::shared_ptr<std::vector<std::string>> names_;
};

// Entries of a table: the first `count` of `entries`.
template <class T, class E, size_t N>
std::vector<E> Entries(const T& table, const E (&entries)[N]) {
  // The count is clamped to the array size, so a count above N reads no further. A count of 25
  // with N = 20 gives 20 entries.
  return std::vector<E>(entries, entries + std::min<size_t>(table.count, N));
}
template <class T, class E, size_t N>
void SetEntries(T& table, E (&entries)[N], const std::vector<E>& values, const char* what) {
  // Checked before anything changes, so an oversized list leaves the table untouched.
  if (values.size() > N) throw py::value_error(std::string(what) + ": at most " + std::to_string(N) + " entries");
  // Clears entries beyond the new count, so nothing from the earlier contents remains.
  std::fill(entries, entries + N, E{});
  std::copy(values.begin(), values.end(), entries);
  // The count always equals the number of values given. Assigning [] sets it to 0.
  table.count = decltype(table.count)(values.size());
}

template <class T>
py::array_t<float> Component(const T& table, float IQPair::*part) {
  // Same clamp to TAV_MAX_FREQS as Entries. Each call builds a new float32 array, so later changes
  // to the table do not show in an earlier result.
  const size_t n = std::min<size_t>(table.count, TAV_MAX_FREQS);
  py::array_t<float> a(n);
  for (size_t i = 0; i < n; ++i) a.mutable_at(i) = table.pair[i].*part;
  return a;
}

// Pairs as a list of (in-phase, quadrature) tuples.
template <class T>
void BindPairs(Record<T>& r) {
  // Only pairs is a stored field; ip and qd are derived views built from it on each access.
  r.Property(
       "pairs",
       [](const T& t) {
         std::vector<std::pair<float, float>> v;
         // Emits at most count pairs, clamped to TAV_MAX_FREQS.
         for (size_t i = 0; i < std::min<size_t>(t.count, TAV_MAX_FREQS); ++i) v.emplace_back(t.pair[i].ip, t.pair[i].qd);
         return v;
       },
       [](T& t, const std::vector<std::pair<float, float>>& v) {
         std::vector<IQPair> pairs;
         // Each (in-phase, quadrature) tuple becomes an IQPair. SetEntries then enforces the limit
         // of 20 and sets count.
         for (const auto& [ip, qd] : v) pairs.push_back({ip, qd});
         SetEntries(t, t.pair, pairs, "pairs");
       },
       "(in-phase, quadrature) per frequency; setting it sets the count (at most 20)")
      .Derived("ip", [](const T& t) { return Component(t, &IQPair::ip); }, "In-phase values as a numpy array.")
      .Derived("qd", [](const T& t) { return Component(t, &IQPair::qd); }, "Quadrature values as a numpy array.");
}

// ---------------------------------------------------------------------------
// GPS fix and measurements.

struct Fix {
  // Copied from the GGA record's time field without conversion.
  uint32_t utc_ms = 0; // UTC time of day
  int quality = 0;
  int satellites = 0;
  double lat = 0, lon = 0, altitude = 0, hdop = 0;
};

// Copies the GGA content into a Fix, so a Measurement keeps it after the batch buffer is refilled.
Fix FixOf(const GPSGGA& g) {
  Fix f;
  f.utc_ms = g.time;
  f.quality = g.quality;
  f.satellites = g.f10;
  f.lat = g.f7;
  f.lon = g.f8;
  f.altitude = g.f13;
  f.hdop = g.f11;
  return f;
}

struct Measurement {
  // Taken from the queue's number, so a gap above 1 between consecutive measurements shows
  // overwritten records.
  uint64_t sequence = 0; // the queue's number: 1, 2, 3, ... since the iteration began, lost ones included
  uint32_t record = 0;   // the record's own sequence number
  uint32_t time = 0;     // instrument time, ms
  uint16_t status = 0;
  uint16_t flags = 0;
  // Derived in MeasurementIterator::Next as this number minus the previous number minus 1.
  uint64_t lost = 0;     // records overwritten in the queue just before this one
  float powerLine = 0;
  // Clamped to TAV_MAX_FREQS before the pairs are copied. Pairs beyond count stay zero.
  int count = 0;
  IQPair pair[TAV_MAX_FREQS] = {};
  // Empty when fixes were turned off or the record carried no fix.
  std::optional<Fix> fix;
};

// The object that the library's flat functions work on (the last one made);
// null when it is gone.
std::atomic<ITAV*> gCurrent{nullptr};
// Held while objects are made and ended, and while read_config uses one.
std::mutex gObjectsMutex;

// The library's measurement queue of one instrument, read in batches. Read
// runs without the GIL; Close (from any thread) wakes a waiting Read and
// returns only after it has left the library, so that the object can be
// ended right after.
class Stream {
public:
  // Each Read takes up to 1024 records, into a buffer allocated once in the constructor.
  static constexpr int kBatch = 1024;

  // Open must succeed before Read gives data. The object is made by Instrument::StartStream, which
  // then shares it with the iterator.
  explicit Stream(ITAV* tav) : tav_(tav), batch_(kBatch) {}
  // Destroying the last owner closes the library queue.
  ~Stream() { Close(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int Open(int capacity) { return MeasurementQueueOpen(tav_, capacity); }

  // Refills the batch, waiting up to timeoutMs (negative: no limit): the
  // library's result (TAV_ERR_NOT_CONNECTED once closed).
  int Read(int timeoutMs) {
    {
      // closed_ is checked and reading_ set under the lock Close takes. Either Close sees reading_
      // and waits, or Read sees closed_ and never enters the library.
      std::lock_guard<std::mutex> g(mutex_);
      if (closed_) return TAV_ERR_NOT_CONNECTED;
      reading_ = true;
    }
    int n = 0;
    uint64_t lost = 0;
    // The library call runs outside the lock, so Close can take the lock and call
    // MeasurementQueueClose to wake it.
    const int r = MeasurementQueueRead(tav_, batch_.data(), kBatch, timeoutMs, &n, &lost);
    {
      std::lock_guard<std::mutex> g(mutex_);
      reading_ = false;
      // On any other result, TAV_NO_NEW_DATA included, filled_ and next_ keep the used-up batch,
      // so Take keeps returning null.
      if (r == TAV_OK) {
        filled_ = n;
        next_ = 0;
        // lost_ takes the count reported by the latest successful read and is not summed here.
        lost_ = lost;
      }
    }
    // Wakes a Close that is waiting for this Read to leave the library.
    left_.notify_all();
    return r;
  }

  // The next record of the batch, or null when it is used up.
  const TavMeasurement* Take() { return next_ < filled_ ? &batch_[size_t(next_++)] : nullptr; }

  // Idempotent: a second call returns at once. Callable from any thread, and Instrument and the
  // iterator both call it.
  void Close() {
    std::unique_lock<std::mutex> g(mutex_);
    if (closed_) return;
    closed_ = true;
    // Called with the mutex held and before the wait, so a Read that checks afterwards sees
    // closed_. The wait then releases the mutex.
    MeasurementQueueClose(tav_);
    // Returns only once no Read is inside the library, so the caller may disconnect the object
    // right after.
    left_.wait(g, [this] { return !reading_; });
  }

  uint64_t Lost() {
    // Locked because Read writes lost_ from the iterating thread.
    std::lock_guard<std::mutex> g(mutex_);
    return lost_;
  }

private:
  // Not owned. The Instrument keeps the object connected until this stream's Close has returned.
  ITAV* tav_;
  std::vector<TavMeasurement> batch_;
  // Used only by the iterating thread (Read and Take), so it is not covered by the mutex.
  int filled_ = 0, next_ = 0; // the iterating thread's
  std::mutex mutex_;
  std::condition_variable left_;
  bool closed_ = false, reading_ = false;
  uint64_t lost_ = 0;
};

// ---------------------------------------------------------------------------
// Instrument.


// Sensor kind from the firmware version's tag, as the updater tells it.
struct KindTag {
  const char* tag;
  int kind;
  const char* model;
};
// Matched by substring in array order, and the first match wins. "VOVIZ.230101" gives kind 0,
// model "TAV2"; a version containing no tag gives null.
constexpr KindTag kKinds[] = {{"VOVIZ.", 0, "TAV2"}, {"VERIR.", 1, "TAV2H"}, {"ARMPQ.", 2, "PLOVQ"}, {"RURURA.", 4, "stepped"}};

// Returns a pointer into the static table, or null when no tag occurs in the version text.
const KindTag* KindOf(const std::string& version) {
  for (const KindTag& k : kKinds) {
    if (version.find(k.tag) != std::string::npos) return &k;
  }
  return nullptr;
}

// A configuration set by id or by name.
uint8_t SetId(const py::object& set) {
  // A name's index is its id: "def" is 0 and "calfac" is 7.
  static const char* const kNames[] = {"def", "cal", "fact", "alt", "tmp", "fac1", "fac2", "calfac"};
  // The name must match exactly, case included.
  if (py::isinstance<py::str>(set)) {
    const std::string name = py::str(set);
    for (uint8_t i = 0; i < 8; ++i) {
      if (name == kNames[i]) return i;
    }
    throw py::value_error("no configuration set named " + name);
  }
  // Any non-string goes through an int cast; a value pybind11 cannot convert raises its cast
  // error.
  const int id = set.cast<int>();
  if (id < 0 || id > 7) throw py::value_error("configuration set ids are 0 to 7");
  return uint8_t(id);
}

// Filled by CfgFileRead. Members start value-initialised, so a part the file lacks stays zero.
struct ConfigFile {
  AncillaryPar ancillary{};
  CfgRecord config{};
  CalRecord calibration{};
};

class Instrument {
public:
  // A str or path-like object selects the device-name form of Connect; anything else must convert
  // to an int port number.
  explicit Instrument(const py::object& port) {
    std::string name;
    int number = -1;
    if (py::isinstance<py::str>(port) || py::hasattr(port, "__fspath__")) {
      name = py::str(py::module_::import("os").attr("fspath")(port));
    } else {
      number = port.cast<int>();
    }
    // Kept for the port property and as the detail of a failed Connect.
    port_ = number >= 0 ? "port " + std::to_string(number) : name;
    ITAV* tav = nullptr;
    // Created under gObjectsMutex so the module-level read_config never sees a half-made object.
    // The new object becomes gCurrent, replacing any earlier one for the flat functions; a null
    // result is reported as TAV_ERR_NOT_CONNECTED.
    Run("createTAVObject", Kind::Plain, [&] {
      std::lock_guard<std::mutex> g(gObjectsMutex);
      tav = createTAVObject();
      gCurrent = tav;
      return tav != nullptr ? 0 : TAV_ERR_NOT_CONNECTED;
    });
    // Done inline rather than through Run, so a failed connection is undone with Forget, still
    // without the GIL, before TavError is raised.
    std::vector<DiagLine> lines;
    int r = 0;
    {
      py::gil_scoped_release nogil;
      CallLines collect(lines);
      r = number >= 0 ? tav->Connect(number) : tav->Connect(name.c_str());
      // Undone while collection is still active, so lines from the disconnect join the failed
      // call's message.
      if (r != 0) Forget(tav);
    }
    FlushBackground();
    // port_ completes the message when the library printed nothing.
    if (r != 0) Raise("Connect", r, Kind::Connect, lines, port_);
    Log(lines);
    // Set only after a successful Connect, so Open() and every operation see a usable object.
    tav_ = tav;
  }
  // The GIL is taken because Close runs Run and Python code. Errors are swallowed, since a
  // destructor must not throw.
  ~Instrument() {
    try {
      py::gil_scoped_acquire gil;
      Close();
    } catch (...) {
    }
  }
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  // The stream is stopped first because Stream::Close waits for any Read to leave the library, and
  // only then may the object be disconnected.
  void Close() {
    if (tav_ == nullptr) return;
    StopStream();
    ITAV* tav = tav_;
    // Cleared before the library call, so a second Close returns at once and every later operation
    // raises TAV_ERR_NOT_CONNECTED.
    tav_ = nullptr;
    Run("DisConnect", Kind::Plain, [&] {
      // Acquisition is stopped only when this object started it with run().
      if (running_) tav->RunEM(0);
      // Forget disconnects, and clears gCurrent only if it still points to this object.
      Forget(tav);
      return 0;
    });
    running_ = false;
  }

  // Every operation goes through here. A closed instrument raises TavError with
  // TAV_ERR_NOT_CONNECTED and an empty line list, so the message is "not connected".
  ITAV* Tav() const {
    if (tav_ == nullptr) {
      std::vector<DiagLine> none;
      Raise("closed instrument", TAV_ERR_NOT_CONNECTED, Kind::Plain, none);
    }
    return tav_;
  }
  bool Open() const { return tav_ != nullptr; }
  const std::string& Port() const { return port_; }
  // True when the library's flat functions, such as GetLogWriteErrors, act on this object.
  bool Current() const { return tav_ != nullptr && gCurrent == tav_; }

  void RunEm(bool run) {
    ITAV* tav = Tav();
    // The operation name records which way acquisition was switched.
    Run(run ? "RunEM(1)" : "RunEM(0)", Kind::Plain, [&] { return tav->RunEM(run ? 1 : 0); });
    // Updated only after success, because Run raises on failure.
    running_ = run;
  }
  bool Running() const { return running_; }

  std::shared_ptr<Stream> StartStream(int capacity) {
    ITAV* tav = Tav();
    // Checked before any change, so a bad capacity leaves the current stream running.
    if (capacity < TAV_QUEUE_MIN || capacity > TAV_QUEUE_MAX) {
      throw py::value_error("capacity: " + std::to_string(TAV_QUEUE_MIN) + " to " + std::to_string(TAV_QUEUE_MAX) +
                            " measurements");
    }
    // Ends the previous iteration: its next Read returns TAV_ERR_NOT_CONNECTED and its loop stops.
    StopStream();
    auto stream = std::make_shared<Stream>(tav);
    // If opening fails, Run raises; stream_ stays null and the Stream destructor closes the queue.
    Run("MeasurementQueueOpen", Kind::Plain, [&] { return stream->Open(capacity); });
    // Shared ownership lets close() and a new measurements() call end the stream while an iterator
    // still holds it.
    stream_ = stream;
    return stream;
  }
  void StopStream() {
    if (stream_ == nullptr) return;
    // Moved out while the GIL is still held, so stream_ is never touched without it.
    std::shared_ptr<Stream> s = std::move(stream_);
    // Releasing the GIL lets other Python threads run while Close waits for a Read in progress on
    // the iterating thread.
    py::gil_scoped_release nogil;
    s->Close();
  }

private:
  // Called without the GIL. The compare-exchange clears gCurrent only if it still holds tav, so an
  // object made later stays current.
  static void Forget(ITAV* tav) {
    std::lock_guard<std::mutex> g(gObjectsMutex);
    tav->DisConnect();
    ITAV* expected = tav;
    gCurrent.compare_exchange_strong(expected, nullptr);
  }

  ITAV* tav_ = nullptr;
  std::string port_;
  bool running_ = false;
  std::shared_ptr<Stream> stream_;
};

// measurements(): the iterator over one stream.
class MeasurementIterator {
public:
  // Longest wait without the GIL: Ctrl-C is seen at least this often.
  static constexpr int kSliceMs = 200;

  // A negative timeoutS means no limit and a negative limit means no count; measurements() passes
  // -1 for None.
  MeasurementIterator(std::shared_ptr<Stream> stream, double timeoutS, int64_t limit, bool fixes)
      : stream_(std::move(stream)), timeoutS_(timeoutS), limit_(limit), fixes_(fixes) {}

  py::object Next() {
    // With a count of 0 the iteration ends before reading anything.
    if (stream_ == nullptr || (limit_ >= 0 && handed_ >= limit_)) {
      // Closing as soon as the iteration ends lets the library queue stop filling at once.
      Close();
      throw py::stop_iteration();
    }
    const TavMeasurement* t = stream_->Take();
    if (t == nullptr) {
      // Blocks in slices and returns false on time-out or on any error other than no new data.
      // That includes TAV_ERR_NOT_CONNECTED after another thread closed the stream.
      const bool more = Refill();
      // No Run wraps the queue read, so background lines are flushed here.
      FlushBackground();
      if (!more) {
        Close();
        throw py::stop_iteration();
      }
      t = stream_->Take();
    }
    Measurement m;
    // sequence is the queue's number and record is the instrument's own number. They differ once
    // records are lost, and in where they start.
    m.sequence = t->number;
    m.record = t->sequence;
    m.time = t->time;
    m.status = t->status;
    m.flags = t->flags;
    m.powerLine = t->powerLine;
    // With last_ 5 and number 8, two records were lost. For the first measurement, last_ 0 and
    // number 1 give 0.
    m.lost = t->number - last_ - 1;
    last_ = t->number;
    // The clamp keeps the memcpy within the pair array.
    m.count = std::min<int>(t->count, TAV_MAX_FREQS);
    std::memcpy(m.pair, t->pair, sizeof(IQPair) * size_t(m.count));
    if (fixes_ && t->hasFix) m.fix = FixOf(t->fix);
    ++handed_;
    // The Measurement is moved into a new Python-owned object, independent of the reused batch
    // buffer.
    return py::cast(std::move(m));
  }
  void Close() {
    if (stream_ == nullptr) return;
    // The lost count is saved before the stream is dropped, so the lost property still answers
    // after close.
    lost_ = stream_->Lost();
    std::shared_ptr<Stream> s = std::move(stream_);
    py::gil_scoped_release nogil;
    // Waits without the GIL, like Instrument::StopStream.
    s->Close();
  }
  // The last number handed out, which counts measurements handed out plus measurements lost.
  uint64_t Received() const { return last_; }
  uint64_t Lost() const { return stream_ ? stream_->Lost() : lost_; }

private:
  // Waits for the next batch in slices, checking for signals between them.
  bool Refill() {
    using Clock = std::chrono::steady_clock;
    // The deadline is computed once per refill. A negative timeout is clamped to 0 here but
    // treated as no limit below.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(timeoutS_, 0.0)));
    for (;;) {
      // Each wait lasts at most 200 ms. A 0.5 s timeout gives slices of 200, 200 and 100 ms and
      // then ends.
      int slice = kSliceMs;
      if (timeoutS_ >= 0) {
        // Rounding up means 0.3 ms left becomes a 1 ms wait rather than 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        slice = int(std::clamp<int64_t>(left, 0, kSliceMs));
      }
      int r = 0;
      {
        py::gil_scoped_release nogil;
        // Read handles its own locking against Close, so only the GIL needs releasing here.
        r = stream_->Read(slice);
      }
      if (r == TAV_OK) return true;
      // Errors other than no new data end the iteration without raising.
      if (r != TAV_NO_NEW_DATA) return false;
      // Runs Python signal handlers between slices. Ctrl-C raises KeyboardInterrupt out of
      // __next__; the stream stays open until close() or the instrument ends it.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      // Checked after the read, so even a timeout of 0 makes one read with a 0 ms slice.
      if (timeoutS_ >= 0 && Clock::now() >= deadline) return false;
    }
  }

  std::shared_ptr<Stream> stream_;
  double timeoutS_;
  int64_t limit_;
  bool fixes_;
  // Counts measurements handed out, compared against limit_.
  int64_t handed_ = 0;
  // Starts at 0, so a first number of 1 gives lost 0.
  uint64_t last_ = 0; // number of the last measurement handed out
  // Holds the lost count after Close drops the stream.
  uint64_t lost_ = 0;
};

template <class T>
T Get(Instrument& self, const char* operation, int (ITAV::*op)(T*)) {
  // Raises before any library call when the instrument is closed.
  ITAV* tav = self.Tav();
  // Value-initialised, so fields the library leaves alone read as zero.
  T record{};
  Run(operation, Kind::Plain, [&] { return (tav->*op)(&record); });
  return record;
}
template <class T>
void Set(Instrument& self, const char* operation, int (ITAV::*op)(const T*), const T& record) {
  // record is borrowed by reference for the call; the library gets a const pointer.
  ITAV* tav = self.Tav();
  Run(operation, Kind::Plain, [&] { return (tav->*op)(&record); });
}

FreqTable GetFreqTable(Instrument& self, int which) {
  ITAV* tav = self.Tav();
  FreqTable t{};
  // which is passed through unchecked; the library decides whether it is valid.
  Run("GetFreqs", Kind::Plain, [&] { return tav->GetFreqs(which, &t); });
  return t;
}
void SetFreqTable(Instrument& self, int which, const FreqTable& t) {
  ITAV* tav = self.Tav();
  // Pages kind, because a non-zero result counts table pages the instrument refused.
  Run("SetFreqs", Kind::Pages, [&] { return tav->SetFreqs(which, &t); });
}
CorrTable GetCorrTable(Instrument& self, int which) {
  ITAV* tav = self.Tav();
  CorrTable t{};
  Run("GetCorr", Kind::Plain, [&] { return tav->GetCorr(which, &t); });
  return t;
}
void SetCorrTable(Instrument& self, int which, const CorrTable& t) {
  ITAV* tav = self.Tav();
  // Pages kind, as for SetFreqs.
  Run("SetCorr", Kind::Pages, [&] { return tav->SetCorr(which, &t); });
}

// Folded by rule B (99: no reply).
FWVersion Versions(Instrument& self) {
  // Every property that needs the versions makes its own GetFWVersion call. sensor_kind and
  // sensor_model each query the instrument again.
  ITAV* tav = self.Tav();
  FWVersion v{};
  Run("GetFWVersion", Kind::RuleB, [&] { return tav->GetFWVersion(&v); });
  return v;
}

// Reads at most size bytes, so an array with no terminator still gives its full size.
std::string TextOf(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

ConfigFile ReadConfig(ITAV* tav, const std::string& path) {
  ConfigFile f;
  // The path is the detail when the library printed nothing. This form uses the Instrument's own
  // object, without taking gObjectsMutex.
  Run("CfgFileRead", Kind::File, [&] { return tav->CfgFileRead(path.c_str(), &f.ancillary, &f.config, &f.calibration); }, path);
  return f;
}

} // namespace

// ---------------------------------------------------------------------------

PYBIND11_MODULE(_wctav32, m) {
  // The docstring is set while __name__ is temporarily changed.
  m.doc() = "Binding of libWcTAV32.so; use the package wctav32.";
  // The types carry the package's name (help, repr, signatures).
  const py::object moduleName = m.attr("__name__");
  // While this is "wctav32", every class registered gets that module name in help and repr. The
  // original is restored at the end of initialisation.
  m.attr("__name__") = "wctav32";

  // The reference is released from RAII and kept for the process's lifetime.
  gLogger = py::module_::import("logging").attr("getLogger")("wctav32").release().ptr();
  {
    // A fresh globals dict with __name__ set makes TavError.__module__ "wctav32".
    py::dict scope;
    scope["__name__"] = "wctav32";
    // Defined in Python so TavError is a real RuntimeError subclass with its own attributes and
    // __str__. Raise calls it with exactly these five arguments.
    py::exec(R"py(
class TavError(RuntimeError):
    """A library operation failed.

    Attributes:
        code: the operation's result (an int, as the library returns it).
        name: its TAV_* name from WcTAV32.h; the operation decides the name
            of a shared value (21, 22, 101, 102), and rule-B commands give
            "TAV_REFUSED+x" for the instrument's status x.
        message: the library's own lines for this call (errors and
            warnings), or a short description when it printed none.
        operation: the library operation that failed (e.g. "Connect").
        description: what the result means for this operation.
    """

    def __init__(self, code, name, message, operation, description=""):
        super().__init__(code, name, message, operation, description)
        self.code = code
        self.name = name
        self.message = message
        self.operation = operation
        self.description = description or message

    def __str__(self):
        text = f"{self.operation}: {self.name} ({self.code}): {self.message}"
        if self.description != self.message:
            text += f" ({self.description})"
        return text
)py",
             scope);
    // The scope dict is freed when this block ends, so the class gets its own reference for
    // gTavError.
    gTavError = scope["TavError"].ptr();
    Py_INCREF(gTavError);
    m.attr("TavError") = scope["TavError"];
  }
  // Installed after gLogger and gTavError exist, because collected lines end up in one or the
  // other. The handler receives null user data.
  SetDiagnosticsHandler(OnDiagnostics, nullptr);

  // Result and set constants, for comparing TavError.code.
  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, int>>{
           {"TAV_OK", TAV_OK}, {"TAV_ERR_NO_REPLY", TAV_ERR_NO_REPLY}, {"TAV_ERR_NOT_CONNECTED", TAV_ERR_NOT_CONNECTED},
           {"TAV_ERR_BAD_ARGUMENT", TAV_ERR_BAD_ARGUMENT}, {"TAV_ERR_QUEUES", TAV_ERR_QUEUES},
           {"TAV_ERR_DATA_NODE", TAV_ERR_DATA_NODE}, {"TAV_ERR_TOO_MANY_REPLIES", TAV_ERR_TOO_MANY_REPLIES},
           {"TAV_ERR_NO_TX_BUFFER", TAV_ERR_NO_TX_BUFFER}, {"TAV_ERR_PORT_OPEN", TAV_ERR_PORT_OPEN},
           {"TAV_ERR_PORT_CONFIG", TAV_ERR_PORT_CONFIG}, {"TAV_NO_NEW_DATA", TAV_NO_NEW_DATA},
           {"TAV_ERR_PORT_EVENTS", TAV_ERR_PORT_EVENTS}, {"TAV_ERR_FILE", TAV_ERR_FILE}, {"TAV_REFUSED", TAV_REFUSED},
           {"TAV_ERR_LOG_ON", TAV_ERR_LOG_ON}, {"TAV_ERR_NO_RX_BUFFER", TAV_ERR_NO_RX_BUFFER},
           {"TAV_ERR_THREAD", TAV_ERR_THREAD}, {"TAV_ERR_QUEUE_READY", TAV_ERR_QUEUE_READY},
           {"SYS_CFG_BOOT", SYS_CFG_BOOT}, {"SYS_CFG_CAL", SYS_CFG_CAL}, {"SYS_CFG_FACT0", SYS_CFG_FACT0},
           {"SYS_CFG_ALT", SYS_CFG_ALT}, {"SYS_CFG_TMP", SYS_CFG_TMP}, {"SYS_CFG_FACT1", SYS_CFG_FACT1},
           {"SYS_CFG_FACT2", SYS_CFG_FACT2}, {"SYS_CFG_CALFAC", SYS_CFG_CALFAC}, {"TAV_FREQ_TX", TAV_FREQ_TX},
           {"TAV_FREQ_RX", TAV_FREQ_RX}, {"TAV_CORR_QUOT", TAV_CORR_QUOT}, {"TAV_CORR_OFFS", TAV_CORR_OFFS},
           {"MAX_FREQS", TAV_MAX_FREQS}})
    m.attr(name) = value;

  // Records.
  Record<BasicPar>(m, "BasicPar", "Basic parameters (GetBasicPar / SetBasicPar).")
      .Field("bpfiltersz", &BasicPar::bpfiltersz, "averaging length")
      .Field("tavtype", &BasicPar::tavtype, "model number; low byte shown as a digit after \"TAV\"")
      .Text("cfgname", &BasicPar::cfgname, "configuration name (at most 23 characters)")
      .Field("spare", &BasicPar::spare, "spare")
      .Done();
  // The Record temporary dies at the semicolon, but the registered lambdas keep the field names
  // through the shared list.
  Record<OperPar>(m, "OperPar", "Operating parameters (GetOperPar / SetOperPar).")
      .Field("txical", &OperPar::txical, "transmitter current calibration")
      .Field("txerrthres", &OperPar::txerrthres, "current error threshold (fraction)")
      .Field("bpmeansz", &OperPar::bpmeansz, "mean length")
      .Field("bpmediansz", &OperPar::bpmediansz, "median length")
      .Field("smoothfact", &OperPar::smoothfact, "smoothing factor")
      .Field("smoothres", &OperPar::smoothres, "smoothing resolution")
      .Field("outform", &OperPar::outform, "output form")
      .Field("rushmode", &OperPar::rushmode, "rush mode")
      .Field("opermode", &OperPar::opermode, "operating mode")
      .Field("gainrx", &OperPar::gainrx, "receiver gain")
      .Field("gainref", &OperPar::gainref, "reference gain")
      .Done();
  // Fields are read-write; an assignment changes only this Python copy until it is assigned to
  // Instrument.hardware.
  Record<HWPar>(m, "HWPar", "Hardware parameters (GetHWPar / SetHWPar).")
      .Field("nfs", &HWPar::nfs, "samples per frame")
      .Field("fs", &HWPar::fs, "sampling rate")
      .Field("LH", &HWPar::LH, "coil inductance, henry")
      .Field("Rcoil", &HWPar::Rcoil, "coil resistance")
      .Field("Rfet", &HWPar::Rfet, "switch resistance")
      .Field("Rbatt", &HWPar::Rbatt, "battery resistance")
      .Field("Volt", &HWPar::Volt, "voltage")
      .Field("Imax", &HWPar::Imax, "largest current")
      .Field("geometry", &HWPar::geometry, "geometry")
      .Field("powerln", &HWPar::powerln, "power-line frequency")
      .Done();
  // As with the other records, a keyword constructor with no arguments gives all zeros.
  Record<TACPar>(m, "TACPar", "TAC parameters (GetTAC / SetTAC): model, frequency limits, height, coil separation.")
      .Field("modelType", &TACPar::modelType, "model type")
      .Field("autoEnable", &TACPar::autoEnable, "automatic mode")
      .Field("lowerLimit", &TACPar::lowerLimit, "lowest frequency, Hz")
      .Field("upperLimit", &TACPar::upperLimit, "highest frequency, Hz")
      .Field("height", &TACPar::height, "height, m")
      .Field("separation", &TACPar::separation, "coil separation radius, m")
      .Done();
  // Text fields take at most N - 1 Latin-1 characters, 11 for these arrays according to the
  // docstring.
  Record<AncillaryPar>(m, "AncillaryPar", "The instrument's identity (GetAncillaryPar / SetAncillaryPar); texts of at most 11 characters.")
      .Text("hw", &AncillaryPar::hw, "hardware")
      .Text("project", &AncillaryPar::project, "project")
      .Text("serialNo", &AncillaryPar::serialNo, "serial number")
      .Text("date", &AncillaryPar::date, "date")
      .Text("devname", &AncillaryPar::devname, "device name")
      .Text("adc", &AncillaryPar::adc, "converter")
      .Done();
  // count is not exposed directly; it follows the length of freqs whenever freqs is assigned.
  Record<FreqTable>(m, "FreqTable", "A frequency table: entries in units of freqbase hertz (25 or 30).")
      .Field("freqbase", &FreqTable::freqbase, "hertz per unit")
      .Field("swmode", &FreqTable::swmode, "switching mode (3 bits); 0 = combined")
      .Property(
          "freqs", [](const FreqTable& t) { return Entries(t, t.freqs); },
          [](FreqTable& t, const std::vector<uint16_t>& v) { SetEntries(t, t.freqs, v, "freqs"); },
          "entries in units of freqbase; setting it sets the count (at most 20)")
      .Derived(
          "hertz",
          [](const FreqTable& t) {
            // Sized by the clamped count. An entry of 40 with freqbase 25 gives 1000.0 Hz.
            py::array_t<double> a(std::min<size_t>(t.count, TAV_MAX_FREQS));
            for (ssize_t i = 0; i < a.size(); ++i) a.mutable_at(i) = double(t.freqs[i]) * t.freqbase;
            return a;
          },
          "The frequencies in hertz as a numpy array.")
      .Done();
  {
    // Written as a block because BindPairs must add its properties between the fields and Done.
    Record<CorrTable> r(m, "CorrTable", "A correction table: quotient (gain) or offset pairs per receive frequency.");
    r.Field("id", &CorrTable::id, "table id (12345 after a calibration, 100 from files)")
        .Field("reserved", &CorrTable::reserved, "left untouched by the operations");
    BindPairs(r);
    r.Done();
  }
  {
    // Same pattern as CorrTable: value, then the pairs views.
    Record<CurrentsTable> r(m, "CurrentsTable", "Transmitter currents: one pair per transmit frequency (read only).");
    r.Field("value", &CurrentsTable::value, "value");
    BindPairs(r);
    r.Done();
  }
  // logSurname uses Text, so its value is checked against the array size on assignment.
  Record<StatusRecord>(m, "StatusRecord", "The instrument's status record (GetTAVStatus).")
      .Field("mdTime", &StatusRecord::mdTime, "instrument time, ms")
      .Field("logSeqNum", &StatusRecord::logSeqNum, "log sequence number")
      .Field("gpsDate", &StatusRecord::gpsDate, "GPS date")
      .Field("gpsStat", &StatusRecord::gpsStat, "GPS status")
      .Field("gpsFixQ", &StatusRecord::gpsFixQ, "GPS fix quality")
      .Field("gpsSatN", &StatusRecord::gpsSatN, "satellites")
      .Field("txtMode", &StatusRecord::txtMode, "text mode")
      .Field("logError", &StatusRecord::logError, "log error")
      .Text("logSurname", &StatusRecord::logSurname, "log name")
      .Done();
  // Nested record fields; to_dict turns each into a dict of its own and equality compares them
  // recursively.
  Record<CfgRecord>(m, "CfgRecord", "The working configuration as a configuration file keeps it.")
      .Field("hw", &CfgRecord::hw, "HWPar")
      .Field("oper", &CfgRecord::oper, "OperPar")
      .Field("basic", &CfgRecord::basic, "BasicPar")
      .Field("rx", &CfgRecord::rx, "receive FreqTable")
      .Field("tx", &CfgRecord::tx, "transmit FreqTable")
      .Field("quot", &CfgRecord::quot, "quotient CorrTable")
      .Field("offs", &CfgRecord::offs, "offset CorrTable")
      .Done();
  // Same nested-record treatment as CfgRecord.
  Record<CalRecord>(m, "CalRecord", "Calibration data: the calibration set's receive frequencies and corrections.")
      .Field("freqs", &CalRecord::freqs, "receive FreqTable")
      .Field("quot", &CalRecord::quot, "quotient CorrTable")
      .Field("offs", &CalRecord::offs, "offset CorrTable")
      .Done();
  // Built by both read_config forms; the keyword constructor lets Python code assemble one too.
  Record<ConfigFile>(m, "ConfigFile", "A configuration file's content (read_config): identity, configuration, calibration.")
      .Field("ancillary", &ConfigFile::ancillary, "AncillaryPar")
      .Field("config", &ConfigFile::config, "CfgRecord")
      .Field("calibration", &ConfigFile::calibration, "CalRecord (count 0 without a calibration part)")
      .Done();

  // Bound without Record, so it has no keyword constructor, to_dict or __eq__, and every field is
  // read-only.
  py::class_<Fix>(m, "Fix", "A GPS fix as the instrument reported it (NMEA GGA content).")
      .def_readonly("utc_ms", &Fix::utc_ms, "UTC time of day, ms")
      .def_readonly("quality", &Fix::quality, "0 no fix, 1 GPS, 2 differential, ...")
      .def_readonly("satellites", &Fix::satellites, "satellites used")
      .def_readonly("lat", &Fix::lat, "latitude, degrees north")
      .def_readonly("lon", &Fix::lon, "longitude, degrees east")
      .def_readonly("altitude", &Fix::altitude, "altitude above mean sea level, m")
      .def_readonly("hdop", &Fix::hdop, "horizontal dilution of precision")
      .def("__repr__", [](const Fix& f) {
        // snprintf truncates at 160 bytes rather than writing past the buffer.
        char text[160];
        std::snprintf(text, sizeof text, "Fix(utc_ms=%u, quality=%d, satellites=%d, lat=%.7f, lon=%.7f, altitude=%.1f, hdop=%.1f)",
                      f.utc_ms, f.quality, f.satellites, f.lat, f.lon, f.altitude, f.hdop);
        // The formatted text is copied into the returned string.
        return std::string(text);
      });

  // Read-only, with no constructor from Python; instances come only from the iterator.
  py::class_<Measurement>(m, "Measurement", "One electromagnetic measurement, as measurements() hands it out.")
      .def_readonly("sequence", &Measurement::sequence,
                    "1, 2, 3, ... since the iteration began: a step larger than 1 means the iteration fell so far "
                    "behind that the library's queue overwrote measurements (see lost)")
      .def_readonly("record", &Measurement::record, "the instrument's own sequence number of the record")
      .def_readonly("time", &Measurement::time, "instrument time, ms")
      .def_readonly("status", &Measurement::status, "the record's 16-bit status")
      .def_readonly("flags", &Measurement::flags, "the record's 8-bit field before the count")
      .def_readonly("power_line", &Measurement::powerLine, "power-line level")
      .def_readonly("lost", &Measurement::lost, "measurements lost just before this one")
      .def_property_readonly("ip", [](const Measurement& x) {
        // Each access builds a new float32 array from the first count pairs.
        py::array_t<float> a(x.count);
        for (int i = 0; i < x.count; ++i) a.mutable_at(i) = x.pair[i].ip;
        return a; }, "in-phase per receive frequency (numpy float32 array)")
      .def_property_readonly("qd", [](const Measurement& x) {
        py::array_t<float> a(x.count);
        for (int i = 0; i < x.count; ++i) a.mutable_at(i) = x.pair[i].qd;
        return a; }, "quadrature per receive frequency (numpy float32 array)")
      .def_readonly("fix", &Measurement::fix, "the latest GPS fix received before the measurement, or None")
      .def("__repr__", [](const Measurement& x) {
        // Only a summary; the per-frequency values are reached through ip and qd.
        return "Measurement(sequence=" + std::to_string(x.sequence) + ", time=" + std::to_string(x.time) +
               ", frequencies=" + std::to_string(x.count) + ", lost=" + std::to_string(x.lost) + ")";
      });

  // Returning self from __iter__ makes it usable directly in a for loop. __exit__ closes the
  // stream even when the loop body raised.
  py::class_<MeasurementIterator>(m, "Measurements",
                                  "Iterator of measurements(): ends when none arrives within its time-out, after its "
                                  "count, or when the instrument is closed. received and lost count the iteration so "
                                  "far.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &MeasurementIterator::Next)
      .def("close", &MeasurementIterator::Close, "Stops the stream; the iteration ends.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](MeasurementIterator& self, const py::args&) { self.Close(); })
      .def_property_readonly("received", &MeasurementIterator::Received,
                             "sequence of the last measurement handed out (handed out plus lost)")
      .def_property_readonly("lost", &MeasurementIterator::Lost,
                             "measurements the library's queue overwrote because the iteration fell behind by more "
                             "than its capacity");

  // Instances are built only by connecting; a failed connection raises and no object is left
  // behind.
  py::class_<Instrument>(m, "Instrument", R"(One instrument connection.

    with wctav32.Instrument("/dev/ttyUSB0") as tav:
        print(tav.firmware_version)
        rx = tav.rx_freqs
        tav.log_open("survey")
        tav.run()
        for m in tav.measurements(timeout=2.0):
            print(m.sequence, m.time, m.qd)
            if m.sequence >= 100: break
        tav.stop()
        tav.log_close()

port is a device path (a pseudo-terminal of tavsim will do) or a port number
as list_ports() numbers them (counting from 1). Connecting happens here; the
with block (or close()) stops acquisition and disconnects. Every failing
operation raises TavError with the library's result and message. Instrument
commands block until the reply arrives or times out (1 to 15 s); other
Python threads run meanwhile.)")
      .def(py::init<const py::object&>(), py::arg("port"), "Connects to port (a device path or a port number).")
      .def("close", &Instrument::Close, "Stops acquisition if this object started it, and disconnects. Idempotent.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Instrument& self, const py::args&) { self.Close(); })
      .def_property_readonly("port", &Instrument::Port, "the port as given")
      .def_property_readonly("connected", [](Instrument& self) {
        // A closed instrument answers False without raising.
        if (!self.Open()) return false;
        ITAV* tav = self.Tav();
        // Released like every library call, so other Python threads run meanwhile.
        py::gil_scoped_release nogil;
        return tav->IsConnected(); }, "True while connected")
      .def_property_readonly("library_version", [](Instrument& self) {
        // Called with the GIL held and outside Run, so its lines go to the background queue. A
        // null result gives an empty string.
        const char* v = self.Tav()->GetLibVersion();
        return std::string(v != nullptr ? v : ""); }, "the library's version text, e.g. \"WTAVLIB.1.4\"")
      .def_property_readonly("firmware_version", [](Instrument& self) {
        // One GetFWVersion call per access.
        FWVersion v = Versions(self);
        return TextOf(v.version, sizeof v.version); }, "the firmware's version text, e.g. \"VOVIZ.230101\"")
      .def_property_readonly("firmware_ident", [](Instrument& self) {
        FWVersion v = Versions(self);
        return TextOf(v.ident, sizeof v.ident); }, "the firmware's second identification text")
      .def_property_readonly("sensor_kind", [](Instrument& self) {
        FWVersion v = Versions(self);
        // Matched against the tag table; no match gives -1.
        const KindTag* k = KindOf(TextOf(v.version, sizeof v.version));
        return k != nullptr ? k->kind : -1; },
        "The firmware kind, as the updater's --typefw: 0 VOVIZ (TAV2), 1 VERIR (TAV2H), 2 ARMPQ (PLOVQ), "
        "4 RURURA (stepped frequency), -1 unknown.")
      .def_property_readonly("sensor_model", [](Instrument& self) {
        FWVersion v = Versions(self);
        const KindTag* k = KindOf(TextOf(v.version, sizeof v.version));
        // A version with no known tag gives "unknown".
        return std::string(k != nullptr ? k->model : "unknown"); }, "\"TAV2\", \"TAV2H\", \"PLOVQ\", \"stepped\" or \"unknown\"")
      .def_property_readonly("status", [](Instrument& self) {
        ITAV* tav = self.Tav();
        // Buffers of 16 entries each are passed to GetTAVStatus; only the first word is returned.
        uint32_t words[16] = {};
        StatusRecord records[16] = {};
        uint16_t ids[16] = {};
        Run("GetTAVStatus", Kind::Plain, [&] { return tav->GetTAVStatus(words, records, ids); });
        // Returns the first status word from the buffer filled above.
        return words[0]; },
        "The status word (bit 0 acquisition running, 3 USB logging, 9 battery present, 11 external power).")
      .def_property_readonly("status_record", [](Instrument& self) {
        ITAV* tav = self.Tav();
        uint32_t words[16] = {};
        StatusRecord records[16] = {};
        uint16_t ids[16] = {};
        // A second full GetTAVStatus call; status and status_record are read separately.
        Run("GetTAVStatus", Kind::Plain, [&] { return tav->GetTAVStatus(words, records, ids); });
        // Returns the first of the 16 records filled above.
        return records[0]; }, "The status record (StatusRecord).")
      .def_property("basic", [](Instrument& s) { return Get(s, "GetBasicPar", &ITAV::GetBasicPar); },
                    [](Instrument& s, const BasicPar& r) { Set(s, "SetBasicPar", &ITAV::SetBasicPar, r); },
                    "Basic parameters (BasicPar); assign to send them.")
      .def_property("operating", [](Instrument& s) { return Get(s, "GetOperPar", &ITAV::GetOperPar); },
                    [](Instrument& s, const OperPar& r) { Set(s, "SetOperPar", &ITAV::SetOperPar, r); },
                    "Operating parameters (OperPar); assign to send them.")
      .def_property("hardware", [](Instrument& s) { return Get(s, "GetHWPar", &ITAV::GetHWPar); },
                    [](Instrument& s, const HWPar& r) { Set(s, "SetHWPar", &ITAV::SetHWPar, r); },
                    "Hardware parameters (HWPar); assign to send them.")
      .def_property("ancillary", [](Instrument& s) { return Get(s, "GetAncillaryPar", &ITAV::GetAncillaryPar); },
                    [](Instrument& s, const AncillaryPar& r) { Set(s, "SetAncillaryPar", &ITAV::SetAncillaryPar, r); },
                    "The instrument's identity (AncillaryPar); assign to send it.")
      .def_property("tac", [](Instrument& s) { return Get(s, "GetTAC", &ITAV::GetTAC); },
                    [](Instrument& s, const TACPar& r) {
                      ITAV* tav = s.Tav();
                      // Assigning always sends mode 0; set_tac sends any other mode.
                      Run("SetTAC", Kind::Plain, [&] { return tav->SetTAC(&r, 0); });
                    },
                    "TAC parameters (TACPar); assign to send them (mode 0; set_tac gives another).")
      .def("set_tac", [](Instrument& s, const TACPar& r, int mode) {
        ITAV* tav = s.Tav();
        // The mode is cut to a byte, so 257 is sent as 1.
        Run("SetTAC", Kind::Plain, [&] { return tav->SetTAC(&r, uint8_t(mode)); }); },
        py::arg("tac"), py::arg("mode") = 0, "Sends TAC parameters with a mode byte.")
      .def_property("rx_freqs", [](Instrument& s) { return GetFreqTable(s, TAV_FREQ_RX); },
                    [](Instrument& s, const FreqTable& t) { SetFreqTable(s, TAV_FREQ_RX, t); },
                    "The receive frequency table (FreqTable); assign to send it.")
      .def_property("tx_freqs", [](Instrument& s) { return GetFreqTable(s, TAV_FREQ_TX); },
                    [](Instrument& s, const FreqTable& t) { SetFreqTable(s, TAV_FREQ_TX, t); },
                    "The transmit frequency table (FreqTable); assign to send it.")
      .def("get_freqs", &GetFreqTable, py::arg("which"), "A frequency table: TAV_FREQ_TX (1), TAV_FREQ_RX (2), or 0.")
      .def("set_freqs", &SetFreqTable, py::arg("which"), py::arg("table"),
           "Sends a frequency table; which 0 writes both. Raises when pages were not accepted.")
      .def_property("quotient", [](Instrument& s) { return GetCorrTable(s, TAV_CORR_QUOT); },
                    [](Instrument& s, const CorrTable& t) { SetCorrTable(s, TAV_CORR_QUOT, t); },
                    "The quotient (gain) correction table (CorrTable); assign to send it.")
      .def_property("offset", [](Instrument& s) { return GetCorrTable(s, TAV_CORR_OFFS); },
                    [](Instrument& s, const CorrTable& t) { SetCorrTable(s, TAV_CORR_OFFS, t); },
                    "The offset correction table (CorrTable); assign to send it.")
      .def("get_corr", &GetCorrTable, py::arg("which"), "A correction table: TAV_CORR_QUOT (1) or TAV_CORR_OFFS (2).")
      .def("set_corr", &SetCorrTable, py::arg("which"), py::arg("table"), "Sends a correction table.")
      .def_property_readonly("currents", [](Instrument& s) { return Get(s, "GetCurrents", &ITAV::GetCurrents); },
                             "Transmitter currents (CurrentsTable).")
      .def("save_set", [](Instrument& s, const py::object& set) {
        ITAV* tav = s.Tav();
        // The set is resolved before Run, so a bad name or id raises ValueError without a library
        // call.
        const uint8_t id = SetId(set);
        // Rule-B kind: a refusal is named TAV_REFUSED+x with the instrument's status x.
        Run("CfgSave", Kind::RuleB, [&] { return tav->CfgSave(id); }); },
        py::arg("set"), "Saves the active configuration into a set: an id (SYS_CFG_*) or a name (\"def\", \"cal\", \"fact\", \"alt\", \"tmp\", \"fac1\", \"fac2\", \"calfac\").")
      .def("recall_set", [](Instrument& s, const py::object& set) {
        ITAV* tav = s.Tav();
        const uint8_t id = SetId(set);
        // Rule-B kind, so a result of 102 raises with the name TAV_REFUSED+2.
        Run("CfgRecall", Kind::RuleB, [&] { return tav->CfgRecall(id); }); },
        py::arg("set"), "Makes a stored set the active configuration (TAV_REFUSED+2: no such set).")
      .def("delete_set", [](Instrument& s, const py::object& set) {
        ITAV* tav = s.Tav();
        const uint8_t id = SetId(set);
        Run("CfgDelete", Kind::RuleB, [&] { return tav->CfgDelete(id); }); },
        py::arg("set"), "Deletes a stored set.")
      .def("save_config", [](Instrument& s, const py::object& path) {
        ITAV* tav = s.Tav();
        // os.fspath accepts str and path-like objects; the resulting text is also the error
        // detail.
        const std::string p = py::str(py::module_::import("os").attr("fspath")(path));
        Run("SaveCfgToFile", Kind::File, [&] { return tav->SaveCfgToFile(p.c_str()); }, p); },
        py::arg("path"), "Writes the active configuration and the calibration set into a configuration file.")
      .def("load_config", [](Instrument& s, const py::object& path) {
        ITAV* tav = s.Tav();
        const std::string p = py::str(py::module_::import("os").attr("fspath")(path));
        // File kind, so TAV_ERR_FILE is named as such and the path completes the message.
        Run("LoadCfgFromFile", Kind::File, [&] { return tav->LoadCfgFromFile(p.c_str()); }, p); },
        py::arg("path"),
        "Loads a configuration file into the active configuration, the calibration set (when the file has one) "
        "and the boot set; on a failure the active configuration is put back.")
      .def("run", [](Instrument& s) { s.RunEm(true); }, "Starts acquisition (RunEM 1).")
      .def("stop", [](Instrument& s) { s.RunEm(false); }, "Stops acquisition (RunEM 0).")
      .def_property_readonly("running", &Instrument::Running, "True between run() and stop()")
      .def("measurements", [](Instrument& s, std::optional<double> timeout, std::optional<int64_t> count, bool fixes,
                              int capacity) {
        // None for timeout gives -1.0, meaning no limit, and None for count gives -1. The stream
        // opens here, at call time, so measurements from before the first next() are already
        // queued.
        return MeasurementIterator(s.StartStream(capacity), timeout ? *timeout : -1.0, count ? *count : -1, fixes); },
        py::arg("timeout") = 1.0, py::arg("count") = py::none(), py::arg("fixes") = true,
        py::arg("capacity") = 65536,
        R"(Iterates over the measurements from now on (start acquisition with run()).

The library queues every measurement it receives, in order, with the latest
GPS fix; the iteration takes them in batches. Nothing is lost while the loop
keeps up on average: the queue holds capacity measurements (at 20
frequencies 240 bytes each; at 60 a second, what a 115200-baud line carries,
the default holds 18 minutes). When the loop falls further behind, the
oldest are overwritten and counted (Measurement.lost, the iteration's lost).

timeout: seconds without a measurement that end the iteration (None: wait
for ever; Ctrl-C still interrupts). count: measurements after which it ends.
fixes: attach the latest GPS fix (False: fix is None). capacity: the queue's
size in measurements (16 to 262144). A new measurements() call ends the
previous iteration; so does close().)")
      .def("log_open", [](Instrument& s, const py::object& base, std::optional<FreqTable> freqs) {
        ITAV* tav = s.Tav();
        const std::string b = py::str(py::module_::import("os").attr("fspath")(base));
        // Without freqs, the receive table is read from the instrument first; that call can raise
        // before the log opens.
        FreqTable rx = freqs ? *freqs : GetFreqTable(s, TAV_FREQ_RX);
        LogOptions options{};
        // Only the first count entries are copied, at most TAV_MAX_FREQS.
        options.freqCount = uint16_t(std::min<int>(rx.count, TAV_MAX_FREQS));
        options.multiplier = rx.freqbase;
        std::copy(rx.freqs, rx.freqs + options.freqCount, options.freqs);
        // Done inline instead of through Run, because the collected lines are still needed after
        // success to find the file name.
        std::vector<DiagLine> lines;
        int r = 0;
        {
          py::gil_scoped_release nogil;
          CallLines collect(lines);
          r = tav->LogOpen(b.c_str(), &options);
        }
        FlushBackground();
        // The base name completes the message when the library printed none.
        if (r != 0) Raise("LogOpen", r, Kind::LogOpen, lines, b);
        Log(lines);
        // The file path comes from the library's own line. The text after the prefix, taken as it
        // is, becomes the Path; with no such line the result is None.
        const std::string prefix = "opening file:";
        for (const DiagLine& line : lines) {
          if (line.text.rfind(prefix, 0) == 0) return py::module_::import("pathlib").attr("Path")(line.text.substr(prefix.size()));
        }
        return py::object(py::none()); },
        py::arg("base"), py::arg("freqs") = py::none(),
        "Opens the survey log: BASE_em.csv (one line per measurement) and BASE_gps.csv, with _001, _002, ... "
        "added when those exist. The column header names the receive frequencies (freqs: a FreqTable, default "
        "the instrument's receive table). Returns the path of the measurement file.")
      .def("log_pause", [](Instrument& s) {
        ITAV* tav = s.Tav();
        int r = 0;
        // A negative result is reported as TAV_ERR_NOT_CONNECTED, and 1 means logging is now
        // paused.
        Run("LogPaused", Kind::Plain, [&] { r = tav->LogPaused(); return r < 0 ? TAV_ERR_NOT_CONNECTED : 0; });
        return r == 1; }, "Pauses logging, or resumes it on a new survey line. True when now paused.")
      .def("log_mark", [](Instrument& s) {
        ITAV* tav = s.Tav();
        int r = 0;
        // A negative result raises; any other value is returned as the mark's number.
        Run("LogMark", Kind::Plain, [&] { r = tav->LogMark(); return r < 0 ? TAV_ERR_NOT_CONNECTED : 0; });
        return r; }, "Sets the next mark on the measurements that follow; returns its number.")
      .def("log_close", [](Instrument& s) {
        ITAV* tav = s.Tav();
        Run("LogClose", Kind::Plain, [&] { return tav->LogClose(); }); }, "Closes the survey log.")
      .def_property_readonly("log_write_errors", [](Instrument& s) {
        // GetLogWriteErrors acts on the flat API's current object, so it is answered only when
        // that object is this one.
        if (!s.Current()) return -1;
        py::gil_scoped_release nogil;
        return GetLogWriteErrors(); },
        "Survey-file writes that failed since log_open (-1 when this is not the Instrument made last).")
      .def("read_config", [](Instrument& s, const py::object& path) {
        const std::string p = py::str(py::module_::import("os").attr("fspath")(path));
        // Uses this instrument's object directly and takes no lock.
        return ReadConfig(s.Tav(), p); }, py::arg("path"), "Reads a configuration file (see wctav32.read_config).");

  m.def("read_config", [](const py::object& path) {
    // The path text is also the error detail when the library printed nothing.
    const std::string p = py::str(py::module_::import("os").attr("fspath")(path));
    // Through the flat API's object when there is one: a new object would
    // take its place.
    ConfigFile f;
    Run("CfgFileRead", Kind::File, [&]() -> int {
      // Held for the whole read, so no Instrument is created or ended while the flat API's object
      // is in use.
      std::lock_guard<std::mutex> g(gObjectsMutex);
      ITAV* tav = gCurrent.load();
      // A temporary object is made only when none is current, and it is destroyed right after the
      // read.
      const bool temporary = tav == nullptr;
      // Failure to create an object is reported as TAV_ERR_NOT_CONNECTED.
      if (temporary && (tav = createTAVObject()) == nullptr) return TAV_ERR_NOT_CONNECTED;
      const int r = tav->CfgFileRead(p.c_str(), &f.ancillary, &f.config, &f.calibration);
      if (temporary) destroyTAVObject(tav);
      return r;
    }, p);
    return f; }, py::arg("path"),
    "Reads a configuration file (as save_config writes it) into a ConfigFile: identity, configuration and "
    "calibration. Needs no instrument.");

  m.def("list_ports", [] {
    std::vector<std::pair<std::string, std::string>> ports;
    // The list order defines port numbers: Instrument(n) refers to entry n - 1.
    for (tav::platform::SerialPortEntry& p : tav::platform::ListSerialPorts()) ports.emplace_back(p.path, p.description);
    return ports; },
    "The machine's serial ports as the updater lists them: (device, description) tuples; port number n, as "
    "Instrument(n) takes it, is entry n - 1.");
  // Restores the module's real name now that every class has been registered under "wctav32".
  m.attr("__name__") = moduleName;
}
