// vantor ls, vantor save, vantor search
#include <algorithm>
#include <atomic>
#include <charconv>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "core/text.h"
#include "device/same_disk.h"
#include "results/entry_walk.h"
#include "results/scan_session.h"

namespace vantor::cli {

// A failed scan turns kDone into kFailed with a message; any other status passes through
// unchanged, so finish(kUsage) stays kUsage even when scanFailed is set.
int ScannedVolume::finish(int status) const {
    if (!scanFailed || status != kDone) return status;
    std::cerr << "the scan of the volume did not complete; only what it found was used\n";
    return kFailed;
}

namespace {

// Picks that do not fit the volume show as files larger than the volume
// itself: said once, with the way to better picks.
void warnImplausibleSizes(ScannedVolume& v) {
    // The reader may be absent; it is checked below, together with the limit.
    const EntrySource* reader = v.run->reader();
    // Sectors are taken as 512 bytes, and a negative start sector counts as 0.
    const std::uint64_t start = static_cast<std::uint64_t>(std::max<std::int64_t>(v.volume.startSector, 0)) * 512;
    // With no size on record, the limit is whatever the source holds past the start. For example,
    // a 1,000-byte source with a start at 1,024 gives min(1024, 1000) = 1000, so the limit is 0
    // and the check is skipped.
    const std::uint64_t limit = v.volume.sizeBytes ? v.volume.sizeBytes : v.reader.sizeBytes() - std::min(start, v.reader.sizeBytes());
    if (!reader || limit == 0) return;
    std::uint64_t larger = 0;
    if (const auto root = reader->rootEntry())
        visitEntries(*reader, *root, v.state.rootLabel, true, [&](const VisitedEntry& e) {
            if (!e.item.isFolder && e.item.size > limit) ++larger;
        });
    if (larger)
        std::cerr << "warning: " << larger << " files claim more bytes than the volume holds: the candidate or the "
                  << "cluster size is likely wrong (vantor candidates lists the likely ones)\n";
}

}  // namespace

// The order matters: open the source, check the output folder, pick the volume, check the advanced
// picks, note truncation, then run the scan to its end. A failed scan still returns kDone, with
// scanFailed set, so callers can use what was found and let finish() turn the status into kFailed.
int scanVolume(const std::string& source, const VolumeOptions& o, ScannedVolume& v, const ReaderMaker& makeReader) {
    if (!openSource(v.reader, source, o)) return kFailed;
    if (!v.saveInto.empty()) {
        // An output folder that lies on the source being read is refused before anything is
        // created.
        if (const auto onSource = outputOnSource(v.reader, v.saveInto)) {
            std::cerr << *onSource << '\n';
            return kFailed;
        }
        std::error_code error;
        // The error is kept only for the message; is_directory is the real test, so a folder that
        // already exists passes.
        std::filesystem::create_directories(v.saveInto, error);
        if (!std::filesystem::is_directory(v.saveInto)) {
            std::cerr << "cannot make the output folder " << v.saveInto << (error ? ": " + error.message() : "") << '\n';
            return kFailed;
        }
        // Found out now, not after the scan.
        if (::access(v.saveInto.c_str(), W_OK | X_OK) != 0) {
            std::cerr << "cannot write into the output folder " << v.saveInto << ": " << std::strerror(errno) << '\n';
            return kFailed;
        }
    }
    // The progress object is made before pickVolume, which reports through it. It is held in v so
    // that it outlives the scan.
    v.progress = std::make_unique<TerminalProgress>(o.quiet);
    const PickedVolume choice = pickVolume(v.reader, o, *v.progress);
    // With no volume chosen, the picker's own exit status is returned as is.
    if (!choice.volume) return choice.exitStatus;
    v.volume = *choice.volume;
    if (const auto problem = advancedPicksProblem(o, v.volume, v.reader.sizeBytes())) {
        std::cerr << *problem << '\n';
        return kUsage;
    }
    // A cut image, or a table that claims more than the disk holds: read
    // as far as it goes, and say so.
    const std::uint64_t volumeStart = static_cast<std::uint64_t>(std::max<std::int64_t>(v.volume.startSector, 0)) * 512;
    if (v.volume.sizeBytes && volumeStart + v.volume.sizeBytes > v.reader.sizeBytes()) {
        // If the volume starts at or past the end of the source, held is 0 rather than an unsigned
        // wrap.
        const std::uint64_t held = v.reader.sizeBytes() > volumeStart ? v.reader.sizeBytes() - volumeStart : 0;
        std::cerr << "warning: the volume runs past the end of the source: it claims " << v.volume.sizeBytes
                  << " bytes, the source holds " << held << " of them; the rest reads as zeros\n";
        v.cut = true;
    }
    v.state.isDriveFormatted = o.formatted;
    v.state.selectedIsVolume = false;
    // Phase text comes from the caller's scanWords if it set any; otherwise it names the volume,
    // plus the mode unless the mode is "standard".
    v.progress->phase(!v.scanWords.empty() ? v.scanWords
                      : o.mode == "standard" ? "reading the " + std::string(shownName(v.volume)) + " volume"
                                             : "reading the " + std::string(shownName(v.volume)) + " volume (" + o.mode + " mode)");
    // The context refers to v's reader, volume, state, progress and messages, so v must outlive
    // run.
    const ReaderContext context{v.reader, v.volume, v.state, *v.progress, v.messages, advancedPicksOf(o)};
    v.run = std::make_unique<ScanRun>(context);
    // A caller-supplied makeReader builds the reader from the same context; without one, start is
    // given only the mode.
    const bool started = makeReader ? v.run->start(scanModeOf(o), makeReader(context)) : v.run->start(scanModeOf(o));
    if (!started) {
        std::cerr << "no reader for " << shownName(v.volume) << " volumes\n";
        return kFailed;
    }
    // Published only after a successful start; the interrupt handler in runSave loads this pointer
    // to stop the run.
    v.started.store(v.run.get());
    v.run->wait();
    v.progress->clear();
    // Both are warnings to the user; only the first kind can cost files.
    if (const VolumeReader* reader = v.run->volumeReader()) {
        // Notes are printed before warnings. Only warnings feed hasScanWarnings, which can fail ls
        // and save.
        for (const std::string& note : reader->scanNotes()) std::cerr << "warning: " << note << '\n';
        for (const std::string& warning : reader->scanWarnings()) std::cerr << "warning: " << warning << '\n';
    }
    // The implausible-size check runs only in advanced mode, after the scan has finished.
    if (o.mode == "advanced") warnImplausibleSizes(v);
    switch (v.run->outcome()) {
        case ScanOutcome::done: return kDone;
        case ScanOutcome::failed: v.scanFailed = true; return kDone;
        case ScanOutcome::wrongKind:
            std::cerr << "the volume at sector " << v.volume.startSector << " is not a " << shownName(v.volume)
                      << " volume\n";
            return kFailed;
        case ScanOutcome::unsupported:
            std::cerr << "the " << o.mode << " mode is not available for " << shownName(v.volume) << '\n';
            return kUsage;
    }
    // Reached only for an outcome value outside the four handled above.
    return kFailed;
}

namespace {

// Entries are written by hand rather than through a JSON document: a listing
// of 200,000 entries spends most of its time here otherwise.
// One character that JSON cannot hold as it is.
void appendEscaped(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

// The characters of valid UTF-8 `text`, escaped where JSON needs it.
void appendEscapedText(std::string& out, std::string_view text) {
    // `run` is where the current stretch of unescaped bytes begins. Each stretch is copied with
    // one append. For a"b, at k = 1 "a" is appended, the quote is escaped and run becomes 2; the
    // final append adds "b".
    std::size_t run = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        // Bytes at 0x80 and above pass unchanged, since by this point the text is UTF-8.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, k - run));
        run = k + 1;
        appendEscaped(out, c);
    }
    out.append(text.substr(run));
}

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    // Names come from the readers as UTF-8; anything else is mended first so
    // the output is always valid JSON. Most names are plain ASCII.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) appendEscapedText(out, text);
    else appendEscapedText(out, bytesToUtf8(text));
    out += '"';
}

void appendNumber(std::string& out, std::uint64_t value) {
    // 24 chars hold any uint64_t, whose largest value has 20 digits.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// `key` is the literal `,"name":` (or `"name":` for the first field).
void appendJsonTime(std::string& out, std::string_view key, const std::optional<Timestamp>& t) {
    out += key;
    // isoUtcInto fills 20 characters, and only those 20 are copied, so the 21st byte is never
    // written out.
    char iso[21];
    // No time, or none a calendar year of four digits can show: null.
    if (!t || !isoUtcInto(*t, iso)) {
        out += "null";
        return;
    }
    out += '"';
    out.append(iso, 20);
    out += '"';
}

// One entry object of ls and search --json, appended to `out`.
void appendEntryJson(std::string& out, const std::string& path, const RecoveredItem& item, bool orphan) {
    // The fields come in a fixed order. Each key after "id" carries its leading comma, and
    // "deletedFrom" appears only when it is non-empty.
    out += "{\"id\":";
    appendNumber(out, item.id);
    out += ",\"path\":";
    appendJsonString(out, path);
    out += ",\"name\":";
    appendJsonString(out, item.name);
    out += item.isFolder ? ",\"folder\":true" : ",\"folder\":false";
    out += item.isDeleted ? ",\"deleted\":true" : ",\"deleted\":false";
    if (!item.deletedFrom.empty()) {
        out += ",\"deletedFrom\":";
        appendJsonString(out, item.deletedFrom);
    }
    out += orphan ? ",\"orphan\":true" : ",\"orphan\":false";
    out += ",\"size\":";
    appendNumber(out, item.size);
    out += ",\"sizeText\":";
    appendJsonString(out, item.sizeColumnText);
    // The three raw times are ISO strings or null, while the *Text fields that follow are the
    // readers' display forms.
    appendJsonTime(out, ",\"creation\":", item.creation);
    appendJsonTime(out, ",\"access\":", item.access);
    appendJsonTime(out, ",\"modification\":", item.modification);
    out += ",\"creationText\":";
    appendJsonString(out, item.creationText);
    out += ",\"accessText\":";
    appendJsonString(out, item.accessText);
    out += ",\"modificationText\":";
    appendJsonString(out, item.modificationText);
    out += ",\"attributes\":";
    appendJsonString(out, item.attributeText);
    out += ",\"warnings\":[";
    for (std::size_t i = 0; i < item.warnings.size(); ++i) {
        if (i) out += ',';
        appendJsonString(out, item.warnings[i]);
    }
    out += "]}";
}

void printEntryLine(const std::string& path, const RecoveredItem& item) {
    // The columns are d or - for a folder, x or - for deleted, a 14-wide right-aligned size (blank
    // for folders), the modification text, then the path. Paths that terminalPlain accepts skip
    // terminalSafe.
    std::printf("%c%c %14s  %-20s %s\n", item.isFolder ? 'd' : '-', item.isDeleted ? 'x' : '-',
                item.isFolder ? "" : item.sizeColumnText.c_str(), item.modificationText.c_str(),
                terminalPlain(path) ? path.c_str() : terminalSafe(path).c_str());
}

// One line of The Sleuth Kit's body file (3.x), which mactime and other
// timeline tools read: MD5|name|inode|mode|UID|GID|size|atime|mtime|ctime|crtime,
// times in seconds since 1970, 0 where there is none. The name is the path
// from the volume's root ("/docs/a.txt"), " (deleted)" after a deleted
// entry's; a '|' or a line break in a name would break the line, so names
// are escaped as for a terminal, '|' as \x7c.
void printBodyLine(const std::string& path, const std::string& rootLabel, const RecoveredItem& item) {
    // With label "ROOT", "ROOT/docs/a.txt" becomes "/docs/a.txt" and "ROOT" alone becomes "" and
    // then "/". A path not starting with the label gets "/" in front.
    std::string name = path.rfind(rootLabel, 0) == 0 ? path.substr(rootLabel.size()) : "/" + path;
    if (name.empty()) name = "/";
    std::string safe;
    for (const char c : terminalSafe(name)) safe += c == '|' ? std::string("\\x7c") : std::string(1, c);
    if (item.isDeleted) safe += " (deleted)";
    // The permission bits where the file system keeps them (ext, HFS+).
    std::string mode = item.isFolder ? "d/d" : "r/r";
    // The nine bits are read only for unixMode and hfsMode attributes; for any other kind all nine
    // letters are shown.
    const bool unixBits = item.attributeKind == AttributeKind::unixMode || item.attributeKind == AttributeKind::hfsMode;
    static constexpr char kBits[] = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        mode += !unixBits || (item.attributes & (0400u >> bit)) ? kBits[bit] : '-';
    const auto seconds = [](const std::optional<Timestamp>& t) { return t ? static_cast<long long>(t->seconds) : 0LL; };
    // MD5, UID, GID and ctime are written as 0, and the creation time fills the last field,
    // crtime.
    std::printf("0|%s|%llu|%s|0|0|%llu|%lld|%lld|0|%lld\n", safe.c_str(), static_cast<unsigned long long>(item.id),
                mode.c_str(), static_cast<unsigned long long>(item.size), seconds(item.access),
                seconds(item.modification), seconds(item.creation));
}

// Writes the {"volume", "entries"} object one entry at a time, so a listing
// of hundreds of thousands of entries never holds them all in memory.
class EntryJsonWriter {
public:
    // The header is only buffered here; stdout sees nothing until the first flush. The extra 4,096
    // reserved bytes let an entry that crosses kFlushAt fit without reallocation in most cases.
    explicit EntryJsonWriter(const VolumeRecord& volume) {
        pending.reserve(kFlushAt + 4096);
        pending += "{\n  \"volume\": ";
        pending += volumeJson(volume).dump();
        pending += ",\n  \"entries\": [";
    }
    ~EntryJsonWriter() {
        // An empty listing closes as `"entries": []`. The output is complete only once the writer
        // is destroyed.
        pending += first ? "]\n}\n" : "\n  ]\n}\n";
        flush();
    }
    // Copying is deleted: a copy would write the closing brackets a second time.
    EntryJsonWriter(const EntryJsonWriter&) = delete;
    EntryJsonWriter& operator=(const EntryJsonWriter&) = delete;
    void add(const std::string& path, const RecoveredItem& item, bool orphan) {
        // The separator comes before each entry, so there is never a trailing comma.
        pending += first ? "\n    " : ",\n    ";
        first = false;
        appendEntryJson(pending, path, item, orphan);
        if (pending.size() >= kFlushAt) flush();
    }

private:
    // Written in large pieces: a listing is tens of megabytes.
    static constexpr std::size_t kFlushAt = 256 * 1024;
    void flush() {
        std::fwrite(pending.data(), 1, pending.size(), stdout);
        pending.clear();
    }
    std::string pending;
    bool first = true;
};

// v.run must be set, that is, scanVolume must have got past the start of the run. Notes do not
// count here, only warnings.
bool hasScanWarnings(const ScannedVolume& v) {
    const VolumeReader* scanned = v.run->volumeReader();
    return scanned && !scanned->scanWarnings().empty();
}

enum class ListForm { text, json, bodyfile };

int runLs(const std::string& source, const VolumeOptions& o, bool recursive, ListForm form) {
    ScannedVolume v;
    if (const int status = scanVolume(source, o, v); status != kDone) return status;
    // The reader is taken to exist once scanVolume has returned kDone.
    EntrySource& reader = *v.run->reader();
    std::optional<EntryJsonWriter> writer;
    // Only the JSON form has a writer, and its constructor already buffers the header.
    if (form == ListForm::json) writer.emplace(v.volume);
    std::uint64_t listed = 0;
    if (const auto root = reader.rootEntry()) {
        visitEntries(reader, *root, v.state.rootLabel, recursive, [&](const VisitedEntry& e) {
            ++listed;
            if (writer)
                writer->add(e.path, e.item, e.orphan);
            else if (form == ListForm::bodyfile)
                printBodyLine(e.path, v.state.rootLabel, e.item);
            else
                printEntryLine(e.path, e.item);
        });
    }
    // Resetting writes the closing brackets and flushes, so the JSON is complete before any stderr
    // message below.
    writer.reset();
    // An empty listing of a volume whose metadata is damaged is no answer.
    if (listed == 0 && (hasScanWarnings(v) || v.cut)) {
        std::cerr << "nothing could be listed: the volume's metadata is damaged (see the warnings above)\n";
        return kFailed;
    }
    return v.finish(kDone);
}

// True only if a signal arrived, in which case the message is printed once here.
bool interrupted(const InterruptWatch& watch) {
    if (!watch.interrupted()) return false;
    std::cerr << "interrupted before the save began: nothing was written\n";
    return true;
}

}  // namespace

// Renames come first, then the counts line, then failures and damaged files. A full target
// outranks the interruption message. The result is kDone only if r.complete() holds and there was
// no interruption.
int reportSave(const SaveReport& r, bool interrupted) {
    for (const auto& p : r.renamed)
        std::fprintf(stderr, "renamed: %s: saved as %s\n", terminalSafe(p.entryPath).c_str(), terminalSafe(p.problem).c_str());
    std::fprintf(stderr, "%lld of %lld files saved", static_cast<long long>(r.written),
                 static_cast<long long>(r.found));
    if (r.withheld) std::fprintf(stderr, ", %lld deliberately not written", static_cast<long long>(r.withheld));
    std::fputc('\n', stderr);
    for (const auto& p : r.failed)
        std::fprintf(stderr, "not saved: %s: %s\n", terminalSafe(p.entryPath).c_str(), terminalSafe(p.problem).c_str());
    for (const auto& p : r.damaged)
        std::fprintf(stderr, "saved damaged: %s: %s\n", terminalSafe(p.entryPath).c_str(), terminalSafe(p.problem).c_str());
    if (r.targetFull) std::fprintf(stderr, "the save stopped: the output folder's disk is full\n");
    else if (r.stopped || interrupted) std::fprintf(stderr, "the save was interrupted: the files above are all it wrote\n");
    return r.complete() && !interrupted ? kDone : kFailed;
}

namespace {

// An empty path means the root, and no match means no name filter.
struct SaveChoice {
    std::string path;  // folder or file, default the root
    bool deletedOnly = false;
    std::optional<std::string> match;
};

// The pattern is compiled before the scan, so a bad --match costs no scan and returns kUsage.
int runSave(const std::string& source, const VolumeOptions& o, const std::string& out, const SaveChoice& choice) {
    SaveFilter filter;
    filter.deletedOnly = choice.deletedOnly;
    if (choice.match) {
        filter.name = NamePattern::compile(*choice.match);
        if (!filter.name) {
            std::cerr << "--match: not a valid regular expression: " << terminalSafe(*choice.match) << '\n';
            return kUsage;
        }
    }
    const std::string& path = choice.path;
    ScannedVolume v;
    v.saveInto = out;
    // Before the scan's threads start: they must not take the signals.
    InterruptWatch interrupt([&v] {
        if (ScanRun* run = v.started.load()) run->stop();
    });
    if (const int status = scanVolume(source, o, v); status != kDone) return status;
    // A Ctrl-C during the scan ends here, before any file is written.
    if (interrupted(interrupt)) return kFailed;
    EntrySource& reader = *v.run->reader();
    const auto entry = findEntryByPath(reader, v.state.rootLabel, path);
    if (!entry) {
        // An empty path is named by the root label in messages.
        const std::string named = path.empty() ? v.state.rootLabel : path;
        // Nothing found is not a wrong command line when the scan failed.
        if (v.scanFailed) {
            std::cerr << "nothing to save: " << terminalSafe(named)
                      << " was not found, and the scan of the volume did not complete\n";
            return kFailed;
        }
        std::cerr << "no entry " << terminalSafe(named) << " on the volume\n";
        return kUsage;
    }
    std::string entryPath = v.state.rootLabel;
    // Empty, the label itself or "/" all mean the root. A path already beginning with "ROOT/" is
    // kept, and any other, such as "docs", is joined under the label.
    if (!path.empty() && path != v.state.rootLabel && path != "/") {
        entryPath = path.rfind(v.state.rootLabel + "/", 0) == 0 ? path : joinEntryPath(v.state.rootLabel, path);
    }
    SaveReport report;
    bool started = false;
    v.progress->phase("saving");
    if (reader.isSaveFolder(*entry)) {
        // The report is filled by the callback and read only after wait().
        started = v.run->startSave(*entry, entryPath, out, [&report](const SaveReport& r) { report = r; }, filter);
    } else if (reader.isSaveFile(*entry)) {
        // Filters pick among a folder's files, so a single file with a filter is a usage error.
        if (filter.any()) {
            std::cerr << "--deleted-only and --match choose the files of a folder; " << terminalSafe(path)
                      << " is a file\n";
            return kUsage;
        }
        started = v.run->startSaveFile(*entry, entryPath, out, [&report](const SaveReport& r) { report = r; });
    } else {
        std::cerr << terminalSafe(path) << " is neither a folder nor a file that can be saved\n";
        return kUsage;
    }
    if (!started) return kFailed;
    // A Ctrl-C between the scan's end and the save's start.
    if (interrupt.interrupted()) v.run->stop();
    // wait() must come before `report` is read, since the callback fills it.
    v.run->wait();
    v.progress->clear();
    int status = reportSave(report, interrupt.interrupted());
    // Files the damaged metadata held may be missing from what was saved.
    if (hasScanWarnings(v)) {
        std::cerr << "the volume's metadata is damaged (see the warnings above): some files may be missing\n";
        status = kFailed;
    }
    return v.finish(status);
}

// Hits are gathered in memory during the search and printed only after wait(). An invalid pattern
// is known only from the report, and gives kUsage.
int runSearch(const std::string& source, const VolumeOptions& o, const std::string& pattern, bool json) {
    ScannedVolume v;
    if (const int status = scanVolume(source, o, v); status != kDone) return status;
    std::vector<SearchHit> hits;
    SearchReport report;
    if (!v.run->startSearch(pattern, [&hits](const SearchHit& h) { hits.push_back(h); },
                            [&report](const SearchReport& r) { report = r; }))
        return kFailed;
    v.run->wait();
    if (!report.patternValid) return kUsage;
    if (json) {
        // The writer is scoped to this branch, so its destructor closes the JSON before finish()
        // can print.
        EntryJsonWriter writer(v.volume);
        for (const auto& h : hits) writer.add(h.path, h.item, h.orphan);
    } else {
        for (const auto& h : hits) printEntryLine(h.path, h.item);
    }
    return v.finish(kDone);
}

// A file's content on standard output, as it is read: holes and
// unreadable parts as zeros, for a pipe keeps no holes.
class StdoutSink final : public ContentSink {
public:
    bool write(std::span<const std::uint8_t> bytes) override {
        // `written` grows only when fwrite took every byte.
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) return false;
        written += bytes.size();
        return true;
    }
    bool skip(std::uint64_t count) override {
        // One shared 64 KiB block of zeros. A skip of 150,000 is written as 65,536 + 65,536 +
        // 18,928.
        static const std::vector<std::uint8_t> zeros(1 << 16, 0);
        while (count > 0) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
            if (!write(std::span(zeros).first(piece))) return false;
            count -= piece;
        }
        return true;
    }
    std::uint64_t size() const override { return written; }

private:
    std::uint64_t written = 0;
};

// The entry with the file system's own number `id` (an inode, an MFT
// record): the first live one, else the first deleted one.
std::optional<VisitedEntry> entryWithId(const EntrySource& reader, const std::string& rootLabel, std::uint64_t id) {
    // The whole tree is walked and folders are skipped. A live entry replaces a deleted one, but
    // an entry already found is never replaced by one of the same kind, so the first live entry
    // wins, else the first deleted one.
    std::optional<VisitedEntry> found;
    if (const auto root = reader.rootEntry()) {
        visitEntries(reader, *root, rootLabel, true, [&](const VisitedEntry& e) {
            if (e.item.id != id || e.item.isFolder) return;
            if (!found || (found->item.isDeleted && !e.item.isDeleted)) found = e;
        });
    }
    return found;
}

int runCat(const std::string& source, const VolumeOptions& o, const std::string& path, std::optional<std::uint64_t> id) {
    ScannedVolume v;
    if (const int status = scanVolume(source, o, v); status != kDone) return status;
    EntrySource& reader = *v.run->reader();
    std::optional<EntryRef> entry;
    std::string named = path;
    if (id) {
        // Messages then name the entry by its found path instead of the empty PATH.
        if (const auto e = entryWithId(reader, v.state.rootLabel, *id)) {
            entry = e->ref;
            named = e->path;
        }
        if (!entry) {
            std::cerr << "no file with id " << *id << " on the volume\n";
            // Not finding the file is a usage error, unless the scan failed and the file may
            // simply be unseen.
            return v.scanFailed ? kFailed : kUsage;
        }
    } else {
        entry = findEntryByPath(reader, v.state.rootLabel, path);
        if (!entry) {
            std::cerr << "no entry " << terminalSafe(path) << " on the volume\n";
            return v.scanFailed ? kFailed : kUsage;
        }
    }
    if (!reader.isSaveFile(*entry)) {
        std::cerr << terminalSafe(named) << " is not a file\n";
        return kUsage;
    }
    // The described size is what the output is padded up to below.
    const RecoveredItem item = reader.describe(*entry);
    // The buffer is static so it outlives this function while stdout still uses it, up to the exit
    // flush.
    static char buffer[1 << 20];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    StdoutSink sink;
    const ContentOutcome outcome = reader.writeContent(*entry, sink);
    if (outcome.status != ContentOutcome::Status::written) {
        std::cerr << "cannot read " << terminalSafe(named) << ": "
                  << (outcome.problem.empty() ? "not written" : terminalSafe(outcome.problem)) << '\n';
        return kFailed;
    }
    // A reader that stopped early leaves the rest as zeros, as the save does.
    if (sink.size() < item.size && !sink.endedEarly()) {
        sink.damaged(sink.size(), item.size - sink.size(), "not found on the volume");
        sink.skip(item.size - sink.size());
    }
    // Buffered writes can fail only at flush, so the flush result and the stream's error flag are
    // both checked.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::cerr << "cannot write to standard output: " << std::strerror(errno) << '\n';
        return kFailed;
    }
    if (sink.isDamaged()) {
        std::cerr << (item.isDeleted ? "warning: deleted file " : "damaged: ") << terminalSafe(named) << ": "
                  << terminalSafe(sink.damageText()) << '\n';
        // A deleted file's parts taken since are no failure: they are gone.
        if (!item.isDeleted) return kFailed;
    }
    return v.finish(kDone);
}

}  // namespace

// Each command keeps its values in shared_ptrs owned by its callback, as the device commands do.
// `status` must outlive the parse.
void addEntryCommands(CLI::App& app, int& status) {
    {
        auto* ls = app.add_subcommand("ls", "list the files and folders found on a volume");
        auto source = std::make_shared<std::string>();
        auto options = std::make_shared<VolumeOptions>();
        auto recursive = std::make_shared<bool>(false);
        auto json = std::make_shared<bool>(false);
        auto body = std::make_shared<bool>(false);
        ls->add_option("SOURCE", *source, "block device or image file")->required();
        addVolumeOptions(*ls, *options, true);
        ls->add_flag("-r,--recursive", *recursive, "everything, at every depth");
        auto* jsonFlag = ls->add_flag("--json", *json, "print JSON");
        // --bodyfile and --json are mutually exclusive; the callback tests json first in any case.
        ls->add_flag("--bodyfile", *body, "print The Sleuth Kit's body format (for mactime and other timeline tools)")
            ->excludes(jsonFlag);
        ls->callback([&status, source, options, recursive, json, body] {
            status = runLs(*source, *options, *recursive, *json ? ListForm::json : *body ? ListForm::bodyfile : ListForm::text);
        });
    }
    {
        auto* save = app.add_subcommand("save", "save a folder or a file found on a volume");
        auto source = std::make_shared<std::string>();
        auto options = std::make_shared<VolumeOptions>();
        auto out = std::make_shared<std::string>();
        auto choice = std::make_shared<SaveChoice>();
        save->add_option("SOURCE", *source, "block device or image file")->required();
        addVolumeOptions(*save, *options, true);
        save->add_option("--out", *out, "folder to save into")->required();
        save->add_option("--path", choice->path, "folder or file to save (ROOT/...), default the root");
        save->add_flag("--deleted-only", choice->deletedOnly, "only deleted files, and the files of deleted folders");
        save->add_option("--match", choice->match, "only files whose name matches this regular expression (case ignored)");
        save->callback([&status, source, options, out, choice] { status = runSave(*source, *options, *out, *choice); });
    }
    {
        auto* cat = app.add_subcommand("cat", "write one file's content to standard output");
        auto source = std::make_shared<std::string>();
        auto options = std::make_shared<VolumeOptions>();
        auto path = std::make_shared<std::string>();
        auto id = std::make_shared<std::optional<std::uint64_t>>();
        cat->add_option("SOURCE", *source, "block device or image file")->required();
        auto* pathOption = cat->add_option("PATH", *path, "the file (ROOT/...)");
        auto* idOption = cat->add_option("--id", *id, "the file with this number (the id ls --json gives)");
        // PATH and --id are mutually exclusive; needing one of them is checked in the callback.
        pathOption->excludes(idOption);
        addVolumeOptions(*cat, *options, true);
        cat->callback([&status, source, options, path, id, pathOption] {
            // An empty PATH given explicitly still counts, so it reaches runCat and fails the
            // lookup there.
            if (pathOption->count() == 0 && !*id) {
                std::cerr << "cat needs a PATH or --id N\n";
                status = kUsage;
                return;
            }
            status = runCat(*source, *options, *path, *id);
        });
    }
    {
        auto* search = app.add_subcommand("search", "find names matching a regular expression");
        auto source = std::make_shared<std::string>();
        auto options = std::make_shared<VolumeOptions>();
        auto pattern = std::make_shared<std::string>();
        auto json = std::make_shared<bool>(false);
        search->add_option("SOURCE", *source, "block device or image file")->required();
        search->add_option("PATTERN", *pattern, "ECMAScript regular expression, case ignored")->required();
        addVolumeOptions(*search, *options, true);
        search->add_flag("--json", *json, "print JSON");
        search->callback([&status, source, options, pattern, json] {
            status = runSearch(*source, *options, *pattern, *json);
        });
    }
}

}  // namespace vantor::cli
