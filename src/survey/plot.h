// tavsurvey plot: pictures of a recorded survey, drawn with PLplot (cairo
// devices: PNG, SVG, PDF).
//
//   profiles (default)  one panel per receive frequency: in-phase and
//                       quadrature along the track (metres, from the GPS
//                       positions of BASE_track.csv) or, without usable
//                       positions, along the measurement sequence; marks and
//                       the start of each survey line are drawn across.
//   map (--map)         the track in metres east and north of its first fix,
//                       each measurement coloured by the quadrature of one
//                       frequency, with a colour bar; under it the
//                       quadrature gridded as tavsurvey grid does, when the
//                       survey lines' spacing can be told.
//
// Reads everything before it draws, so a missing, empty or damaged file ends
// with a message and a non-zero exit code and no picture.
#pragma once

#include <string>

namespace survey {

struct PlotOptions {
  std::string base;     // BASE, or the path of BASE_em.csv
  std::string out;      // picture file; "" for BASE_profile.png / BASE_map.png (with --freq:
                        // BASE_profile_<Hz>Hz.png / BASE_map_<Hz>Hz.png)
  bool map = false;
  int width = 0, height = 0; // pixels (points for SVG and PDF); 0: a size that suits the content
  double freq = 0;      // a frequency in Hz from the header, or its number 1..n; 0: all (map: the first)
};

// Exit code: 0 drawn, 1 nothing drawn (the reason is on standard error).
int Plot(const PlotOptions& options);

} // namespace survey
