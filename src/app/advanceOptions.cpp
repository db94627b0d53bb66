/*
 * Runs the chosen file system's candidate search over the volume on a worker thread. It then lets
 * the user pick a candidate structure, an exFAT heap and a cluster size, and passes those picks to
 * a VolumeScanDlg in advanced mode. The constructor builds the widgets and starts the search at
 * once. The thread posts its CandidateList back as a queued call to searchEnded, which joins the
 * thread and fills the three combo boxes. Pause, Resume and Stop act through the reader's gate and
 * stop flag. finishWorker requests a stop, releases the gate and joins; it runs before Back and in
 * the destructor, so the thread never outlives the reader or the page. Next and Back stay disabled
 * until the search ends or cannot start.
 */
#include "advanceOptions.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include "CVantorApp.h"
#include "ParceModeNtfsDlg.h"
#include "VolumeScanDlg.h"
#include "qt_seams.h"

namespace vantor::gui {

namespace {

// A cluster size in the units people read: "4 KiB (8 sectors)".
QString clusterText(std::uint32_t sectors) {
    // The sector count is widened to 64 bits before multiplying by 512. From 1024 bytes upward the
    // size is shown in whole KiB by integer division: 8 sectors gives 4096 bytes, "4 KiB (8
    // sectors)", while 1 sector gives "512 bytes (1 sector)".
    const std::uint64_t bytes = std::uint64_t{sectors} * 512;
    const QString size = bytes >= 1024 ? QStringLiteral("%1 KiB").arg(bytes / 1024) : QStringLiteral("%1 bytes").arg(bytes);
    return QStringLiteral("%1 (%2 sector%3)").arg(size).arg(sectors).arg(sectors == 1 ? "" : "s");
}

// What the search knows of a candidate, for the user to pick knowingly.
QString candidateText(const CandidateList& list, std::size_t i) {
    // The prefix, index and sector are always shown. Details are added only when the details list
    // reaches index i, since it may be shorter than the sector list. Dividing by 1024.0 keeps
    // fractions, so 512-byte clusters read "0.5 KiB clusters". The record count appears only when
    // recordBytes is non-zero.
    QString text = QStringLiteral("%1:%2  sector %3").arg(qs(list.labelPrefix)).arg(i).arg(list.sectors[i]);
    if (i < list.details.size()) {
        const CandidateList::Detail& d = list.details[i];
        if (d.originKnown) text += QStringLiteral(" - volume at sector %1").arg(d.originSector);
        text += d.clusterBytes ? QStringLiteral(", %1 KiB clusters").arg(d.clusterBytes / 1024.0)
                               : QStringLiteral(", cluster size unknown");
        if (d.recordBytes) text += QStringLiteral(", %1 records").arg(d.records);
        if (d.clusters) text += QStringLiteral(", %1 clusters").arg(d.clusters);
        if (!d.label.empty()) text += QStringLiteral(", \"%1\"").arg(qs(d.label));
    }
    return text;
}

}  // namespace

// The relay is created in the initializer list because buildWidgets connects the progress bar and
// the status label to it. maxCount is taken only when the opener is a ParceModeNtfsDlg; otherwise
// it keeps its initial value.
advanceOptions::advanceOptions(WizardPage* opener, bool startPaused)
    : WizardPage(opener, kAdvancedInputPage, QStringLiteral("Advanced input")), relay(std::make_unique<ProgressRelay>()) {
    if (opener) record = opener->chosenVolume();
    if (const auto* modes = qobject_cast<ParceModeNtfsDlg*>(opener)) maxCount = modes->maxFileSystems();
    buildWidgets();
    startSearch(startPaused);
}

// Joining here keeps the thread from using the reader or this page after they are destroyed.
advanceOptions::~advanceOptions() { finishWorker(); }

void advanceOptions::buildWidgets() {
    auto* group = new QGroupBox(QStringLiteral("Advanced Input:"), this);
    auto* grid = new QGridLayout(group);
    candidateBox = new QComboBox(group);
    clusterBox = new QComboBox(group);
    heapBox = new QComboBox(group);
    clusterLabel = new QLabel(QStringLiteral("Cluster size :"), group);
    heapLabel = new QLabel(QStringLiteral("Heap Offset :"), group);
    details = new QLabel(group);
    details->setWordWrap(true);
    grid->addWidget(new QLabel(QStringLiteral("TFS :"), group), 0, 0);
    grid->addWidget(candidateBox, 0, 1);
    grid->addWidget(heapLabel, 1, 0);
    grid->addWidget(heapBox, 1, 1);
    grid->addWidget(clusterLabel, 2, 0);
    grid->addWidget(clusterBox, 2, 1);
    grid->addWidget(details, 3, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);
    body()->addWidget(group, 1);

    const WorkControls work = addWorkControls(this, body());
    progress = work.progress;
    pauseButton = work.pause;
    resumeButton = work.resume;
    stopButton = work.stop;
    status = new QLabel(this);
    body()->addWidget(status);

    // The cluster and heap rows stay hidden until startSearch knows the format. Next and Back stay
    // off until the search ends or turns out to be impossible.
    heapLabel->hide();
    heapBox->hide();
    clusterLabel->hide();
    clusterBox->hide();
    nextButton()->setEnabled(false);
    backButton()->setEnabled(false);

    showProgressOn(*relay, progress);
    connect(relay.get(), &ProgressRelay::statusChanged, status, &QLabel::setText);
    connect(pauseButton, &QPushButton::clicked, this, [this] { pause(); });
    connect(resumeButton, &QPushButton::clicked, this, [this] { resume(); });
    connect(stopButton, &QPushButton::clicked, this, [this] { stop(); });
    connect(candidateBox, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) { candidateChosen(i); });
}

void advanceOptions::startSearch(bool paused) {
    AppState& state = app().state;
    format = record ? formatFor(record->fileSystem) : nullptr;
    // Used for every reason the search cannot start. It marks the search done and hides the
    // progress bar, but re-enables only Back, because Next has nothing to pick.
    const auto cannot = [this](const QString& text) {
        app().inform(text);
        status->setText(text);
        searchDone = true;
        backButton()->setEnabled(true);
        progress->hide();
    };
    if (!state.sharedReader) return cannot(QStringLiteral("Please Restart the program to re begin necessary initialization..."));
    if (!record || equalsIgnoreCase(record->fileSystem, "unknown") || !format || !format->findCandidates || !format->makeReader)
        return cannot(QStringLiteral("unKnown Partition Cant be parsed..."));
    // The heap row is shown only for exFAT (FsKind::fat64); the cluster row is shown for every
    // format.
    const bool exfat = format->kind == FsKind::fat64;
    clusterLabel->show();
    clusterBox->show();
    heapLabel->setVisible(exfat);
    heapBox->setVisible(exfat);
    if (!format->startStatus.empty()) status->setText(qs(format->startStatus));
    // The picks are left empty here: the search runs before anything has been chosen.
    reader = format->makeReader(ReaderContext{*state.sharedReader, *record, state, *relay, app().messages(), {}});
    // Pausing before the thread starts means the search begins by waiting at the gate until Resume
    // is pressed.
    if (paused) reader->control.gate.pause();
    // The thread captures the raw reader pointer, the format and the count by value. Its result is
    // moved into a queued call, so searchEnded and every widget change run on the UI thread.
    worker = std::thread([this, r = reader.get(), f = format, max = maxCount] {
        CandidateList list = f->findCandidates(*r, max);
        QMetaObject::invokeMethod(this, [this, list = std::move(list)]() mutable { searchEnded(std::move(list)); },
                                  Qt::QueuedConnection);
    });
}

// The thread's last act was to post this call, so the join returns promptly.
void advanceOptions::searchEnded(CandidateList list) {
    if (worker.joinable()) worker.join();
    searchDone = true;
    // The candidates are stored before the boxes are refilled because clearing and adding items
    // fire currentIndexChanged, and candidateChosen reads `candidates`.
    candidates = std::move(list);
    candidateBox->clear();
    heapBox->clear();
    clusterBox->clear();
    for (std::size_t i = 0; i < candidates.sectors.size(); ++i) candidateBox->addItem(candidateText(candidates, i));
    for (std::size_t i = 0; i < candidates.heaps.size(); ++i)
        heapBox->addItem(QStringLiteral("%1:%2  sector %3 (%4)")
                             .arg(qs(candidates.heapLabelPrefix))
                             .arg(i)
                             .arg(candidates.heaps[i].sector)
                             .arg(clusterText(candidates.heaps[i].sectorsPerCluster)));
    // Each entry carries its sectors-per-cluster as item data, which is how selectClusterSize
    // finds it by value.
    for (const std::uint32_t spc : candidates.sectorsPerCluster) clusterBox->addItem(clusterText(spc), spc);
    if (candidateBox->count()) candidateBox->setCurrentIndex(0);
    if (clusterBox->count() && clusterBox->currentIndex() < 0) clusterBox->setCurrentIndex(0);
    // The heap's own cluster size is the exFAT pick's first guess.
    if (!candidates.heaps.empty()) selectClusterSize(std::uint64_t{candidates.heaps[0].sectorsPerCluster} * 512);
    progress->hide();
    pauseButton->hide();
    resumeButton->hide();
    stopButton->hide();
    nextButton()->setEnabled(true);
    backButton()->setEnabled(true);
    // The name is cut at the first '_': "ABC_x" gives "ABC". With no '_', find returns npos and
    // the whole prefix is kept.
    const QString prefix = qs(candidates.labelPrefix.substr(0, candidates.labelPrefix.find('_')));
    if (format && format->kind == FsKind::fat64)
        app().inform(QStringLiteral("Number of FAT64-ENTRY found = %1 and Number of HeapOffset-ENTRY found =  %2  . Please "
                                    "select the choice from ( Entry and Heap ) Combobox and click Next button to proceed.")
                         .arg(candidates.sectors.size())
                         .arg(candidates.heaps.size()));
    else if (format && format->kind == FsKind::fat32 && candidates.sectors.empty())
        app().inform(QStringLiteral("NO FAT  FAT32-ENTRY found .."));
    else
        app().inform(QStringLiteral("Number of %1-ENTRY found = %2 . Please select the choice from combo box and click Next "
                                    "button to proceed.")
                         .arg(prefix)
                         .arg(candidates.sectors.size()));
    status->setText(QStringLiteral("Parsing done.Click Next to continue."));
    // Emitted last, once the widgets already show the result.
    emit searchFinished();
}

// An index of -1 (the box was just cleared) or one past the details list clears the text.
void advanceOptions::candidateChosen(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= candidates.details.size()) {
        details->clear();
        return;
    }
    const CandidateList::Detail& d = candidates.details[static_cast<std::size_t>(index)];
    details->setText(asSentence(candidateDetailText(d)));
    // The cluster size the candidate's own structures imply comes first.
    if (d.clusterBytes) selectClusterSize(d.clusterBytes);
}

// Bytes are converted to sectors for the lookup: 4096 gives 8. If no entry holds 8, or the size is
// not a multiple of 512, the current pick stays.
void advanceOptions::selectClusterSize(std::uint64_t bytes) {
    const int at = clusterBox->findData(static_cast<std::uint32_t>(bytes / 512));
    if (at >= 0) clusterBox->setCurrentIndex(at);
}

// Each field is set only when its box has a valid selection; otherwise it keeps AdvancedPicks'
// initial value. The candidate and the heap are given as their sector numbers, not as box indexes.
AdvancedPicks advanceOptions::picks() const {
    AdvancedPicks p;
    const int c = candidateBox->currentIndex();
    if (c >= 0 && static_cast<std::size_t>(c) < candidates.sectors.size()) p.candidate = candidates.sectors[static_cast<std::size_t>(c)];
    const int h = heapBox->currentIndex();
    if (h >= 0 && static_cast<std::size_t>(h) < candidates.heaps.size()) p.heap = candidates.heaps[static_cast<std::size_t>(h)].sector;
    if (clusterBox->currentIndex() >= 0) p.sectorsPerCluster = clusterBox->currentData().toUInt();
    return p;
}

// Pause and Resume do nothing once the search has ended.
void advanceOptions::pause() {
    if (!workerRunning()) return;
    reader->control.gate.pause();
    status->setText(QStringLiteral("Pause button pressed"));
}

void advanceOptions::resume() {
    if (!workerRunning()) return;
    reader->control.gate.resume();
    status->setText(QStringLiteral("Resume button pressed"));
}

void advanceOptions::stop() {
    if (!workerRunning()) return;
    // The search ends at its next poll, a paused one too; Next and Back
    // come back when it has ended (searchEnded), never while it reads.
    reader->control.stopRequested.request();
    // Releasing the gate lets a search that is waiting there move on and see the stop request.
    reader->control.gate.release();
    status->setText(QStringLiteral("stop button pressed"));
}

// This blocks the UI thread until the search returns, which happens at its next poll once the stop
// is requested.
void advanceOptions::finishWorker() {
    if (!worker.joinable()) return;
    reader->control.stopRequested.request();
    reader->control.gate.release();
    worker.join();
}

// The thread is joined before the base class schedules this page for deletion.
void advanceOptions::goBack() {
    finishWorker();
    WizardPage::goBack();
}

// This does nothing until the search has ended. It also returns silently, with no message, when
// the picks are incomplete: exFAT with a heap but no candidate goes on, while FAT32 with no
// candidate, or any format with no cluster size, stays here.
void advanceOptions::goNext() {
    if (!record || !format || workerRunning()) return;
    const AdvancedPicks chosen = picks();
    // exFAT may go on from a heap alone; the others need a candidate.
    const bool picked = chosen.candidate || (format->kind == FsKind::fat64 && chosen.heap);
    if (!picked || !chosen.sectorsPerCluster) return;
    // The format row and the picks are copied into the maker, so it does not refer to this page.
    // The maker copies the scan's context, adds the picks and builds the reader with the same
    // format; 2 is the advanced mode.
    const FormatRow* row = format;
    handOver(new VolumeScanDlg(this, *record, 2, [row, chosen](const ReaderContext& context) {
        ReaderContext own = context;
        own.picks = chosen;
        return row->makeReader(own);
    }));
}

}  // namespace vantor::gui
