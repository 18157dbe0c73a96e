// The I key: the instrument's parameters and status on the console.
#pragma once
#include <cstdint>

#include "WcTAV32.h"

namespace tav::updater {

// Each display reads its record and prints it; on failure only the error
// line. Returns 0 or the operation's error code. The sensor id shown is 1.
int ShowBasicPar(ITAV& tav);
int ShowOperPar(ITAV& tav);
int ShowTACPar(ITAV& tav);
int ShowHWPar(ITAV& tav);
int ShowStatus(ITAV& tav);

// Frequency table (which 1 transmit, 2 receive) and baud rate of one port
// of the instrument. Without an instrument: an error line and 1.
int ShowFreqs(ITAV* tav, int which);
int ShowBaud(ITAV* tav, uint8_t port);

// Everything above, with the identity record, between separator lines.
void ShowInstrumentInfo(ITAV* tav);

} // namespace tav::updater
