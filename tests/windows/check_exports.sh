#!/usr/bin/env bash
# The export table of WcTAV32.dll holds exactly the library's interface: ITAV
# itself, the factory pair, the flat functions under their plain names and
# the three flat functions with C++ names as the mingw ABI decorates them.
#   check_exports.sh OBJDUMP WcTAV32.dll
set -euo pipefail
objdump=$1
dll=$2

expected=(
  # ITAV: constructors, copy assignment, destructors, type information, vtable
  # (the type's name string stays inside: mingw clients make their own).
  _ZN4ITAVC1Ev _ZN4ITAVC2Ev _ZN4ITAVC1ERKS_ _ZN4ITAVC2ERKS_ _ZN4ITAVaSERKS_
  _ZN4ITAVD0Ev _ZN4ITAVD1Ev _ZN4ITAVD2Ev _ZTI4ITAV _ZTV4ITAV
  # Factory.
  createTAVObject destroyTAVObject
  # Flat functions with plain names.
  IsConnected GetLibVersion Connect DisConnect GetFWVersion GPSPort SetGPSBaud RunEM PowerOff
  GetCurrents GetFreqs SetFreqs GetSigIPQValues GetIQEMD GetPOSD LogUSB LogOpen LogClose
  LogPaused LogMark CfgSaveDef CfgSaveAlt CfgRecallAlt CfgRecallDef CfgRecallFact
  SaveCfgToFile LoadCfgFromFile SetDiagnosticsHandler GetLogWriteErrors
  MeasurementQueueOpen MeasurementQueueRead MeasurementQueueClose
  # Connect(char*), Firware(const char*), GetGPSGGA(GPSGGA*, unsigned*).
  _Z7ConnectPc _Z7FirwarePKc _Z9GetGPSGGAP6GPSGGAPj
)

# The name table of "objdump -p": "[Ordinal/Name Pointer] Table", then one
# "[  n] name" line per export up to an empty line.
actual=$("$objdump" -p "$dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 } on { print $NF }' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)

if [ "$actual" != "$want" ]; then
  echo "Export table of $dll differs from the interface (< missing, > extra):"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
echo "$dll exports the ${#expected[@]} names of the interface"
