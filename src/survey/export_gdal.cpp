/*
 * Helpers for the GDAL exports: quiet capture of GDAL errors, datasets that report write failures
 * on close, and output staging under temporary names. Staging::Add hands out a temporary path per
 * target, Commit renames each one in turn, and the destructor deletes any that were not renamed.
 * CheckFolder, SurveyBase and ChooseFrequency check and resolve command options before writing.
 */
#include "export_gdal.h"

#include <cpl_error.h>
#include <gdal_priv.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace survey {

namespace fs = std::filesystem;

// The quiet handler keeps GDAL from printing; the destructor pops it, so a GdalErrors must outlive
// the GDAL calls whose errors are read.
GdalErrors::GdalErrors() {
  CPLPushErrorHandler(CPLQuietErrorHandler);
  CPLErrorReset();
}

GdalErrors::~GdalErrors() { CPLPopErrorHandler(); }

std::string GdalErrors::Last() {
  const char* message = CPLGetLastErrorMsg();
  return message != nullptr && *message != 0 ? message : "unknown GDAL error";
}

bool GdalErrors::Failed() { return CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal; }

std::string Staging::Add(const std::string& target) {
  const fs::path t(target);
  // For example out/s.gpkg becomes out/.s.partial-1234.gpkg: the same folder keeps the rename on
  // one filesystem, and the kept extension lets the driver recognise the format.
  const fs::path tmp =
      t.parent_path() / ("." + t.stem().string() + ".partial-" + std::to_string(getpid()) + t.extension().string());
  pairs_.push_back({tmp.string(), target});
  return tmp.string();
}

bool Staging::Commit(std::string& why) {
  for (auto& [tmp, target] : pairs_) {
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
      why = "cannot rename " + tmp + " to " + target + ": " + ec.message();
      return false;
    }
    // A cleared name marks the file as renamed, so the destructor leaves it; after a failed
    // rename, it and the files after it are deleted.
    tmp.clear();
  }
  pairs_.clear();
  return true;
}

Staging::~Staging() {
  for (auto& [tmp, target] : pairs_) {
    std::error_code ec;
    if (!tmp.empty()) fs::remove(tmp, ec);
  }
}

Dataset::~Dataset() {
  if (ds != nullptr) GDALClose(ds);
}

bool Dataset::Close(std::string& why) {
  // The reset makes Failed report only errors raised while flushing and closing.
  CPLErrorReset();
  GDALClose(ds);
  ds = nullptr;
  if (GdalErrors::Failed()) {
    why = "writing failed: " + GdalErrors::Last();
    return false;
  }
  return true;
}

bool CreateDataset(const char* driverName, const std::string& path, Dataset& out, std::string& why, char** options,
                   int width, int height, int bands, bool float32) {
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
  if (driver == nullptr) {
    why = std::string("GDAL has no ") + driverName + " driver";
    return false;
  }
  out.ds = driver->Create(path.c_str(), width, height, bands, float32 ? GDT_Float32 : GDT_Unknown, options);
  if (out.ds == nullptr) {
    why = "cannot create " + path + ": " + GdalErrors::Last();
    return false;
  }
  return true;
}

bool CheckFolder(const std::string& out, std::string& why) {
  const fs::path parent = fs::path(out).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    why = "cannot write " + out + ": no folder " + folder;
    return false;
  }
  if (access(folder.c_str(), W_OK) != 0) {
    why = "cannot write " + out + ": the folder " + folder + " is not writable";
    return false;
  }
  return true;
}

std::string SurveyBase(const std::string& base) {
  const std::string suffix = "_em.csv";
  // The name must be longer than the suffix, so "_em.csv" alone is returned unchanged.
  if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
    return base.substr(0, base.size() - suffix.size());
  return base;
}

int ChooseFrequency(const EmHeader& header, double freq) {
  if (freq == 0) return 0;
  // An exact Hz match takes priority over a 1-based number. With hz {1000, 5000}: 5000 gives 1, 2
  // gives 1, and 3 gives -1.
  for (int i = 0; i < header.count; ++i)
    if (header.hz[i] == freq) return i;
  if (freq == std::floor(freq) && freq >= 1 && freq <= header.count) return int(freq) - 1;
  return -1;
}

} // namespace survey
