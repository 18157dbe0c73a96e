// Configuration sets between the instrument and files: download of every set
// into its own file, upload of a folder of set files into the sets, and the
// identity and TAC settings that go with an upload.
//
// Files. A set file is a configuration file of the library (CfgFileWrite /
// CfgFileRead); its name is a prefix followed by the set's suffix:
//   "def.txt" SYS_CFG_BOOT, "cal.txt" SYS_CFG_CAL, "alt.txt" SYS_CFG_ALT,
//   "fact.txt" SYS_CFG_FACT0, "fact1.txt" SYS_CFG_FACT1,
//   "fact2.txt" SYS_CFG_FACT2, "calfac.txt" SYS_CFG_CALFAC.
// A download names them "<%06d of the run number>-<suffix>" in the base
// directory (run 42: "000042-def.txt"); the identity file of the firmware
// update is "<prefix>ancinfo.txt". Paths are the base directory (ending with
// "/", or empty for the working directory) followed by the name; doubled "/"
// are collapsed.
//
// Safety rules shared by all calls:
//   - No existing file is ever overwritten: a name that is taken is refused
//     with an error line, and the file is not written (counted as an error).
//   - The download parks the active configuration in SYS_CFG_TMP and
//     recalls it at the end, so the instrument keeps the configuration it had.
//   - An upload deletes and rewrites a set only after its file was read
//     without error and its tables were accepted by the instrument.
//   - A job that rewrites sets (L) first saves what the instrument has, and
//     a result of 0 means everything was done; otherwise the screen says
//     what was left undone and where the saved copy is.
//   - After a failed step an echo tells a refusal from an instrument that
//     stopped answering; once it stopped, the flow stops at once (no
//     further commands, no long series of time-outs) and says what was left
//     undone.
//
// Every call prints its progress and error lines on standard output (the
// LogStart/LogResult lines of console_io.h) and blocks while the instrument
// works (2 s at most per command that gets no answer). Not thread-safe: one
// flow at a time per instrument, from the updater's thread.
#pragma once
#include <cstdint>
#include <string>

#include "WcTAV32.h"

namespace tav::updater {

// Model kinds of the factory folders (the L key); 0 is no model (firmware update).
enum : int { kKindNone = 0, kKindK2 = 1, kKindP2 = 2, kKindKH = 3, kKindK3 = 4, kKindPQ = 5 };

// Reads the active configuration into cfg: basic, operation and hardware
// parameters, Rx and Tx frequency tables, quotient and offset correction
// tables. Every read runs (until the instrument stops answering) and is
// labelled; 0 when all seven were read, otherwise their summed error (never
// 0 then). cfg holds what was read.
int GetCfgActive(ITAV& tav, CfgRecord& cfg);

// Reads the calibration set (its Rx table and both correction tables) into
// cal, leaving the active configuration as it was: parks it in SYS_CFG_TMP,
// recalls SYS_CFG_CAL, reads, recalls SYS_CFG_TMP. 0 when read and
// restored; the park or recall error when either failed (nothing read then);
// otherwise the summed error of the reads and the restore.
int GetCfgCal(ITAV& tav, CalRecord& cal);

// Writes every set of the instrument to its own file in baseDir, named from
// run (see above); absent factory sets (fact, fact1, fact2, calfac) are
// skipped with a warning or error line and not counted (a set whose recall
// fails is asked for once more before it counts as absent). The
// calibration set's
// data goes into every file (empty when it cannot be read). Ends with the TAC
// settings and "DONE DownloadAllCfgSets errors:<n>". Returns n, the number
// of errors: a required set (def, cal, alt) not read, any set not written
// (name taken, write failed), the calibration data not read, the active
// configuration not parked or not restored, the instrument silent.
int DownloadAllCfgSets(ITAV& tav, const std::string& baseDir, int run);

// True when none of the files a download or SaveIdentityFile with this run
// number would write exists in baseDir: the run number is free to use.
bool RunNumberFree(const std::string& baseDir, int run);

// Loads one set file into set (SYS_CFG_BOOT .. SYS_CFG_CALFAC): reads it,
// sends identity, parameters and working tables to the active configuration
// and, when the frequency and correction tables were accepted, deletes the
// set (not SYS_CFG_CALFAC) and saves the active configuration into it. With
// number > 0 and kind K2, P2, KH or PQ, the file's serialNo and devname are
// replaced by the model's ("K2-000-%03d", "K%03d", ...). 0 when the set was
// saved; the read error (set untouched, " File: <path> not available!"), the
// send error (set untouched) or the save error otherwise.
int UploadCfgFile(ITAV& tav, const std::string& path, uint8_t set, long number, int kind);

// Loads the set files "<baseDir><prefix><suffix>" of a factory folder into
// their sets: SYS_CFG_CALFAC from the first of <prefix>calfac.txt,
// <baseDir>calfac.txt, <baseDir>Firmware/calfac.txt (the folder in any
// letter case), <prefix>cal.txt that exists (a file that exists but is refused ends the search: the set stays
// as it was); then cal, alt, fact1, fact2, fact and def (the boot set last:
// it is active afterwards). A set is saved only when its file's four tables
// (Rx and Tx frequencies, quotient and offset corrections) were accepted; a
// refused identity or parameter record is named and the set saved without
// it. When at least two files were loaded: fact1 and fact2 whose file does
// not exist are deleted (a refused one stays), the boot set is saved (only
// when def was loaded), identity is stored when given (StoreIdentity) and
// the kind's TAC defaults are written. When fewer loaded, nothing beyond the
// loaded sets is changed. Returns 0 when at least two files were loaded and
// nothing was refused; 1 when fewer loaded, a file or record was refused, a
// save, the identity or the TAC settings failed, or the instrument stopped
// answering (the lines above the result say which). A file that exists but
// cannot be read is named with the reason; when the factory calibration set
// falls back to <prefix>cal.txt, a line says that file goes into both sets;
// the upload ends with the sets loaded and deleted.
int UploadCfgFiles(ITAV& tav, const std::string& prefix, const std::string& baseDir, long number, int kind,
                   const AncillaryPar* identity);

// Sets the instrument's identity and stores it in its core copy. 0 when
// stored; the SetAncillaryPar error (nothing stored) or the CoreInfoSave error.
int StoreIdentity(ITAV& tav, const AncillaryPar& identity);

// Writes the kind's TAC defaults with SetTAC(record, 1): limits 1000 and
// 96000 Hz; model type 21; auto/enable, height and coil separation by kind
// (0 and 1: 0, 1.0 m, 1.7 m; 2: 1, 0.5, 1.7; 3: 0, 1.0, 2.05; 5: 1, 0.5, 0.7).
// The SetTAC result; 2 for another kind (nothing sent).
int SetTacDefaults(ITAV& tav, int kind);

// Reads the instrument's identity and writes it as a SYSINFO-only file
// <baseDir><fileName>. 0 when written; the GetAncillaryPar error (no file),
// 22 when the name is taken or the file cannot be written.
int SaveIdentityFile(ITAV& tav, const std::string& baseDir, const std::string& fileName);

// The L key: uploads the factory folder baseDir/<folder> (a folder code such
// as "K2-000-7087") of instrument number of the given kind, with the kind's
// default identity. File prefix "<folder>/K%03d-" ("P%03d-" for P2). Before
// the first change the instrument's identity and sets are saved under a new
// run number (CopyBeforeChange); then, when the folder holds a set file, the
// sets each file replaces, the factory sets to be deleted, the sets kept and
// where the copy is are shown, and the operator is asked (Y goes on). 1 when
// the folder code is empty, the kind has no factory files (K3, none) or the
// folder does not exist (nothing sent; a line says which), or the copy was
// incomplete or the change not confirmed and the operator stopped; otherwise
// UploadCfgFiles' result (0: a line says it is done; not 0: the run number
// of the copy is named).
int LoadConfigs(ITAV& tav, const std::string& baseDir, const std::string& folder, long number, int kind);

// Saves the instrument's identity and every set to files under a new run
// number in baseDir (run receives it), naming them on the screen, before a
// job that rewrites the sets ("change" says which, as in "<change> the
// instrument's configuration sets"). True when the copy is complete; when it
// is not, the sets without a copy are named and the operator is asked (Y goes
// on); an instrument that stopped answering, or no free run number, gives
// false without asking.
bool CopyBeforeChange(ITAV& tav, const std::string& baseDir, const char* change, int& run);

// A saved run as the operator types it: six digits, optionally followed by
// "-" ("004711", "004711-"). False for anything else.
bool SavedRunNumber(const std::string& name, int& run);

// Writes back the sets saved under run in baseDir ("<%06d>-<suffix>" files
// of a download): only that run's files, each into its own set (the boot set
// last); sets without a file, the identity and the TAC settings are left as
// they are. 0 when every file was restored completely; otherwise 1, after
// naming the sets not restored, the files that keep them and how to restore
// them later.
int RestoreSavedRun(ITAV& tav, const std::string& baseDir, int run);

// The L key with a saved run: CopyBeforeChange, then RestoreSavedRun. 1 when
// no file of that run exists or the copy stopped the job.
int RestoreConfigs(ITAV& tav, const std::string& baseDir, int run);

} // namespace tav::updater
