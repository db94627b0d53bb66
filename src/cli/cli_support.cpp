/*
 * Shared command-line plumbing for the vantor commands. A progress line on standard error is fed
 * by worker reports and drawn under a mutex, and texts from the disk are escaped before they reach
 * the terminal. Options are registered into a VolumeOptions, and volume listing and picking turn
 * each outcome into a message and an exit status. Advanced-mode picks are checked against the
 * chosen volume, and a thread waits for interrupt signals. Callers name a step with phase, start a
 * range, and report positions; clear must come before any other stderr output, as
 * listSourceVolumes and pickVolume do after their scan.
 */
#include "cli/cli_support.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/texts.h"
#include "device/source_check.h"
#include "results/format_table.h"

namespace vantor::cli {

// Drawing happens only when not quiet and descriptor 2 is a terminal; otherwise draw returns at
// once, drawn stays false and clear does nothing.
TerminalProgress::TerminalProgress(bool quiet) : enabled(!quiet && ::isatty(2)) {}

// Erases a line still on screen, so it never stays under later output or the shell prompt.
TerminalProgress::~TerminalProgress() { clear(); }

// Empties the range (lo == hi) so line shows "words..." until a range starts; part 0 makes the
// first range step 1, and draw(true) shows the new words without throttling.
void TerminalProgress::phase(std::string text) {
    std::lock_guard guard(drawing);
    words = std::move(text);
    part = 0;
    lo = hi = pos = 0;
    bytes = false;
    lastPercent = -1;
    draw(true);
}

void TerminalProgress::clear() {
    std::lock_guard guard(drawing);
    if (!drawn) return;
    // Carriage return, then erase to end of line: the cursor is left at column 0 on an empty line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn = false;
}

// hi is raised to minimum when maximum is below it, so hi - lo is never negative; a second range
// in one phase is shown as "(step 2)" unless it counts bytes.
void TerminalProgress::startRange(std::int64_t minimum, std::int64_t maximum, bool inBytes) {
    std::lock_guard guard(drawing);
    lo = minimum;
    hi = std::max(minimum, maximum);
    pos = lo;
    bytes = inBytes;
    ++part;
    rangeStart = std::chrono::steady_clock::now();
    lastPercent = -1;
    draw(true);
}

// Position ranges show only a percent and no rate or time left.
void TerminalProgress::setRange(std::int64_t minimum, std::int64_t maximum) { startRange(minimum, maximum, false); }

void TerminalProgress::setByteRange(std::int64_t minimum, std::int64_t maximum) { startRange(minimum, maximum, true); }

void TerminalProgress::setPosition(std::int64_t position) {
    std::lock_guard guard(drawing);
    // Never backwards, never past the end.
    pos = std::clamp(std::max(position, pos), lo, hi);
    // Not forced: draw skips most reports that leave the percent unchanged.
    draw(false);
}

// The readers' status sentences are the wizard's; the line says what the
// command does in its own words.
void TerminalProgress::setStatus(std::string_view) {}

namespace {

// Rounds to whole seconds and shows at least 1 s: 0.2 s gives "about 1 s left", 90 s gives
// (90+30)/60 = "about 2 min left", 3725 s gives "about 1 h 2 min left".
std::string timeLeftText(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
    if (s < 60) return "about " + std::to_string(std::max(s, 1LL)) + " s left";
    if (s < 3600) return "about " + std::to_string((s + 30) / 60) + " min left";
    return "about " + std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min left";
}

}  // namespace

// elapsed is seconds since the range started. With lo 0, hi 200 and pos 50 in a position range,
// the text is "words: 25%".
std::string TerminalProgress::line(double elapsed) const {
    std::string text = words.empty() ? "working" : words;
    if (part > 1 && !bytes) text += " (step " + std::to_string(part) + ")";
    if (hi <= lo) return text + "...";
    // Integer division truncates, so 199 of 200 shows 99% and only pos == hi gives 100%.
    const int percent = static_cast<int>((pos - lo) * 100 / (hi - lo));
    text += ": ";
    if (bytes) {
        text += formatSizeText(pos - lo) + " of " + formatSizeText(hi - lo) + " (" + std::to_string(percent) + "%)";
        // A rate and the time left once there is enough to go by.
        if (elapsed >= 2 && pos > lo) {
            // Average rate over the whole range: 100 MB after 4 s is 25 MB/s, and 300 MB still to
            // go then gives about 12 s left.
            const double rate = static_cast<double>(pos - lo) / elapsed;
            text += ", " + formatSizeText(static_cast<std::int64_t>(rate)) + "/s";
            if (pos < hi) text += ", " + timeLeftText(static_cast<double>(hi - pos) / rate);
        }
    } else {
        text += std::to_string(percent) + "%";
    }
    return text;
}

void TerminalProgress::draw(bool now) {
    if (!enabled) return;
    const auto at = std::chrono::steady_clock::now();
    // The same percent line computes, or 0 for an empty range, so a redraw can be skipped while it
    // holds.
    const int percent = hi > lo ? static_cast<int>((pos - lo) * 100 / (hi - lo)) : 0;
    // A new percent, or a quarter of a second gone (the rate and the time
    // left change too); not on every report of a busy worker.
    if (!now && percent == lastPercent && at - lastDraw < std::chrono::milliseconds(250)) return;
    lastPercent = percent;
    lastDraw = at;
    std::string text = line(std::chrono::duration<double>(at - rangeStart).count());
    // One line: no wider than the terminal.
    winsize size{};
    // One column less than the terminal width, so the cursor never wraps onto a new line; 79 when
    // the size cannot be read. A 120-column terminal gives 119.
    const std::size_t columns = ::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1u : 79u;
    // Cut before escaping, so a cut multi-byte character shows its remaining bytes as \xHH.
    if (text.size() > columns) text.resize(columns);
    std::fprintf(stderr, "\r\033[K%s", terminalSafe(text).c_str());
    std::fflush(stderr);
    drawn = true;
}

// True for an empty text; the backslash counts as not plain because terminalSafe doubles it.
bool terminalPlain(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F && u != '\\';
    });
}

std::string terminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Appends the low digits nibbles most significant first, in lowercase: hex(0x1B, 2) gives
    // "1b".
    const auto hex = [&out](unsigned value, int digits) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (int d = digits - 1; d >= 0; --d) out += kHex[(value >> (4 * d)) & 0xF];
    };
    std::size_t k = 0;
    while (k < text.size()) {
        const auto c = static_cast<unsigned char>(text[k]);
        // ASCII is handled one byte at a time: ESC becomes \x1b, DEL \x7f, a backslash \\.
        if (c < 0x80) {
            switch (c) {
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        out += "\\x";
                        hex(c, 2);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++k;
            continue;
        }
        // One UTF-8 sequence, checked whole: the right number of
        // continuation bytes, no overlong form, no surrogate, nothing past U+10FFFF.
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        char32_t cp = length == 4 ? c & 0x07u : length == 3 ? c & 0x0Fu : c & 0x1Fu;
        // Lead bytes from 0xF5 up and sequences cut by the end of the text are invalid before any
        // continuation is read.
        bool valid = length > 0 && c < 0xF5 && k + static_cast<std::size_t>(length) <= text.size();
        for (int i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[k + static_cast<std::size_t>(i)]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // The least code point for each length, indexed by length: C0 80 decodes to 0, below 0x80,
        // so it is an overlong form.
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && cp >= kLeast[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        // Only the lead byte is escaped and k moves by one; the bytes after it are judged again on
        // their own, so C0 80 becomes \xc0\x80.
        if (!valid) {
            out += "\\x";
            hex(c, 2);
            ++k;
            continue;
        }
        // The C1 controls act on a terminal as the C0 ones do.
        if (cp >= 0x80 && cp <= 0x9F) {
            out += "\\u{";
            hex(static_cast<unsigned>(cp), 4);
            out += '}';
        } else {
            // Any other valid sequence is copied as its original bytes.
            out.append(text.substr(k, static_cast<std::size_t>(length)));
        }
        k += static_cast<std::size_t>(length);
    }
    return out;
}

// The wizard's message-box texts stay in the wizard: the command line says
// in its own words what it did and what failed.
void StderrMessages::inform(std::string_view) {}

// Every question is answered yes, without printing it.
bool StderrMessages::ask(std::string_view) { return true; }

// Problems sourceProblem reports come first, so a pipe or folder is refused with its reason before
// open is tried; the map is handed to the reader before open.
bool openSource(FileReadSeek& reader, const std::string& source, const VolumeOptions& o) {
    // The reason first, and no read at all of a pipe or a folder.
    if (const auto problem = sourceProblem(source)) {
        std::cerr << "cannot open " << source << ": " << *problem << '\n';
        return false;
    }
    reader.useMap(o.map);
    if (reader.open(source)) return true;
    std::cerr << "cannot open " << source << ": " << reader.openError() << '\n';
    return false;
}

// needs() makes the parser reject --no-skip, --start and --end when --sweep is not given.
void addScanOptions(CLI::App& cmd, VolumeOptions& o) {
    cmd.add_flag("--gpt", o.gpt, "read the GUID partition table");
    auto* sweep = cmd.add_flag("--sweep", o.sweep, "find volumes by sweeping the sectors");
    cmd.add_flag("--no-skip", o.noSkip, "test every sector inside found volumes too")->needs(sweep);
    cmd.add_option("--start", o.start, "first sector of the sweep")->needs(sweep);
    cmd.add_option("--end", o.end, "last sector of the sweep")->needs(sweep);
    cmd.add_flag("--quiet", o.quiet, "no progress on standard error");
    cmd.add_option("--map", o.map, "GNU ddrescue mapfile of the image: blocks not finished read as unreadable");
}

void addVolumeOptions(CLI::App& cmd, VolumeOptions& o, bool withMode) {
    addScanOptions(cmd, o);
    cmd.add_option("--volume", o.volume, "row of the volume list (from 0)");
    auto* start = cmd.add_option("--start-sector", o.startSector, "first sector of a custom volume");
    auto* size = cmd.add_option("--size-mb", o.sizeMb, "size of a custom volume in MB");
    auto* kind = cmd.add_option("--fs", o.fs, "file system of a custom volume");
    // Start sector and file system require each other, and a size requires the start, so the
    // parser takes a custom volume with or without a size.
    start->needs(kind);
    size->needs(start);
    kind->needs(start);
    if (!withMode) return;
    // IsMember rejects any other mode at parse time, so scanModeOf sees one of these three or the
    // default.
    cmd.add_option("--mode", o.mode, "standard, advanced or deep")
        ->check(CLI::IsMember({"standard", "advanced", "deep"}));
    cmd.add_flag("--formatted", o.formatted, "read folders and files as contiguous clusters");
    cmd.add_option("--candidate", o.candidate, "advanced mode: the candidate picked from 'candidates'");
    cmd.add_option("--spc", o.spc, "advanced mode: sectors per cluster");
    cmd.add_option("--heap", o.heap, "advanced mode: exFAT heap candidate");
}

namespace {

// Copies only the listing and choice fields; mode, picks, quiet and map are not part of the query.
VolumeQuery queryOf(const VolumeOptions& o) {
    VolumeQuery q;
    q.gpt = o.gpt;
    q.sweep = o.sweep;
    q.noSkip = o.noSkip;
    q.sweepStart = o.start;
    q.sweepEnd = o.end;
    q.row = o.volume;
    q.customStart = o.startSector;
    q.customSizeMb = o.sizeMb;
    q.customKind = o.fs;
    return q;
}

void tellListUnreadable(const VolumeOptions& o) {
    std::cerr << (o.sweep ? "the sweep could not read the source\n" : "the partition table could not be read\n");
}

}  // namespace

namespace {
// The progress words of the listing step, by whether the sweep or the table reading runs.
std::string listingWords(const VolumeOptions& o) {
    return o.sweep ? "sweeping the source for volumes" : "reading the partition table";
}
}  // namespace

namespace {
// Notes come from the disk side, so each is escaped before printing.
void tellScanNotes(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) std::cerr << "warning: " << terminalSafe(note) << '\n';
}
}  // namespace

// The progress line is cleared before any message, so warnings and errors do not share a line with
// it.
std::optional<std::vector<VolumeRecord>> listSourceVolumes(readWriteInterface& reader, const VolumeOptions& o,
                                                           TerminalProgress& progress) {
    progress.phase(listingWords(o));
    auto list = listVolumes(reader, queryOf(o), progress);
    progress.clear();
    if (!list) {
        tellListUnreadable(o);
        return std::nullopt;
    }
    tellScanNotes(list->notes);
    return std::move(list->volumes);
}

// Sectors are 512 bytes: start sector 2048 gives startByte 1048576, and sizeBytes 1048576 gives
// 2048 sectors; a zero size leaves sectors and sizeBytes null.
nlohmann::json volumeJson(const VolumeRecord& v) {
    nlohmann::json j = {{"volumeId", v.volumeId},
                        {"fileSystem", std::string(shownName(v))},
                        {"kind", v.fileSystem},
                        {"sizeText", v.sizeText},
                        {"startSector", v.startSector},
                        {"startByte", v.startSector * 512},
                        {"sectors", nullptr},
                        {"sizeBytes", nullptr}};
    if (v.sizeBytes) {
        j["sectors"] = v.sizeBytes / 512;
        j["sizeBytes"] = v.sizeBytes;
    }
    if (!v.tableType.empty()) {
        j["type"] = v.tableType;
        j["typeName"] = v.tableTypeName;
        j["label"] = v.tableLabel;
    }
    return j;
}

void printVolumes(const std::vector<VolumeRecord>& volumes, bool json, std::FILE* out) {
    if (json) {
        auto list = nlohmann::json::array();
        for (const auto& v : volumes) list.push_back(volumeJson(v));
        std::fprintf(out, "%s\n", list.dump(2).c_str());
        return;
    }
    // Rows are numbered from 0, the numbers --volume takes; the type is the table's type name or
    // else its raw type, followed by a quoted label.
    std::fprintf(out, "%-4s %-12s %-14s %-14s %-14s %s\n", "#", "File system", "Size", "Start sector", "Sectors", "Type");
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const VolumeRecord& v = volumes[i];
        const std::string sectors = v.sizeBytes ? std::to_string(v.sizeBytes / 512) : "-";
        std::string type = v.tableTypeName.empty() ? v.tableType : v.tableTypeName;
        if (!v.tableLabel.empty()) type += " \"" + v.tableLabel + "\"";
        std::fprintf(out, "%-4zu %-12s %-14s %-14lld %-14s %s\n", i, terminalSafe(shownName(v)).c_str(),
                     v.sizeText.c_str(), static_cast<long long>(v.startSector), sectors.c_str(),
                     terminalSafe(type).c_str());
    }
}

// Usage mistakes return kUsage (2), and an unreadable or empty source returns kFailed (1); only a
// chosen volume returns kDone.
PickedVolume pickVolume(readWriteInterface& reader, const VolumeOptions& o, TerminalProgress& progress) {
    progress.phase(listingWords(o));
    const VolumeChoice choice = chooseVolume(reader, queryOf(o), progress);
    progress.clear();
    tellScanNotes(choice.notes);
    using Outcome = VolumeChoice::Outcome;
    switch (choice.outcome) {
        case Outcome::chosen: return {choice.volume, kDone};
        case Outcome::badCustom:
            // An unknown --fs name is answered with every format name from formatTable; any other
            // bad custom volume gets the start and size message.
            if (o.fs && fsKindFromName(*o.fs) == FsKind::unknown) {
                std::cerr << "unknown file system '" << *o.fs << "' (";
                const char* separator = "";
                for (const FormatRow& row : formatTable()) {
                    std::cerr << separator << row.name;
                    separator = ", ";
                }
                std::cerr << "; case ignored)\n";
            } else {
                std::cerr << "a custom volume needs a start sector and a size of 0 or more\n";
            }
            return {std::nullopt, kUsage};
        case Outcome::listUnreadable:
            tellListUnreadable(o);
            return {std::nullopt, kFailed};
        case Outcome::noSuchRow:
            std::cerr << "there is no volume " << *o.volume << "; the volumes are:\n";
            printVolumes(choice.volumes, false, stderr);
            return {std::nullopt, kUsage};
        case Outcome::needsChoice:
            std::cerr << "the source holds several volumes; choose one with --volume N:\n";
            printVolumes(choice.volumes, false, stderr);
            return {std::nullopt, kUsage};
        case Outcome::noneFound:
            std::cerr << (o.sweep ? "no volume was found on the source\n"
                                  : "no partition table or volume was found on the source; try --sweep\n");
            return {std::nullopt, kFailed};
    }
    // Reached only for an outcome value none of the cases name.
    return {std::nullopt, kFailed};
}

// The checks run in order: picks without the advanced mode, a format without it, missing picks,
// --heap where the format takes none, then the cluster size and the sectors' bounds.
std::optional<std::string> advancedPicksProblem(const VolumeOptions& o, const VolumeRecord& v, std::uint64_t sourceBytes) {
    const bool anyPick = o.candidate || o.spc || o.heap;
    if (o.mode != "advanced") {
        if (anyPick) return "--candidate, --spc and --heap are choices of --mode advanced";
        return std::nullopt;
    }
    const FormatRow* row = formatFor(v.fileSystem);
    if (!row || !row->advanced) return "the advanced mode is not available for " + std::string(shownName(v)) + " volumes";
    const FormatRow::AdvancedNeeds& needs = row->advancedNeeds;
    std::string missing;
    if (needs.candidate && !o.candidate) missing += " --candidate SECTOR";
    if (needs.heap && !o.heap) missing += " --heap SECTOR";
    if (needs.sectorsPerCluster && !o.spc) missing += " --spc N";
    if (!missing.empty())
        return "the advanced mode on " + std::string(shownName(v)) + " needs" + missing + " (see vantor candidates)";
    if (o.heap && !needs.heap) return "--heap is a choice for exFAT volumes only";
    // x & (x - 1) is zero only for powers of two: 8 & 7 is 0 and passes, 12 & 11 is 8 and fails,
    // as does anything above the format's maximum.
    if (o.spc && (*o.spc == 0 || *o.spc > needs.maxSectorsPerCluster || (*o.spc & (*o.spc - 1)) != 0))
        return "--spc " + std::to_string(*o.spc) + " is no cluster size of " + std::string(shownName(v)) +
               ": a power of two from 1 to " + std::to_string(needs.maxSectorsPerCluster);
    // A structure the search found lies inside the volume.
    const std::uint64_t start = static_cast<std::uint64_t>(std::max<std::int64_t>(v.startSector, 0)) * 512;
    // Without a known size the volume runs to the end of the source: a 10,000,000-byte source and
    // start sector 2048 give 8,951,424 bytes, 17483 sectors, so sector 17483 lies outside. A
    // volume size of 0 leaves only negative sectors outside.
    const std::uint64_t volumeBytes = v.sizeBytes ? v.sizeBytes : (sourceBytes > start ? sourceBytes - start : 0);
    const auto outside = [volumeBytes](std::int64_t sector) {
        return sector < 0 || (volumeBytes && static_cast<std::uint64_t>(sector) >= volumeBytes / 512);
    };
    if (o.candidate && outside(*o.candidate))
        return "--candidate " + std::to_string(*o.candidate) + " lies outside the volume (" +
               std::to_string(volumeBytes / 512) + " sectors)";
    if (o.heap && outside(*o.heap))
        return "--heap " + std::to_string(*o.heap) + " lies outside the volume (" + std::to_string(volumeBytes / 512) +
               " sectors)";
    return std::nullopt;
}

// Any other text gives the standard mode.
ScanMode scanModeOf(const VolumeOptions& o) {
    if (o.mode == "advanced") return ScanMode::advanced;
    if (o.mode == "deep") return ScanMode::deep;
    return ScanMode::standard;
}

AdvancedPicks advancedPicksOf(const VolumeOptions& o) {
    return AdvancedPicks{o.candidate, o.spc, o.heap};
}

namespace {
// SIGUSR2 only wakes the watcher when it is destroyed; it never reaches onInterrupt.
sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR2);  // the watch's own end
    return set;
}
}  // namespace

// The signals are blocked before the thread starts, so the watcher and threads made later inherit
// the mask and the signals wait for sigwait instead of taking their default action.
InterruptWatch::InterruptWatch(std::function<void()> onInterrupt) : onInterrupt(std::move(onInterrupt)) {
    const sigset_t set = interruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, &oldMask);
    watcher = std::thread([this, set] {
        for (;;) {
            int signal = 0;
            // A failed wait is simply retried.
            if (sigwait(&set, &signal) != 0) continue;
            // Checked before the signal's kind, so once the destructor has begun, any signal ends
            // the loop.
            if (ending.load()) return;
            if (signal == SIGUSR2) continue;
            // A second Ctrl-C while the first is being honoured changes nothing.
            if (!caught.exchange(true) && this->onInterrupt) this->onInterrupt();
        }
    });
}

// ending is set before the wake-up signal, so the watcher returns instead of waiting again; the
// join comes before the old mask is restored.
InterruptWatch::~InterruptWatch() {
    ending.store(true);
    pthread_kill(watcher.native_handle(), SIGUSR2);
    watcher.join();
    // A signal that came after the work ended still ends the command: it is
    // handled as the caller would have had it without the watch.
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
}

}  // namespace vantor::cli
