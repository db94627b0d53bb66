#pragma once
// The advanced input page: for an NTFS, FAT16, FAT32 or exFAT volume whose
// boot sector is lost or was rewritten by a format, it searches the volume
// on a worker for where the file system's structures start ($MFT records,
// FAT copies, exFAT FATs and cluster heaps), shows each with what it implies
// (the volume's origin, cluster size, size and label where the search can
// tell), and hands the user's picks to the scan page. The worker is stopped
// and joined before the page or its reader goes.
#include <QString>

#include <memory>
#include <optional>
#include <thread>

#include "WizardPage.h"
#include "results/format_table.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace vantor::gui {

class ProgressRelay;

class advanceOptions final : public WizardPage {
    Q_OBJECT
public:
    // The search starts at once; a test may have it wait at its first poll.
    explicit advanceOptions(WizardPage* opener, bool startPaused = false);
    ~advanceOptions() override;

    std::optional<VolumeRecord> chosenVolume() const override { return record; }
    bool workerRunning() const { return worker.joinable() && !searchDone; }
    const CandidateList& found() const { return candidates; }
    // The picks the scan page gets: the selected candidate, cluster size and heap.
    AdvancedPicks picks() const;

    void pause();
    void resume();
    void stop();
    void goBack() override;
    void goNext() override;

    QComboBox* candidateBox = nullptr;
    QComboBox* clusterBox = nullptr;
    QComboBox* heapBox = nullptr;
    QLabel* clusterLabel = nullptr;
    QLabel* heapLabel = nullptr;
    QLabel* details = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* pauseButton = nullptr;
    QPushButton* resumeButton = nullptr;
    QPushButton* stopButton = nullptr;
    QLabel* status = nullptr;

signals:
    // The search has ended (found everything, or was stopped) and the page shows its result.
    void searchFinished();

private:
    void buildWidgets();
    void startSearch(bool paused);
    void searchEnded(CandidateList list);
    // Stops the worker, opens its pause gate for good and waits for it.
    void finishWorker();
    void candidateChosen(int index);
    void selectClusterSize(std::uint64_t bytes);

    std::optional<VolumeRecord> record;
    const FormatRow* format = nullptr;
    int maxCount = 3;
    std::unique_ptr<ProgressRelay> relay;
    std::unique_ptr<VolumeReader> reader;
    std::thread worker;
    bool searchDone = false;
    CandidateList candidates;
};

}  // namespace vantor::gui
