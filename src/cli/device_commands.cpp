// vantor drives, vantor partitions
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "device/enumeration.h"

namespace vantor::cli {
namespace {

// Both listings are gathered up front and printed either as one JSON object or as two text tables;
// the result is kDone in every case, including when nothing is found.
int runDrives(bool json) {
    const auto drives = enumerateDrives();
    const auto volumes = enumerateVolumes();
    if (json) {
        // Both keys start as empty arrays, so the JSON always holds "drives" and "volumes" even
        // when enumeration returns nothing.
        nlohmann::json out = {{"drives", nlohmann::json::array()}, {"volumes", nlohmann::json::array()}};
        for (const auto& d : drives)
            out["drives"].push_back({{"number", d.number}, {"devicePath", d.devicePath}, {"label", d.label}});
        for (const auto& v : volumes) {
            // Each volume object is the shared volumeJson form with rootPath added, a field the
            // partitions listing does not carry.
            nlohmann::json j = volumeJson(v);
            j["rootPath"] = v.rootPath;
            out["volumes"].push_back(j);
        }
        std::cout << out.dump(2) << '\n';
        return kDone;
    }
    std::printf("Physical drives\n");
    for (const auto& d : drives)
        std::printf("  %d  %-16s %s\n", d.number, terminalSafe(d.devicePath).c_str(), terminalSafe(d.label).c_str());
    if (drives.empty()) std::printf("  (none readable; block devices need root, images work without)\n");
    std::printf("Volumes\n");
    for (const auto& v : volumes)
        std::printf("  %-16s %-24s %-8s %s\n", terminalSafe(v.volumeId).c_str(), terminalSafe(v.rootPath).c_str(),
                    std::string(shownName(v)).c_str(), v.sizeText.c_str());
    return kDone;
}

// The source is opened through a reader that reports to stderr; a failed open or a failed listing
// gives kFailed before anything is printed.
int runPartitions(const std::string& source, const VolumeOptions& o, bool json) {
    StderrMessages messages;
    FileReadSeek reader(messages);
    if (!openSource(reader, source, o)) return kFailed;
    TerminalProgress progress(o.quiet);
    const auto volumes = listSourceVolumes(reader, o, progress);
    if (!volumes) return kFailed;
    // An empty list is not a failure: it only prints a hint on stderr, and the empty listing is
    // still printed with kDone.
    if (volumes->empty())
        std::cerr << (o.sweep ? "the sweep found no volume\n" : "no partition table found; try --sweep\n");
    printVolumes(*volumes, json);
    return kDone;
}

}  // namespace

void addDeviceCommands(CLI::App& app, int& status) {
    auto* drives = app.add_subcommand("drives", "list the physical drives and volumes of this machine");
    // Flag values live in shared_ptrs that the callbacks own, because CLI11 writes them during
    // parse, after this function has returned; `status` is captured by reference, so the caller's
    // int must outlive the parse.
    auto drivesJson = std::make_shared<bool>(false);
    drives->add_flag("--json", *drivesJson, "print JSON");
    drives->callback([&status, drivesJson] { status = runDrives(*drivesJson); });

    auto* partitions = app.add_subcommand("partitions", "list the volumes of a disk or image");
    auto source = std::make_shared<std::string>();
    auto options = std::make_shared<VolumeOptions>();
    auto json = std::make_shared<bool>(false);
    partitions->add_option("SOURCE", *source, "block device or image file")->required();
    addScanOptions(*partitions, *options);
    partitions->add_flag("--json", *json, "print JSON");
    // The callback runs only if "partitions" was the subcommand given, and it sets status to
    // runPartitions' result.
    partitions->callback([&status, source, options, json] { status = runPartitions(*source, *options, *json); });
}

}  // namespace vantor::cli
