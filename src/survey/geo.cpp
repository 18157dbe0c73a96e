/*
 * Chooses the WGS 84 UTM zone and EPSG code for a position, and wraps OGR's spatial references and
 * coordinate transformation so that longitude/latitude can be turned into a target system. Forward
 * gives nothing until Open succeeds: Open builds the source (EPSG:4326) and target references,
 * both in traditional GIS axis order, and the transformation between them. The destructor or a
 * later Open destroys that transformation. A geographic target is accepted only when it is 4326
 * itself, and Forward then passes the coordinates through unchanged.
 */
#include "geo.h"

#include <ogr_spatialref.h>

#include <cmath>

namespace survey {

int UtmZone(double lat, double lon) {
  // Longitudes given as 0..360 are brought into -180..180 first; e.g. lon 200 becomes -160, giving
  // zone floor(20 / 6) + 1 = 4.
  if (lon >= 180) lon -= 360;
  int zone = int(std::floor((lon + 180.0) / 6.0)) + 1;
  // The clamp keeps longitudes beyond ±180 inside 1..60; e.g. lon 180 after the wrap would
  // otherwise give zone 61.
  if (zone < 1) zone = 1;
  if (zone > 60) zone = 60;
  if (lat >= 56 && lat < 64 && lon >= 3 && lon < 12) return 32; // south-west Norway
  if (lat >= 72 && lat < 84 && lon >= 0 && lon < 42) {          // Svalbard
    if (lon < 9) return 31;
    if (lon < 21) return 33;
    if (lon < 33) return 35;
    return 37;
  }
  return zone;
}

// e.g. lat 59, lon 10: the Norway rule gives zone 32, so EPSG 32632; the equator counts as north.
int UtmEpsg(double lat, double lon) { return (lat >= 0 ? 32600 : 32700) + UtmZone(lat, lon); }

Projection::Projection() = default;

Projection::~Projection() {
  if (transform_ != nullptr) OGRCoordinateTransformation::DestroyCT(transform_);
}

bool Projection::Open(int epsg, std::string& why) {
  // Lets Open be called again on the same object by dropping the previous transformation.
  if (transform_ != nullptr) OGRCoordinateTransformation::DestroyCT(transform_);
  transform_ = nullptr;
  source_ = std::make_unique<OGRSpatialReference>();
  target_ = std::make_unique<OGRSpatialReference>();
  // Without this, EPSG:4326 takes latitude first and Forward's lon/lat inputs would be swapped.
  source_->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  target_->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  if (source_->importFromEPSG(4326) != OGRERR_NONE) {
    why = "the coordinate system library has no EPSG:4326 (is PROJ's database installed?)";
    return false;
  }
  if (epsg <= 0 || target_->importFromEPSG(epsg) != OGRERR_NONE) {
    why = "unknown coordinate system EPSG:" + std::to_string(epsg);
    return false;
  }
  geographic_ = target_->IsGeographic() != 0;
  if (!geographic_ && target_->IsProjected() == 0) {
    why = "EPSG:" + std::to_string(epsg) + " is neither projected nor geographic";
    return false;
  }
  if (geographic_ && epsg != 4326) {
    why = "EPSG:" + std::to_string(epsg) + " is geographic: use 4326 or a projected system";
    return false;
  }
  transform_ = OGRCreateCoordinateTransformation(source_.get(), target_.get());
  if (transform_ == nullptr) {
    why = "no transformation from WGS 84 to EPSG:" + std::to_string(epsg);
    return false;
  }
  epsg_ = epsg;
  return true;
}

std::string Projection::Name() const {
  const char* name = target_ ? target_->GetName() : nullptr;
  return "EPSG:" + std::to_string(epsg_) + (name != nullptr ? std::string(" (") + name + ")" : std::string());
}

bool Projection::Forward(double lon, double lat, double& x, double& y) const {
  if (transform_ == nullptr) return false;
  x = lon;
  y = lat;
  // The target is the source here, so PROJ is not called.
  if (geographic_) return true;
  int ok = 0;
  // The call, the per-point flag and a finite result must all succeed.
  return transform_->Transform(1, &x, &y, nullptr, &ok) != 0 && ok != 0 && std::isfinite(x) && std::isfinite(y);
}

} // namespace survey
