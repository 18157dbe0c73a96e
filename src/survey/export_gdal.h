// What the export and the grids share: GDAL's error messages collected
// instead of printed, files staged under temporary names, the survey's file
// names and a frequency chosen on the command line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "survey_files.h"

class GDALDataset;

namespace survey {

// While it lives, GDAL's messages are kept, not printed; Last() says why
// the latest call failed.
class GdalErrors {
public:
  GdalErrors();
  ~GdalErrors();
  GdalErrors(const GdalErrors&) = delete;
  GdalErrors& operator=(const GdalErrors&) = delete;
  static std::string Last();
  static bool Failed();
};

// Files written under temporary names beside their targets, renamed when
// all are complete (Commit) and removed otherwise.
class Staging {
public:
  Staging() = default;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging();
  // A temporary path for target, with its extension (drivers choose by it).
  std::string Add(const std::string& target);
  bool Commit(std::string& why);

private:
  std::vector<std::pair<std::string, std::string>> pairs_; // temporary, target
};

// A dataset being written; closed (and so flushed) by Close, which reports
// a failure, or by the destructor, which does not.
struct Dataset {
  GDALDataset* ds = nullptr;
  Dataset() = default;
  Dataset(const Dataset&) = delete;
  Dataset& operator=(const Dataset&) = delete;
  ~Dataset();
  bool Close(std::string& why);
};

// A new vector dataset (raster when width > 0) with GDAL's driverName.
bool CreateDataset(const char* driverName, const std::string& path, Dataset& out, std::string& why,
                   char** options = nullptr, int width = 0, int height = 0, int bands = 0, bool float32 = false);

// False with why when out's folder is missing or not writable.
bool CheckFolder(const std::string& out, std::string& why);

// BASE from BASE or BASE_em.csv.
std::string SurveyBase(const std::string& base);

// A frequency given in Hz or by its number 1..n (0: the first); -1 when the
// header has none such.
int ChooseFrequency(const EmHeader& header, double freq);

} // namespace survey
