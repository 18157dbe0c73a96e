// The special members of the interface class, which the shared library
// defines: tests that create the instrument object from the library's
// internals (to reach its test settings) link these instead.
#include "WcTAV32.h"

ITAV::ITAV() = default;
ITAV::ITAV(const ITAV&) = default;
ITAV& ITAV::operator=(const ITAV&) = default;
ITAV::~ITAV() = default;
