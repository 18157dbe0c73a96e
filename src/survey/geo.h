// Coordinate systems for the office export: the survey's UTM zone and the
// transformation of WGS 84 fixes into it (PROJ through GDAL's OGR).
//
// Axis order is always the traditional GIS one: longitude (or easting)
// first, latitude (or northing) second, whatever the EPSG definition says.
#pragma once

#include <memory>
#include <string>

class OGRSpatialReference;
class OGRCoordinateTransformation;

namespace survey {

// UTM zone (1..60) of a position, with the Norway (32V) and Svalbard (31X,
// 33X, 35X, 37X) exceptions.
int UtmZone(double lat, double lon);
// EPSG code of the WGS 84 UTM zone of a position: 326zz north, 327zz south.
int UtmEpsg(double lat, double lon);

// From WGS 84 longitude/latitude to a target system.
class Projection {
public:
  Projection();
  ~Projection();
  Projection(const Projection&) = delete;
  Projection& operator=(const Projection&) = delete;

  // False with why when PROJ does not know the code or it is neither
  // projected nor geographic.
  bool Open(int epsg, std::string& why);
  int Epsg() const { return epsg_; }
  bool Geographic() const { return geographic_; }
  // The target system (traditional axis order), owned by this object.
  const OGRSpatialReference& Srs() const { return *target_; }
  std::string Name() const;

  // lon, lat in degrees -> x, y in the target system; false when PROJ
  // cannot transform the point.
  bool Forward(double lon, double lat, double& x, double& y) const;

private:
  int epsg_ = 0;
  bool geographic_ = false;
  std::unique_ptr<OGRSpatialReference> source_, target_;
  OGRCoordinateTransformation* transform_ = nullptr;
};

} // namespace survey
