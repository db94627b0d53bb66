#pragma once
// The vantor subcommands, grouped by the file that defines them. Each sets
// `status` to the command's exit status when it runs.
#include <CLI/CLI.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "cli/cli_support.h"
#include "results/scan_session.h"

namespace vantor::cli {

// device_commands.cpp: drives, partitions
void addDeviceCommands(CLI::App& app, int& status);
// entry_commands.cpp: ls, save, search
void addEntryCommands(CLI::App& app, int& status);
// candidate_commands.cpp: candidates
void addCandidateCommands(CLI::App& app, int& status);
// carve_commands.cpp: carve, signatures
void addCarveCommands(CLI::App& app, int& status);

// One scanned volume: the source, the seams, the state and the session.
struct ScannedVolume {
    StderrMessages messages;
    FileReadSeek reader{messages};
    std::unique_ptr<TerminalProgress> progress;
    AppState state;
    VolumeRecord volume;
    std::unique_ptr<ScanRun> run;
    bool scanFailed = false;  // a step failed: what was found is still shown
    bool cut = false;         // the volume runs past the end of the source
    // A save's output folder: refused before any work when it is on the
    // disk being recovered, and made before the scan.
    std::filesystem::path saveInto;
    // The run, for an interrupt arriving from the watch's thread.
    std::atomic<ScanRun*> started{nullptr};
    // The command's own status, made 1 when the scan did not complete.
    int finish(int status) const;
};

// entry_commands.cpp: opens the source, chooses the volume and runs the scan
// to its end. Returns the exit status to give up with, or kDone.
int scanVolume(const std::string& source, const VolumeOptions& o, ScannedVolume& v, const ReaderMaker& makeReader = {});
// The save's summary on standard error; its exit status.
int reportSave(const SaveReport& report, bool interrupted);

}  // namespace vantor::cli
