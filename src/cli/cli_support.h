#pragma once
// Pieces every vantor command shares: the seams as a terminal sees them, the
// volume options and the choice of a volume on a source.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <csignal>
#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/progress.h"
#include "device/FileReadSeek.h"
#include "device/VolumeRecord.h"
#include "core/recovered.h"
#include "device/reader_context.h"
#include "results/volume_choice.h"

namespace vantor::cli {

enum ExitStatus { kDone = 0, kFailed = 1, kUsage = 2 };

// Progress on standard error while it is a terminal, unless silenced: one
// line in the command's own words (the readers' status texts are the
// wizard's), a percentage that never goes back within a step, amounts, a
// rate and the time left where the work is bytes. The line is erased before
// anything else is printed (clear) and when the progress goes.
class TerminalProgress final : public ProgressSink {
public:
    explicit TerminalProgress(bool quiet);
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // What the command does now ("reading the ext4 volume", "saving").
    void phase(std::string words);
    // Erases the line; the next report draws it again.
    void clear();

    void setRange(std::int64_t minimum, std::int64_t maximum) override;
    void setByteRange(std::int64_t minimum, std::int64_t maximum) override;
    void setPosition(std::int64_t position) override;
    void setStatus(std::string_view text) override;

private:
    void startRange(std::int64_t minimum, std::int64_t maximum, bool inBytes);
    void draw(bool now);
    std::string line(double elapsed) const;
    bool enabled;
    std::mutex drawing;  // reports come from the worker, clear from the command
    std::string words;
    int part = 0;  // ranges so far in this phase
    bool bytes = false;
    std::int64_t lo = 0, hi = 0, pos = 0;
    std::chrono::steady_clock::time_point rangeStart, lastDraw;
    int lastPercent = -1;
    bool drawn = false;
};

// A name or another text from the disk as a terminal may show it: control
// characters (a newline, an escape sequence), DEL and the C1 controls as
// \n, \t, \xHH or \u{HHHH}, bytes that are not UTF-8 as \xHH, and the
// backslash doubled so that nothing reads two ways.
std::string terminalSafe(std::string_view text);
// Whether a text is plain printable ASCII, which terminalSafe leaves as it is.
bool terminalPlain(std::string_view text);

// The wizard's messages, as the command line takes them: their texts are
// the wizard's and are not printed (each command reports in its own words),
// and the command line itself is the user's consent, so questions are
// answered yes.
class StderrMessages final : public Messages {
public:
    void inform(std::string_view text) override;
    bool ask(std::string_view text) override;
};

// How a command picks the volume it works on (see the volume options of the CLI).
struct VolumeOptions {
    bool gpt = false;
    bool sweep = false;
    bool noSkip = false;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::optional<int> volume;
    std::optional<std::int64_t> startSector;
    std::optional<std::int64_t> sizeMb;
    std::optional<std::string> fs;
    std::string mode = "standard";
    bool formatted = false;
    std::optional<std::int64_t> candidate;
    std::optional<std::uint32_t> spc;
    std::optional<std::int64_t> heap;
    bool quiet = false;
    std::string map;  // a ddrescue mapfile of the source, or empty
};

// Opens a source read-only, with its ddrescue map when --map names one;
// says why not on standard error.
bool openSource(FileReadSeek& reader, const std::string& source, const VolumeOptions& o);

// The table and sweep options (partitions and every volume command).
void addScanOptions(CLI::App& cmd, VolumeOptions& o);
// The volume choice and the recovery mode (ls, save, search, candidates, carve).
void addVolumeOptions(CLI::App& cmd, VolumeOptions& o, bool withMode);

// The volume list of a source by the standard scan or the sweep.
// Returns nullopt (after telling why) when the tables could not be read.
std::optional<std::vector<VolumeRecord>> listSourceVolumes(readWriteInterface& reader, const VolumeOptions& o,
                                                           TerminalProgress& progress);

// One volume as the JSON outputs give it: the names, the texts and the numbers.
nlohmann::json volumeJson(const VolumeRecord& v);

// Prints a volume list as the partitions command does (to standard error
// when it only explains why a choice is needed).
void printVolumes(const std::vector<VolumeRecord>& volumes, bool json, std::FILE* out = stdout);

struct PickedVolume {
    std::optional<VolumeRecord> volume;
    int exitStatus = kDone;  // when no volume: why not
};
// The volume a command works on (results/volume_choice.h), with what went
// wrong told in the command line's words.
PickedVolume pickVolume(readWriteInterface& reader, const VolumeOptions& o, TerminalProgress& progress);

// Ctrl-C, a hang-up or a termination while a command works: instead of
// dying mid-file, the command is told and can stop its work in order. Made
// before any worker thread starts (the threads take its signal mask); the
// watch ends, and the old mask is back, when it goes.
class InterruptWatch {
public:
    explicit InterruptWatch(std::function<void()> onInterrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    bool interrupted() const { return caught.load(); }

private:
    std::function<void()> onInterrupt;
    std::atomic<bool> caught{false};
    std::atomic<bool> ending{false};
    sigset_t oldMask{};
    std::thread watcher;
};

// Why the advanced-mode choices cannot describe the volume (a pick the mode
// does not take, one missing, a cluster size the format cannot have, a
// sector outside the volume); nullopt when they can.
std::optional<std::string> advancedPicksProblem(const VolumeOptions& o, const VolumeRecord& v, std::uint64_t sourceBytes);

ScanMode scanModeOf(const VolumeOptions& o);
AdvancedPicks advancedPicksOf(const VolumeOptions& o);

}  // namespace vantor::cli
