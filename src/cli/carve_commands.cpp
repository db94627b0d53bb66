// vantor carve, vantor signatures: signature recovery from the command line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "carve/myJpg.h"
#include "cli/commands.h"
#include "core/output_file.h"
#include "results/format_table.h"

namespace vantor::cli {
namespace {

namespace fs = std::filesystem;

// A truncated file reads "truncated" even when its end was also guessed.
std::string structureText(const myJpg::FoundFile& f) {
    if (f.truncated) return "truncated";
    if (f.endGuessed) return "end not known";
    return "complete";
}

// The found files as the report and --json give them, with where each went.
nlohmann::json carvedFiles(const myJpg& engine, const SaveReport& report, const fs::path& out) {
    // Each renamed entry's path maps to the text the report keeps in `problem`, which is taken
    // below as the name the file was saved under.
    std::map<std::string, std::string> renamedTo;
    for (const auto& r : report.renamed) renamedTo[r.entryPath] = r.problem;
    auto files = nlohmann::json::array();
    for (std::uint32_t i = 0; i < engine.foundFiles().size(); ++i) {
        const myJpg::FoundFile& f = engine.foundFiles()[i];
        const std::string category = engine.kinds()[f.kind].category;
        // Names are "f", the start's sector number (position / 512) and the extension: a file at
        // byte 1048576 is f2048 with its extension.
        const std::string name = "f" + std::to_string(f.position / 512) + "." + std::string(engine.extensionOf(f));
        // This path has to match the report's entry paths exactly, or a renamed file is reported
        // under its first name.
        const std::string entryPath = "ROOT/" + category + "/" + name;
        const auto renamed = renamedTo.find(entryPath);
        const fs::path saved = out / category / (renamed == renamedTo.end() ? name : renamed->second);
        files.push_back({{"category", category},
                         {"extension", std::string(engine.extensionOf(f))},
                         {"position", f.position},
                         {"size", f.size},
                         {"structure", structureText(f)},
                         {"savedAs", saved.string()}});
        // A split file lists two [position, length] pairs: firstLength bytes at its position, and
        // the rest at secondAt. Example: size 10000 and firstLength 4096 give 5904 bytes at
        // secondAt.
        if (f.inTwoPieces())
            files.back()["pieces"] = {{f.position, f.firstLength}, {f.secondAt, f.size - f.firstLength}};
    }
    return files;
}

// report.json beside the files; a file of that name already there is kept.
void writeReport(const fs::path& out, const nlohmann::json& report) {
    // The text is written and finished once, then published under the first name that is free.
    OutputFile file;
    const std::string text = report.dump(2) + "\n";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // A failure to create, write or finish prints the file's error and gives up without
    // publishing.
    if (!file.create(out) || !file.write({bytes, text.size()}) || !file.finish(std::nullopt, std::nullopt)) {
        std::cerr << "cannot write the carving report: " << file.error() << '\n';
        return;
    }
    // Tries report.json, then report-1.json up to report-99.json; any result other than a taken
    // name ends the tries.
    for (int n = 0; n < 100; ++n) {
        const fs::path path = out / (n == 0 ? "report.json" : "report-" + std::to_string(n) + ".json");
        const auto published = file.publish(path);
        if (published == OutputFile::Publish::done) return;
        if (published != OutputFile::Publish::nameTaken) break;
    }
    std::cerr << "cannot write the carving report into " << out << '\n';
}

// The free space of the chosen volume, as its own reader finds it, in bytes
// from the volume's start; the exit status to give up with otherwise.
int freeSpaceOf(const std::string& source, const VolumeOptions& o, std::vector<ByteRange>& ranges) {
    // Opens the source and picks the volume on its own reader, apart from the one scanVolume opens
    // later. On kDone the ranges are filled, possibly with none.
    StderrMessages messages;
    FileReadSeek reader(messages);
    if (!openSource(reader, source, o)) return kFailed;
    TerminalProgress progress(o.quiet);
    const PickedVolume choice = pickVolume(reader, o, progress);
    if (!choice.volume) return choice.exitStatus;
    AppState state;
    const ReaderContext context{reader, *choice.volume, state, progress, messages, {}};
    progress.phase("reading the file system's free space");
    const auto free = fileSystemFreeSpace(context, choice.volume->fileSystem);
    progress.clear();
    // A file system whose free space cannot be read ends with kFailed and advice to carve the
    // whole volume.
    if (!free) {
        std::cerr << "the free space of this " << shownName(*choice.volume)
                  << " volume is not known: carve the whole volume (without --unallocated)\n";
        return kFailed;
    }
    ranges = *free;
    std::uint64_t bytes = 0;
    for (const ByteRange& r : ranges) bytes += r.length;
    std::cerr << "carving the volume's free space: " << bytes << " bytes in " << ranges.size() << " runs\n";
    return kDone;
}

// Steps run in order: load the user's signatures, check that something is left to look for,
// optionally narrow to free space, scan, save, then write the report.
int runCarve(const std::string& source, const VolumeOptions& o, const std::string& out,
             const std::string& signatures, bool noDefaults, bool unallocated, bool json) {
    CarveSettings settings;
    settings.useDefaults = !noDefaults;
    if (!signatures.empty()) {
        carve::LoadedRecords loaded = carve::loadSignatureFile(signatures);
        // A bad definitions file stops the run before anything is read from the source.
        if (!loaded.problem.empty()) {
            std::cerr << loaded.problem << '\n';
            return kFailed;
        }
        settings.signatures = std::move(loaded.records);
    }
    // Checked after loading, so a definitions file that gave no records also fails here when the
    // defaults are off.
    if (noDefaults && settings.signatures.empty()) {
        std::cerr << "nothing to look for: --no-defaults needs --signatures FILE\n";
        return kUsage;
    }
    if (unallocated) {
        if (const int status = freeSpaceOf(source, o, settings.ranges); status != kDone) return status;
        // A volume with no free space ends with kDone and nothing written.
        if (settings.ranges.empty()) {
            std::cerr << "the volume has no free space to carve\n";
            return kDone;
        }
    }
    ScannedVolume v;
    v.saveInto = out;
    v.scanWords = "carving the volume";
    // Ctrl-C stops the run once it has started; before that, v.started holds null and nothing is
    // stopped.
    InterruptWatch interrupt([&v] {
        if (ScanRun* run = v.started.load()) run->stop();
    });
    // `engine` points to the object `make` creates, whose ownership passes to scanVolume; it is
    // kept to list the found files after the save.
    myJpg* engine = nullptr;
    const auto make = [&](const ReaderContext& context) {
        auto made = std::make_unique<myJpg>(context, settings);
        engine = made.get();
        return made;
    };
    if (const int status = scanVolume(source, o, v, make); status != kDone) return status;
    // An interrupt during the scan ends with kFailed before the save starts, so nothing is
    // written.
    if (interrupt.interrupted()) {
        std::cerr << "interrupted before the save began: nothing was written\n";
        return kFailed;
    }
    EntrySource& reader = *v.run->reader();
    SaveReport report;
    v.progress->phase("saving");
    // The callback copies the save's report; a save that cannot start ends with kFailed.
    if (!v.run->startSave(*reader.rootEntry(), v.state.rootLabel, out, [&report](const SaveReport& r) { report = r; }))
        return kFailed;
    // An interrupt that arrived while the save was starting stops it now; wait() then lets the run
    // end.
    if (interrupt.interrupted()) v.run->stop();
    v.run->wait();
    v.progress->clear();
    // The file list is built after wait() so that the report already holds every rename.
    const nlohmann::json files = carvedFiles(*engine, report, out);
    writeReport(out, {{"volume", volumeJson(v.volume)},
                      {"files", files}});
    if (json) std::cout << nlohmann::json{{"files", files}}.dump(2) << '\n';
    // The exit status comes from v.finish over reportSave, which is told whether the run was
    // interrupted.
    return v.finish(reportSave(report, interrupt.interrupted()));
}

// A problem in --start is reported before one in --end. An empty --end gives an empty signature,
// allowed as "no end"; an empty --start is rejected by recordProblem, which needs 2 to 10 bytes.
int runSignaturesAdd(const std::string& file, carve::SignatureRecord record, const std::string& start,
                     const std::string& end) {
    const carve::ParsedSignature starts = carve::parseSignature(start);
    const carve::ParsedSignature ends = carve::parseSignature(end);
    if (!starts.problem.empty() || !ends.problem.empty()) {
        std::cerr << (starts.problem.empty() ? "--end: " + ends.problem : "--start: " + starts.problem) << '\n';
        return kUsage;
    }
    record.start = starts.bytes;
    record.end = ends.bytes;
    if (const auto problem = carve::recordProblem(record)) {
        std::cerr << "the signature is not saved: " << *problem << '\n';
        return kUsage;
    }
    // Append failures give kFailed, while bad input gives kUsage; only a record that passed
    // recordProblem reaches the file.
    if (const std::string problem = carve::appendSignatureRecord(file, record); !problem.empty()) {
        std::cerr << problem << '\n';
        return kFailed;
    }
    std::cerr << "signature for ." << record.extension << " added to " << file << '\n';
    return kDone;
}

int runSignaturesList(const std::string& file, bool json) {
    // A file that fails to load prints its problem and lists nothing.
    const carve::LoadedRecords loaded = carve::loadSignatureFile(file);
    if (!loaded.problem.empty()) {
        std::cerr << loaded.problem << '\n';
        return kFailed;
    }
    auto list = nlohmann::json::array();
    for (const auto& r : loaded.records) {
        list.push_back({{"extension", r.extension},
                        {"start", carve::signatureText(r.start)},
                        {"end", carve::signatureText(r.end)},
                        {"sizeOffset", r.sizeOffset},
                        {"sizeBytes", r.sizeBytes},
                        {"headerSize", r.headerSize},
                        {"sizeIncludesHeader", r.sizeIncludesHeader},
                        {"approxSize", r.approxSize},
                        {"skipSize", r.skipSize},
                        {"category", r.category}});
        // The JSON array is always built but printed only with --json; text mode prints a
        // fixed-width line per record as it goes.
        if (!json)
            std::printf("%-6s %-40s %-40s %s\n", r.extension.c_str(), carve::signatureText(r.start).c_str(),
                        carve::signatureText(r.end).c_str(), r.category.c_str());
    }
    if (json) std::cout << list.dump(2) << '\n';
    return kDone;
}

}  // namespace

// Each subcommand keeps its option values in shared pointers captured by its callback, as in the
// candidates command.
void addCarveCommands(CLI::App& app, int& status) {
    {
        auto* cmd = app.add_subcommand("carve", "find files by their signatures in a volume's raw bytes and save them");
        auto source = std::make_shared<std::string>();
        auto options = std::make_shared<VolumeOptions>();
        auto out = std::make_shared<std::string>();
        auto signatures = std::make_shared<std::string>();
        auto noDefaults = std::make_shared<bool>(false);
        auto unallocated = std::make_shared<bool>(false);
        auto json = std::make_shared<bool>(false);
        cmd->add_option("SOURCE", *source, "block device or image file")->required();
        addVolumeOptions(*cmd, *options, false);
        cmd->add_option("--out", *out, "folder to save into (one folder per category)")->required();
        cmd->add_option("--signatures", *signatures, "a definitions file of the user's own signatures");
        cmd->add_flag("--no-defaults", *noDefaults, "only the signatures of --signatures");
        cmd->add_flag("--unallocated", *unallocated, "only the free space of a volume whose file system is read");
        cmd->add_flag("--json", *json, "print the found files as JSON");
        cmd->callback([&status, source, options, out, signatures, noDefaults, unallocated, json] {
            status = runCarve(*source, *options, *out, *signatures, *noDefaults, *unallocated, *json);
        });
    }
    auto* signatures = app.add_subcommand("signatures", "the user's own signature definitions files");
    // Exactly one of add or list must follow "signatures".
    signatures->require_subcommand(1);
    {
        auto* add = signatures->add_subcommand("add", "append one signature to a definitions file");
        auto file = std::make_shared<std::string>();
        // Options write straight into the record; left unset, sizeOffset -1 and sizeBytes 0 mean
        // no size field.
        auto record = std::make_shared<carve::SignatureRecord>();
        auto start = std::make_shared<std::string>();
        auto end = std::make_shared<std::string>();
        add->add_option("FILE", *file, "definitions file (created when missing, never emptied)")->required();
        add->add_option("--ext", record->extension, "file extension, without the dot")->required();
        add->add_option("--start", *start, "start signature: hexadecimal bytes separated by commas")->required();
        add->add_option("--end", *end, "end signature, the same way");
        add->add_option("--size-offset", record->sizeOffset, "offset of the file's size field");
        add->add_option("--size-bytes", record->sizeBytes, "bytes of the size field: 1, 2, 4 or 8");
        add->add_option("--header-size", record->headerSize, "header bytes the size field leaves out");
        add->add_flag("--size-includes-header", record->sizeIncludesHeader, "the size field counts the header");
        add->add_option("--skip", record->skipSize, "bytes to skip after a hit (kept for the editor)");
        add->add_option("--approx", record->approxSize, "approximate size in bytes");
        add->add_option("--category", record->category, "the folder its files are saved in");
        add->callback([&status, file, record, start, end] { status = runSignaturesAdd(*file, *record, *start, *end); });
    }
    {
        auto* list = signatures->add_subcommand("list", "the signatures of a definitions file");
        auto file = std::make_shared<std::string>();
        auto json = std::make_shared<bool>(false);
        list->add_option("FILE", *file, "definitions file")->required();
        list->add_flag("--json", *json, "print JSON");
        list->callback([&status, file, json] { status = runSignaturesList(*file, *json); });
    }
}

}  // namespace vantor::cli
