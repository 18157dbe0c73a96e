// Exported entry points of libWcTAV32.so.
#include "WcTAV32.h"

ITAV::ITAV() = default;
ITAV::ITAV(const ITAV&) = default;
ITAV& ITAV::operator=(const ITAV&) = default;
ITAV::~ITAV() = default;

extern "C" {

ITAV* createTAVObject() { return nullptr; }

void destroyTAVObject(ITAV* object) { delete object; }

} // extern "C"
