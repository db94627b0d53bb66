/*
 * Runs a volume's scan, saves and searches on one worker thread at a time. beginWorker claims the
 * running flag and collects the previous thread. launch starts the job and clears the flag when it
 * ends. The reader made for the scan stays active for the saves and searches that follow. seams()
 * gives those jobs the progress, messages, stop flags, pause gate and reader lock, and stop(),
 * pause() and resume() reach a running job only through these shared objects.
 */
#include "results/scan_session.h"

#include "device/same_disk.h"
#include "results/format_table.h"
#include "results/recycle_names.h"
#include "results/results_tree.h"

namespace vantor {

ScanRun::ScanRun(const ReaderContext& context) : ctx(context) {}

ScanRun::~ScanRun() {
    // A running job is told to stop and its gate released, so the join below does not wait on a
    // pause.
    if (active) {
        active->control.stopRequested.request();
        active->control.gate.release();
    }
    pageStop.request();
    if (worker.joinable()) worker.join();
}

bool ScanRun::beginWorker() {
    bool expected = false;
    // The flag goes from false to true here and back to false at the end of launch's thread, so a
    // second caller gets the message and starts nothing.
    if (!running.compare_exchange_strong(expected, true)) {
        ctx.messages.inform("Please wait for other process to complete");
        return false;
    }
    // The last worker has ended; collect it. Started from that worker's own
    // end callback, it cannot join itself: it is let go, as it is ending.
    if (worker.joinable()) {
        // Detaching only lets go of the handle; the assignment in launch() then gives worker the
        // new thread.
        if (worker.get_id() == std::this_thread::get_id()) worker.detach();
        else worker.join();
    }
    return true;
}

void ScanRun::launch(std::function<void()> job) {
    // The worker may end (and its end callback start the next worker) before
    // `worker` is assigned here: it waits for the assignment first.
    std::lock_guard assigning(launchLock);
    worker = std::thread([this, job = std::move(job)] {
        job();
        // A pause pressed after the worker's last poll must not hold the next one.
        if (active)
            while (active->control.gate.resume()) {
            }
        { std::lock_guard assigned(launchLock); }
        // The flag is cleared before onWorkerEnd, so the callback may start the next job itself.
        running.store(false);
        if (onWorkerEnd) onWorkerEnd();
    });
}

bool ScanRun::start(ScanMode mode) {
    // The check ignores case.
    if (equalsIgnoreCase(ctx.volume.fileSystem, "unknown")) {
        ctx.messages.inform("unKnown Partition Cant be parsed...");
        return false;
    }
    const FormatRow* format = formatFor(ctx.volume.fileSystem);
    // A file system with no table row, no reader maker, or a maker that returns null ends as an
    // invalid drive.
    auto made = format && format->makeReader ? format->makeReader(ctx) : nullptr;
    if (!made) {
        ctx.messages.inform("not a valid drive.");
        ctx.progress.setStatus("Not a valid Drive .Go back");
        return false;
    }
    return start(mode, std::move(made));
}

bool ScanRun::start(ScanMode mode, std::unique_ptr<VolumeReader> reader) {
    if (!reader) return false;
    if (!beginWorker()) return false;
    // Assigning owned destroys any previous reader.
    owned = std::move(reader);
    active = owned.get();
    // Saves and searches read entries through named, which wraps the active reader.
    named = std::make_unique<NamedEntries>(*active);
    if (const FormatRow* format = formatFor(ctx.volume.fileSystem); format && !format->startStatus.empty())
        ctx.progress.setStatus(format->startStatus);
    launch([this, mode] { runScan(mode); });
    return true;
}

void ScanRun::runScan(ScanMode mode) {
    const ScanOutcome outcome = active->scan(mode);
    lastOutcome.store(outcome);
    // Only a done or failed scan fills the tree and reports. Any other outcome ends without a
    // message, with lastOutcome kept for the caller.
    if (outcome == ScanOutcome::done || outcome == ScanOutcome::failed) commonTail();
}

void ScanRun::commonTail() {
    // The former names first, so the tree shows them from the start.
    if (active->recycleLayout() != RecycleLayout::none) {
        // The names are set before the tree fill below, under the same lock that the save and
        // search seams take.
        auto lock = std::lock_guard(readerLock);
        named->setNames(recycledNames(*active, active->recycleLayout()));
    }
    if (resultsTree) {
        const auto fill = [this] {
            auto lock = std::lock_guard(readerLock);
            const TreeItem root = insertRootItem(*resultsTree, *named, ctx.state.rootLabel);
            fillTopLevel(*resultsTree, *named, root);
            addExpandPlaceholders(*resultsTree, *named);
        };
        // onTreeThread hands the fill to the tree's own thread. Without it, the fill runs on the
        // worker.
        if (onTreeThread) onTreeThread(fill);
        else fill();
    }
    // Some life cycles close with their own status and no message.
    if (const FormatRow* format = formatFor(ctx.volume.fileSystem); format && !format->closingMessage) return;
    static constexpr const char* kDone = "Scanning processing done.Select save button to save the data.";
    ctx.messages.inform(kDone);
    ctx.progress.setStatus(kDone);
}

WorkSeams ScanRun::seams() {
    WorkSeams s;
    s.progress = &ctx.progress;
    s.messages = &ctx.messages;
    s.pageStop = &pageStop;
    // Before any reader exists the gate and reader stop are null. Each job gets a fresh copy when
    // it starts, fileLabel included.
    s.gate = active ? &active->control.gate : nullptr;
    s.readerStop = active ? &active->control.stopRequested : nullptr;
    s.readerLock = &readerLock;
    s.fileLabel = onFileLabel;
    return s;
}

bool ScanRun::startSave(EntryRef folder, const std::string& entryPath, const std::filesystem::path& outDir,
                        std::function<void(const SaveReport&)> done, SaveFilter filter) {
    // The filter is moved into the closure, which lives in the job until the save ends.
    return startSaveJob(folder, entryPath, outDir, std::move(done),
                        [filter = std::move(filter)](EntrySource& source, EntryRef entry, const std::string& path,
                                                     const std::filesystem::path& out, const WorkSeams& seams) {
                            return saveFolder(source, entry, path, out, seams, filter);
                        });
}

bool ScanRun::startSaveFile(EntryRef file, const std::string& entryPath, const std::filesystem::path& outDir,
                            std::function<void(const SaveReport&)> done) {
    return startSaveJob(file, entryPath, outDir, std::move(done),
                        [](EntrySource& source, EntryRef entry, const std::string& path,
                           const std::filesystem::path& out, const WorkSeams& seams) {
                            return saveSingleFile(source, entry, path, out, seams);
                        });
}

std::optional<std::string> ScanRun::outputRefusal(const std::filesystem::path& outDir) const {
    return outputOnSource(ctx.reader, outDir);
}

bool ScanRun::startSaveJob(EntryRef entry, const std::string& entryPath, const std::filesystem::path& outDir,
                           std::function<void(const SaveReport&)> done, SaveFunction save) {
    if (!active) return false;
    // Without a chosen folder the files would land wherever the process runs.
    if (outDir.empty()) {
        ctx.messages.inform("select output folder");
        return false;
    }
    if (const auto onSource = outputRefusal(outDir)) {
        ctx.messages.inform(*onSource);
        return false;
    }
    // All refusals come before beginWorker, so a refused save never claims the running flag.
    if (!beginWorker()) return false;
    // A Stop pressed before this save does not hold it back.
    pageStop.clear();
    active->control.stopRequested.clear();
    launch([this, entry, entryPath, outDir, done = std::move(done), save = std::move(save)] {
        const SaveReport report = save(*named, entry, entryPath, outDir, seams());
        // Cleared after the save, so a Stop pressed during it is not left set.
        pageStop.clear();
        if (done) done(report);
    });
    return true;
}

bool ScanRun::startSearch(const std::string& pattern, std::function<void(const SearchHit&)> onHit,
                          std::function<void(const SearchReport&)> done) {
    if (!active) return false;
    if (!beginWorker()) return false;
    pageStop.clear();
    active->control.stopRequested.clear();
    // The pattern is stored before the job starts.
    ctx.state.searchText = pattern;
    launch([this, pattern, onHit = std::move(onHit), done = std::move(done)] {
        const SearchReport report = searchNames(*named, pattern, ctx.state.rootLabel, seams(),
                                                onHit ? onHit : [](const SearchHit&) {});
        // A stop that ended this search is not left set for the next job.
        active->control.stopRequested.clear();
        if (done) done(report);
    });
    return true;
}

void ScanRun::pause() {
    // Without a running job there is nothing to pause.
    if (!active || !running.load()) return;
    active->control.gate.pause();
    ctx.progress.setStatus("Pause button pressed");
}

void ScanRun::resume() {
    if (!active || !running.load()) return;
    // The status changes only when the gate reports that it resumed.
    if (active->control.gate.resume()) ctx.progress.setStatus("Resume button pressed");
}

void ScanRun::stop() {
    if (!active) return;
    // Stop only sets the flags and returns; wait() joins the worker.
    active->control.stopRequested.request();
    pageStop.request();
    ctx.progress.setStatus("stop button pressed.Please wait for the process to be stopped.");
}

void ScanRun::wait() {
    // Called on the worker thread itself it returns at once, because a thread cannot join itself.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

}  // namespace vantor
