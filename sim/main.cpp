// tavsim: serves one emulated TAV instrument on a pseudo-terminal.
//
//   tavsim [--seed N] [--rate HZ] [--baud N] [--boot] [--sets LIST] [--silent-after N]
//          [--link PATH] [--quiet] [--verbose] [--until-eof] [--stand] [--ferrite] [--keys]
//          [--area]
//
// The first line of standard output is the pty slave path alone, so scripts
// can take it with `read -r`. Runs until SIGINT/SIGTERM, or with --until-eof
// until standard input ends. With --keys, an "f" on standard input places or
// removes the ferrite target (for calibrations).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model.h"
#include "tav_version.h"
#include "tavsim.h"

namespace {

void Usage(FILE* f) {
  std::fprintf(f,
               "usage: tavsim [--seed N] [--rate HZ] [--baud N] [--boot] [--sets LIST]\n"
               "              [--silent-after N] [--link PATH] [--quiet] [--verbose] [--until-eof]\n"
               "              [--stand] [--ferrite] [--keys] [--area] [--version]\n"
               "  --seed N          seed of the simulated survey (default 1)\n"
               "  --rate HZ         electromagnetic records per second while acquiring (0: as fast\n"
               "                    as the line takes them; default 10)\n"
               "  --baud N          pace the line both ways as a serial cable at N baud, 10 bits a\n"
               "                    byte (default: as fast as the pseudo-terminal)\n"
               "  --boot            start in the boot loader (sends \"C\" about once a second and\n"
               "                    takes a boot-mode flash by XMODEM)\n"
               "  --sets LIST       configuration sets present at the start, ids 0-7 separated by\n"
               "                    commas, or \"none\" (default 0,1,2)\n"
               "  --silent-after N  answer N commands, then fall silent\n"
               "  --link PATH       symlink PATH to the pty slave while running\n"
               "  --quiet           print only the pty path\n"
               "  --verbose         report rejected input bytes on standard error\n"
               "  --until-eof       also stop when standard input ends\n"
               "  --stand           the sensor rests on the calibration stand (steady readings, no\n"
               "                    noise)\n"
               "  --ferrite         start with the ferrite target placed at the sensor\n"
               "  --keys            read keys from standard input: f places or removes the ferrite\n"
               "                    target\n"
               "  --area            walk an area: 20 lines 2 m apart, 60 m long, back and forth\n"
               "                    (about 21 minutes of instrument time; with --rate 0 as fast\n"
               "                    as the line takes it) over three buried targets, printed\n"
               "  --version         print the program's name and version\n");
}

// Accepts only text that strtod consumes whole without a range error, so "" and "12x" fail. The
// callers truncate the result: "--seed 1.9" gives seed 1.
bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text, &end);
  return errno == 0 && end != text && *end == '\0';
}

// "0,1,3" -> the bits of those sets; "none" -> 0.
bool ParseSets(const std::string& text, uint8_t* mask) {
  *mask = 0;
  if (text == "none") return true;
  // Digits sit at even positions and commas at odd ones, so any valid list has odd length. For
  // example, "0,1,3" is 5 characters and gives mask 0x0B. A repeated id such as "1,1" just sets
  // its bit again.
  if (text.size() % 2 == 0) return false; // digits and commas alternate
  for (size_t i = 0; i < text.size(); ++i) {
    if (i % 2 == 1) {
      if (text[i] != ',') return false;
    } else if (text[i] >= '0' && text[i] <= '7') {
      *mask |= uint8_t(1u << (text[i] - '0'));
    } else {
      return false;
    }
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  tavsim::Instrument::Options options;
  std::string link;
  bool quiet = false, untilEof = false, keys = false, stand = false, ferrite = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    double v = 0;
    // An option that takes a value but lacks a valid one matches no branch and reaches the
    // bad-argument branch, which exits with status 2.
    bool hasValue = i + 1 < argc;
    // The range checks keep the value inside the target type before the cast.
    if (a == "--seed" && hasValue && ParseNumber(argv[i + 1], &v) && v >= 0 && v <= 4294967295.0) {
      options.seed = uint32_t(v);
      ++i;
    } else if (a == "--rate" && hasValue && ParseNumber(argv[i + 1], &v) && v >= 0 && v <= 100000) {
      options.streamRateHz = v;
      ++i;
    } else if (a == "--sets" && hasValue && ParseSets(argv[i + 1], &options.sets)) {
      ++i;
    } else if (a == "--silent-after" && hasValue && ParseNumber(argv[i + 1], &v) && v >= 0 && v <= 1e9) {
      options.silentAfter = int(v);
      ++i;
    } else if (a == "--baud" && hasValue && ParseNumber(argv[i + 1], &v) && v >= 1 && v <= 100000000) {
      options.baud = uint32_t(v);
      ++i;
    } else if (a == "--link" && hasValue) {
      // The path is taken as given; it is checked only when the symlink is made.
      link = argv[++i];
    } else if (a == "--boot") {
      options.bootMode = true;
    } else if (a == "--verbose") {
      options.verbose = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--until-eof") {
      untilEof = true;
    } else if (a == "--stand") {
      stand = true;
    } else if (a == "--ferrite") {
      ferrite = true;
    } else if (a == "--keys") {
      keys = true;
    } else if (a == "--area") {
      options.area = true;
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("tavsim %s\n", TAV_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "tavsim: bad argument '%s'\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }

  // Signals are taken through a descriptor; block them before the
  // instrument's thread starts so that it inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // SIGHUP is blocked too, so a closing terminal also ends the loop through the descriptor instead
  // of killing the process.
  sigaddset(&signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN); // a reader that went away must not cut the clean-up short
  // The blocked signals become readable on this descriptor. The main loop stops on the first one
  // without reading it.
  int sigfd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (sigfd < 0) {
    std::perror("tavsim: signalfd");
    return 1;
  }

  tavsim::Instrument instrument(options);
  // The stand and ferrite flags go into the state before Start, so the first readings already
  // reflect them.
  instrument.Modify([stand, ferrite](tavsim::State& s) {
    s.stand = stand;
    s.ferrite = ferrite;
  });
  if (!instrument.Start()) {
    std::fprintf(stderr, "tavsim: cannot open a pseudo-terminal\n");
    return 1;
  }
  const std::string& path = instrument.PortPath();
  if (!link.empty()) {
    // Removing a missing link fails harmlessly; a file at PATH is removed as well.
    unlink(link.c_str()); // a stale link of an earlier run
    if (symlink(path.c_str(), link.c_str()) != 0) {
      std::fprintf(stderr, "tavsim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
      return 1;
    }
  }
  // Printed even with --quiet, and before every other line.
  std::printf("%s\n", path.c_str());
  if (!quiet) {
    // The temporary string from to_string lives to the end of the full expression, so its c_str
    // stays valid through this printf.
    std::printf("tavsim: serving %s%s%s (seed %u, rate %g Hz%s%s%s%s)\n", path.c_str(),
                link.empty() ? "" : " as ", link.c_str(), options.seed, options.streamRateHz,
                options.baud != 0 ? (", " + std::to_string(options.baud) + " baud").c_str() : "",
                options.bootMode ? ", boot loader" : "", stand ? ", on the stand" : "",
                ferrite ? ", ferrite placed" : "");
  }
  if (options.area && !quiet) {
    std::printf("tavsim: area of %d lines %g m apart, %g m long, from %.6f N %.6f E walking north\n",
                tavsim::kAreaLines, tavsim::kAreaSpacing, tavsim::kAreaLength, tavsim::kAreaLat, tavsim::kAreaLon);
    for (const tavsim::AreaTarget& g : tavsim::Survey::AreaTargets())
      std::printf("tavsim: target %.1f m east, %.1f m north of the corner, %.1f m deep\n", g.east, g.north, g.depth);
  }
  // Standard output is block-buffered when it is a pipe, so this flush hands the path to a waiting
  // script at once.
  std::fflush(stdout);

  // Index of the next logged command to print; it carries over between passes so each command is
  // printed once.
  size_t shown = 0;
  // Standard input is polled only when an option needs it. Without one, a closed or idle stdin
  // plays no part.
  bool input = untilEof || keys; // standard input still read
  for (;;) {
    pollfd fds[2] = {{sigfd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // The 200 ms timeout keeps the command log printing a few times a second even with no events.
    int ready = poll(fds, input ? 2 : 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;
    if (input && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[256];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      // End of input or a real error: --until-eof stops here. Otherwise stdin is dropped from the
      // poll, since a hung-up stdin would report ready on every pass.
      if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) {
        if (untilEof) break;
        input = false;
      }
      // When n is zero or negative, the loop does not run. Each "f" in the chunk toggles the
      // target once, so "ff" leaves it unchanged.
      for (ssize_t i = 0; keys && i < n; ++i) {
        if (buf[i] != 'f') continue;
        // The local copy follows the state so the message below reports what the instrument now
        // holds.
        instrument.Modify([&ferrite](tavsim::State& s) { s.ferrite = ferrite = !s.ferrite; });
        if (quiet) continue;
        std::printf("tavsim: ferrite target %s\n", ferrite ? "placed" : "removed");
        std::fflush(stdout);
      }
    }
    if (!quiet) {
      auto commands = instrument.Commands();
      for (; shown < commands.size(); ++shown) {
        const auto& c = commands[shown];
        // Bytes 3, 4 and 5 are the type, sub-code and extra bytes, as Model::Answer reads them.
        std::printf("tavsim: %-11s len %3zu  sub 0x%02X  extra 0x%02X\n", tavsim::CommandName(c[3], c[4]),
                    c.size(), c[4], c[5]);
      }
      std::fflush(stdout);
    }
  }

  // The instrument stops before the link is removed, so the link never points at a pty that is
  // still served while being torn down.
  instrument.Stop();
  if (!link.empty()) unlink(link.c_str());
  if (!quiet) {
    std::printf("tavsim: stopped\n");
    std::fflush(stdout);
  }
  close(sigfd);
  return 0;
}
