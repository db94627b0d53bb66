/*
 * Saves found entries to disk. saveFolder first counts, under the reader lock, the files and bytes
 * a save would write (tallyBelow), then asks the user, then lets SaveWalk walk the entry tree and
 * re-create it under the output folder. saveSingleFile runs the same per-file step for one entry.
 * Every output name comes from the walk's SaveNamer, which both entry points probe before the
 * first name is picked. Output folders are made lazily through a parent chain of FolderTarget, and
 * every outcome is recorded in the caller's SaveReport.
 */
#include "results/save_walk.h"

#include <cstdio>
#include <optional>

#include "core/output_file.h"
#include "results/entry_save.h"
#include "results/entry_walk.h"
#include "results/safe_name.h"

namespace vantor {

namespace {

// Running totals of one tallyBelow pass. bytes stays 0 when sizes are not asked for and no filter
// is set, because files are then counted without being described.
struct Tally {
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
};

// The files below `folder` a save would write, and their sizes when asked
// (which describes each of them).
void tallyBelow(const EntrySource& source, EntryRef folder, int depth, WalkGuard& guard, const SaveFilter& filter,
                bool withSizes, bool inDeleted, Tally& tally) {
    // Returning here skips the whole subtree, so files under a folder the guard turns away are
    // neither counted nor, in SaveWalk::walk, saved.
    if (!guard.enter(folder, depth)) return;
    // A file is described only when its size is wanted or the filter must look at it. Plain
    // counting, as in countFilesBelow, skips that read.
    const bool describeFiles = withSizes || filter.any();
    for (const EntryRef child : childrenOf(source, folder)) {
        if (source.isSaveFolder(child)) {
            // With deletedOnly, a deleted folder passes inDeleted down, so every file below it is
            // kept whatever its own state.
            const bool deleted = inDeleted || (filter.deletedOnly && source.describe(child).isDeleted);
            tallyBelow(source, child, depth + 1, guard, filter, withSizes, deleted, tally);
        } else if (source.isSaveFile(child)) {
            if (!describeFiles) {
                ++tally.files;
                continue;
            }
            const RecoveredItem item = source.describe(child);
            // This is the same keeps() test walk() applies, so report.found matches the files the
            // walk will try to write.
            if (!filter.keeps(item, inDeleted)) continue;
            ++tally.files;
            tally.bytes += item.size;
        }
    }
}

// A folder of the output: made when the walk enters it, or, for a filtered
// save, when the first file kept below it is written.
struct FolderTarget {
    // Null only for the top target, whose made is set to the output folder from the start; that
    // ends make()'s climb.
    FolderTarget* parent = nullptr;
    std::string name;       // the entry's own name
    std::string entryPath;  // "ROOT/docs"
    // Set once the folder exists. failed is set when it could not be made, so make() never retries
    // it and every file below fails at once.
    std::optional<std::filesystem::path> made;
    bool failed = false;
};

// One save's walk. It holds the namer, the byte progress and the walk guard, and writes into the
// caller's report. ended() is checked before each child, so a stop or a full disk ends the walk at
// the next entry.
class SaveWalk {
public:
    SaveWalk(EntrySource& source, const WorkSeams& seams, SaveReport& report, const SaveFilter& filter)
        : source(source), seams(seams), report(report), filter(filter) {}

    void walk(EntryRef folder, FolderTarget& target, int depth, bool inDeleted) {
        if (!guard.enter(folder, depth)) return;
        // An unfiltered save makes every folder on entry, empty ones included. A filtered save
        // leaves the folder to make(), which runs only for the first kept file.
        if (!filter.any()) make(target);
        std::vector<EntryRef> children;
        {
            // Children are copied out under the reader lock, so the lock is not held across the
            // pause wait in the loop.
            auto lock = seams.useReader();
            children = childrenOf(source, folder);
        }
        for (const EntryRef child : children) {
            seams.waitIfPaused();
            // A stop is noted in the report. ended() then leaves this loop, and each caller's loop
            // leaves at its next child.
            if (seams.stopRequested()) report.stopped = true;
            if (ended()) return;
            std::optional<RecoveredItem> item;
            bool folderChild = false, fileChild = false;
            {
                auto lock = seams.useReader();
                item = source.describe(child);
                folderChild = source.isSaveFolder(child);
                fileChild = !folderChild && source.isSaveFile(child);
            }
            if (folderChild) {
                // Passing item->isDeleted here regardless of the filter changes nothing for
                // unfiltered saves: keeps() reads inDeletedFolder only under deletedOnly.
                saveChildFolder(child, *item, target, depth, inDeleted || item->isDeleted);
            } else if (fileChild && filter.keeps(*item, inDeleted)) {
                // make() is reached only for kept files, so a filtered save creates only the
                // folders above a file it writes.
                saveFile(child, *item, joinEntryPath(target.entryPath, item->name), make(target));
            }
        }
    }

    void saveFile(EntryRef entry, const RecoveredItem& item, const std::string& entryPath,
                  const std::optional<std::filesystem::path>& target) {
        ++report.handled;
        const std::optional<std::filesystem::path> file =
            target ? std::optional(namer.firstTryIn(*target, item.name)) : std::nullopt;
        // Without an output folder the file is recorded as failed. Its size still moves the
        // progress, so the bar reaches the counted total.
        if (!file) {
            report.failed.push_back({entryPath, target ? "no free name for the file" : "its folder could not be made"});
            passed(item.size);
            return;
        }
        seams.progress->setStatus("saving File  " + file->string());
        // The size is shown in whole kilobytes by integer division, so 1500 bytes reads as "1 kb".
        if (seams.fileLabel) seams.fileLabel("File size: " + std::to_string(item.size / 1024) + " kb");
        SaveControls controls;
        // Another save into the same folder may take a name between the
        // namer's look and the naming; a target may refuse a name.
        controls.nextName = [this, &target, &item](bool refused) {
            // On a refusal the namer switches to portable names before fileIn looks for the next
            // free one. The captured target and item references are valid only during the
            // saveEntryToFile call below.
            if (refused) namer.nameRefused();
            return namer.fileIn(*target, item.name);
        };
        controls.stopRequested = [this] { return seams.stopRequested(); };
        // Mid-file progress is capped at this file's size. At bytesDone 5000, a 1000-byte file
        // that has written 300 shows 5300, and it never shows more than 6000.
        controls.wrote = [this, &item](std::uint64_t bytes) { show(bytesDone + std::min(bytes, item.size)); };
        SaveResult result;
        {
            auto lock = seams.useReader();
            result = saveEntryToFile(source, entry, *file, controls);
        }
        // The file's size counts once it is done, whatever it came to, so the position after each
        // file equals the sizes passed so far.
        passed(item.size);
        if (seams.fileLabel) seams.fileLabel("");
        // A withheld file counts neither as written nor as failed.
        if (result.withheld) {
            ++report.withheld;
            return;
        }
        if (!result.written) {
            report.failed.push_back({entryPath, result.problem.empty() ? "not written" : result.problem});
            // Nothing more fits: the next files would fail the same way.
            report.targetFull = report.targetFull || result.targetFull;
            // Either flag makes ended() true, so walk() stops before its next child.
            report.stopped = report.stopped || result.stopped;
            return;
        }
        // saveSingleFile reads lastFile to tell the user where the file went.
        lastFile = result.savedAs;
        ++report.written;
        // The ofDeletedFile flag lets complete() ignore damage found in deleted files.
        if (result.damaged) report.damaged.push_back({entryPath, result.problem, item.isDeleted});
        noteRename(entryPath, item.name, result.savedAs);
    }

    bool ended() const { return report.stopped || report.targetFull; }

private:
    // The output folder of `target`, made (with the folders above it) on first use.
    const std::optional<std::filesystem::path>& make(FolderTarget& target) {
        // A failed folder stays failed, and a made one is returned as it is.
        if (target.made || target.failed) return target.made;
        FolderTarget* parent = target.parent;
        // The recursion climbs to the nearest made ancestor and then makes the missing folders top
        // down. If one fails, above is empty for every target below it, so they fail too.
        const auto& above = parent ? make(*parent) : target.made;
        if (above) target.made = namer.folderIn(*above, target.name);
        if (target.made) noteRename(target.entryPath, target.name, *target.made);
        target.failed = !target.made;
        return target.made;
    }

    void saveChildFolder(EntryRef child, const RecoveredItem& item, FolderTarget& target, int depth, bool inDeleted) {
        // A folder without a name adds no level: its files land in the parent's folder.
        if (item.name.empty()) {
            walk(child, target, depth + 1, inDeleted);
            return;
        }
        // made starts empty: the folder is created by walk() on entry, or by the first kept file
        // below it.
        FolderTarget below{&target, item.name, joinEntryPath(target.entryPath, item.name), std::nullopt, false};
        walk(child, below, depth + 1, inDeleted);
        // After its files: writing them would move the folder's times again.
        if (below.made) restoreTimes(*below.made, item.access, item.modification);
    }

    void noteRename(const std::string& entryPath, const std::string& name, const std::filesystem::path& savedAs) {
        const std::string used = savedAs.filename().string();
        // For example, "ROOT/docs/a.txt" saved as "a (2).txt" adds {"ROOT/docs/a.txt", "a
        // (2).txt"}. Folders that got another name are noted the same way.
        if (used != name) report.renamed.push_back({entryPath, used});
    }

    // Progress in bytes, never backwards: a file counts its size once it is
    // done, whatever its content came to.
    void passed(std::uint64_t size) {
        bytesDone += size;
        show(bytesDone);
    }
    void show(std::uint64_t at) {
        // shown only grows. A call with 5300 after 6000 was shown does nothing.
        if (at <= shown) return;
        shown = at;
        seams.progress->setPosition(static_cast<std::int64_t>(at));
    }

public:
    // These are public so saveFolder and saveSingleFile can probe the namer and read the saved
    // path.
    std::filesystem::path lastFile;
    SaveNamer namer;

private:
    EntrySource& source;
    const WorkSeams& seams;
    SaveReport& report;
    const SaveFilter& filter;
    WalkGuard guard;
    // The sizes of the files finished so far. shown is the highest position handed to the progress
    // bar.
    std::uint64_t bytesDone = 0;
    std::uint64_t shown = 0;
};

}  // namespace

std::string saveSummary(const SaveReport& r) {
    // An empty text means the save needs no message box.
    if (r.complete() && r.renamed.empty()) return {};
    constexpr std::size_t kShown = 5;
    std::string text = std::to_string(r.written) + " of " + std::to_string(r.found) + " files saved.";
    // A full disk is reported in place of a stop when both are set.
    if (r.targetFull) text += "\nThe save stopped: the output folder's disk is full.";
    else if (r.stopped) text += "\nThe save was stopped: the files saved are all it wrote.";
    const auto list = [&text](const std::vector<SaveProblem>& problems, const char* heading) {
        if (problems.empty()) return;
        text += "\n\n" + std::string(heading) + " (" + std::to_string(problems.size()) + "):";
        for (std::size_t i = 0; i < problems.size() && i < kShown; ++i)
            text += "\n" + problems[i].entryPath + ": " + problems[i].problem;
        // With 7 failures, 5 lines are listed, then "... and 2 more".
        if (problems.size() > kShown) text += "\n... and " + std::to_string(problems.size() - kShown) + " more";
    };
    list(r.failed, "Not saved");
    list(r.damaged, "Saved damaged");
    list(r.renamed, "Saved under another name");
    return text;
}

std::int64_t countFilesBelow(const EntrySource& source, EntryRef folder) {
    WalkGuard guard;
    Tally tally;
    // With no sizes and an empty filter, every file counts and none is described.
    tallyBelow(source, folder, 0, guard, SaveFilter{}, false, false, tally);
    return tally.files;
}

SaveReport saveFolder(EntrySource& source, EntryRef folder, const std::string& entryPath,
                      const std::filesystem::path& outDir, const WorkSeams& seams, const SaveFilter& filter) {
    SaveReport report;
    Tally tally;
    bool deletedFolder = false;  // saved whole by --deleted-only
    {
        auto lock = seams.useReader();
        // A deleted top folder under deletedOnly makes every file below it kept.
        deletedFolder = filter.deletedOnly && source.describe(folder).isDeleted;
        WalkGuard guard;
        // Sizes are tallied here because they set the byte range of the progress bar.
        tallyBelow(source, folder, 0, guard, filter, true, deletedFolder, tally);
    }
    report.found = tally.files;
    seams.progress->setByteRange(0, static_cast<std::int64_t>(tally.bytes));
    char question[160];
    std::snprintf(question, sizeof question,
                  "number of files found inside this folder = %lld .do u want to continue dumping these files..?",
                  static_cast<long long>(report.found));
    if (!seams.messages->ask(question)) {
        // Nothing is written and the namer is never probed.
        report.declined = true;
        return report;
    }
    SaveWalk walk(source, seams, report, filter);
    walk.namer.probe(outDir);
    // The top target has no name and is already made as outDir, so no folder is created for the
    // save's own folder: its files and subfolders land directly in outDir.
    FolderTarget top{nullptr, {}, entryPath, outDir, false};
    walk.walk(folder, top, 0, deletedFolder);
    // The bar is set to the full total even when the walk ended early.
    seams.progress->setPosition(static_cast<std::int64_t>(tally.bytes));
    seams.messages->inform("work done");
    return report;
}

SaveReport saveSingleFile(EntrySource& source, EntryRef file, const std::string& entryPath,
                          const std::filesystem::path& outDir, const WorkSeams& seams) {
    SaveReport report;
    // found is 1 without a count, since exactly one entry is saved.
    report.found = 1;
    RecoveredItem item;
    {
        auto lock = seams.useReader();
        item = source.describe(file);
    }
    seams.progress->setByteRange(0, static_cast<std::int64_t>(item.size));
    // A default filter keeps every file.
    const SaveFilter all;
    SaveWalk walk(source, seams, report, all);
    walk.namer.probe(outDir);
    // outDir is passed as the target folder, so firstTryIn picks the name directly inside it.
    walk.saveFile(file, item, entryPath, outDir);
    if (report.written == 1) {
        seams.messages->inform("file is dumped in path  :  " + walk.lastFile.string() + "   ");
    }
    return report;
}

}  // namespace vantor
