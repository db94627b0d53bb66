// vantor candidates: the searches the advanced mode starts from. A volume
// whose boot sector is lost or was rewritten by a format still holds its old
// structures; this lists where they might start, and the cluster sizes to try.
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/commands.h"
#include "results/format_table.h"

namespace vantor::cli {
namespace {

// Opens the source, picks a volume and hands the format's own reader to its candidate search.
// Returns kFailed when the source will not open, pickVolume's status when no volume is chosen, and
// kUsage when the format has no search.
int runCandidates(const std::string& source, const VolumeOptions& o, int max, bool json) {
    StderrMessages messages;
    FileReadSeek reader(messages);
    if (!openSource(reader, source, o)) return kFailed;
    TerminalProgress progress(o.quiet);
    const PickedVolume choice = pickVolume(reader, o, progress);
    if (!choice.volume) return choice.exitStatus;
    AppState state;
    const ReaderContext context{reader, *choice.volume, state, progress, messages, {}};
    // Zero or a negative --max falls back to 3, the option's default.
    if (max <= 0) max = 3;

    const FormatRow* format = formatFor(choice.volume->fileSystem);
    // Both an unknown file system and one without a candidate search end here with kUsage.
    if (!format || !format->findCandidates) {
        std::cerr << "no candidate search for " << shownName(*choice.volume) << " volumes yet\n";
        return kUsage;
    }
    const std::unique_ptr<VolumeReader> searcher = format->makeReader(context);
    progress.phase("searching the volume for its structures");
    const CandidateList list = format->findCandidates(*searcher, max);
    progress.clear();
    // The count goes to stderr so that with --json stdout holds nothing but the JSON.
    std::fprintf(stderr, "%zu candidates found\n", list.sectors.size() + list.heaps.size());
    // Heap candidates are shown only when the list carries a heap label prefix; this also picks
    // the JSON key and the closing hint.
    const bool withHeaps = !list.heapLabelPrefix.empty();

    if (json) {
        nlohmann::json out = {{"volume", volumeJson(*choice.volume)},
                              {"candidates", nlohmann::json::array()},
                              {"sectorsPerCluster", list.sectorsPerCluster}};
        for (std::size_t i = 0; i < list.sectors.size(); ++i) {
            // Labels are the prefix and the index: with prefix "p", the third candidate is "p:2".
            nlohmann::json c = {{"index", i}, {"label", list.labelPrefix + ":" + std::to_string(i)}, {"sector", list.sectors[i]}};
            // details may be shorter than sectors; a sector without details gets only its index,
            // label and sector.
            if (i < list.details.size()) {
                const CandidateList::Detail& d = list.details[i];
                // An unknown origin is written as JSON null, not as a sector number.
                c["originSector"] = d.originKnown ? nlohmann::json(d.originSector) : nlohmann::json(nullptr);
                c["clusterBytes"] = d.clusterBytes;
                c["recordBytes"] = d.recordBytes;
                c["records"] = d.records;
                c["clusters"] = d.clusters;
                c["volumeLabel"] = d.label;
                c["foundBy"] = d.foundBy;
                c["bootSectorIntact"] = d.bootIntact;
            }
            out["candidates"].push_back(c);
        }
        // In JSON the heap list appears only with a prefix, while the text output below prints
        // every heap either way.
        if (withHeaps) {
            out["heapCandidates"] = nlohmann::json::array();
            for (std::size_t i = 0; i < list.heaps.size(); ++i)
                out["heapCandidates"].push_back({{"index", i},
                                                 {"label", list.heapLabelPrefix + ":" + std::to_string(i)},
                                                 {"sector", list.heaps[i].sector},
                                                 {"sectorsPerCluster", list.heaps[i].sectorsPerCluster}});
        }
        std::cout << out.dump(2) << '\n';
        return kDone;
    }
    for (std::size_t i = 0; i < list.sectors.size(); ++i) {
        std::printf("%s:%zu  sector %lld", list.labelPrefix.c_str(), i, static_cast<long long>(list.sectors[i]));
        // The detail text is passed through terminalSafe before it reaches the terminal.
        if (i < list.details.size()) std::printf("  (%s)", terminalSafe(candidateDetailText(list.details[i])).c_str());
        std::printf("\n");
    }
    for (std::size_t i = 0; i < list.heaps.size(); ++i)
        std::printf("%s:%zu  sector %lld  (%u sectors per cluster)\n", list.heapLabelPrefix.c_str(), i,
                    static_cast<long long>(list.heaps[i].sector), list.heaps[i].sectorsPerCluster);
    std::printf("sectors per cluster:");
    for (std::uint32_t s : list.sectorsPerCluster) std::printf(" %u", s);
    // The hint names --heap only when heap candidates are shown.
    std::printf(withHeaps ? "\n(scan with --mode advanced --candidate SECTOR --heap SECTOR --spc N)\n"
                          : "\n(scan with --mode advanced --candidate SECTOR --spc N)\n");
    return kDone;
}

}  // namespace

// The option values live in shared pointers that the callback captures, so they outlive this
// function; `status` is captured by reference and must outlive the parse.
void addCandidateCommands(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("candidates", "find where a lost file system's structures start (advanced mode)");
    auto source = std::make_shared<std::string>();
    auto options = std::make_shared<VolumeOptions>();
    auto max = std::make_shared<int>(3);
    auto json = std::make_shared<bool>(false);
    cmd->add_option("SOURCE", *source, "block device or image file")->required();
    addVolumeOptions(*cmd, *options, false);
    cmd->add_option("--max", *max, "stop after this many candidates (default 3)");
    cmd->add_flag("--json", *json, "print JSON");
    cmd->callback([&status, source, options, max, json] { status = runCandidates(*source, *options, *max, *json); });
}

}  // namespace vantor::cli
