// tavsurvey record: one survey from connect to closed files.
//
// Connects through the library, reads the receive frequencies, opens the
// survey log (BASE_em.csv with its column header, BASE_gps.csv) and the
// track file, starts acquisition and runs until the operator ends it (q),
// a signal (SIGINT, SIGTERM, SIGHUP), the given time, or the port
// disappears (its path is gone, or the instrument answers no echo while no
// measurement comes). Ending always stops acquisition (unless the port is gone),
// waits for the records still under way, closes the logs, writes the last
// track lines and disconnects, so every measurement the instrument sent is in
// the files and every file is complete.
//
// Threads: the caller's runs the view or the progress lines and handles keys
// and signals; a collector polls the library every few milliseconds (latest
// measurement and GPS fix, new lines of the measurement file, which it
// answers with track lines: collector.h); a status poller asks for the instrument status
// every two seconds.
#pragma once

#include <string>

namespace survey {

struct RecordOptions {
  std::string port;     // device path (or a port name the library takes)
  std::string base;     // file names start with this
  double seconds = 0;   // > 0: end after this long, without the live view
  double rateHz = 4;    // live view: refreshes and sparkline samples per second
};

// Exit codes of tavsurvey record.
enum RecordExit : int {
  kRecordDone = 0,     // ended as asked; files complete
  kRecordFailed = 1,   // could not start, or a file could not be written
  kRecordPortGone = 3, // the port disappeared or the instrument stopped answering; files
                       // closed and complete up to then
};

int Record(const RecordOptions& options, bool interactive);

} // namespace survey
