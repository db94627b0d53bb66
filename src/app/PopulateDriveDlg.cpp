/*
 * Shows the volume list page for one drive or image. In scan mode 2 a worker thread sweeps the
 * device. Each volume it finds is queued to the UI thread and put at the top, and sweepEnded
 * closes the sweep. Any other mode reads the partition tables at once in the constructor. Custom
 * settings let the user change the selected record's start, end and file system before Next.
 * asFound keeps each record as it was found so that a later Next without custom settings can
 * restore it. Next goes to raw recovery for a RAW custom choice, and to the recovery mode page for
 * anything other than an unknown file system.
 */
#include "PopulateDriveDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "CVantorApp.h"
#include "ParceModeNtfsDlg.h"
#include "RawRecoveryDialog.h"
#include "qt_seams.h"

namespace vantor::gui {

namespace {

enum Column { kVolume, kFileSystem, kSize, kStart };
// Stored on the VOLUME column of each row: the row's index in volumeRecords.
constexpr int kRecordRole = Qt::UserRole;

QToolButton* arrow(Qt::ArrowType type, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setArrowType(type);
    // Holding an arrow down steps the number again and again.
    b->setAutoRepeat(true);
    return b;
}

}  // namespace

PopulateDriveDlg::PopulateDriveDlg(WizardPage* opener, ScanChoice choice)
    : WizardPage(opener, kVolumeListPage, QStringLiteral("Volume list")),
      handed(std::move(choice)),
      relay(std::make_unique<ProgressRelay>()) {
    buildWidgets();
    // Scan mode 2 sweeps in the background; every other mode scans the tables here and fills the
    // bar at once.
    if (handed.scanMode == 2) {
        startSweep();
    } else {
        progress->setRange(0, 1000);
        standardScan();
        progress->setValue(1000);
    }
}

PopulateDriveDlg::~PopulateDriveDlg() {
    if (worker.joinable()) {
        if (context) {
            // The worker must finish before context and the widgets it posts to go away; the gate
            // is released too, so a worker held at it can reach the stop.
            context->control.stopRequested.request();
            context->control.gate.release();
        }
        worker.join();
    }
}

void PopulateDriveDlg::buildWidgets() {
    auto* group = new QGroupBox(QStringLiteral("Volume List:"), this);
    auto* columns = new QHBoxLayout(group);
    list = new QTreeWidget(group);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setHeaderLabels({QStringLiteral("VOLUME"), QStringLiteral("FILE_SYSTEM"), QStringLiteral("VOLUME_SIZE"),
                           QStringLiteral("START_SECTOR")});
    list->setColumnWidth(kVolume, 80);
    list->setColumnWidth(kFileSystem, 100);
    list->setColumnWidth(kSize, 100);
    list->setColumnWidth(kStart, 120);
    list->setStyleSheet(QStringLiteral(
        // Grid lines; a style sheet on items also takes over the selected look.
        "QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"
        "QTreeView::item:selected { background: palette(highlight); color: palette(highlighted-text); }"));
    columns->addWidget(list, 3);

    auto* side = new QGridLayout();
    filterButton = plainButton(QStringLiteral("Filter Entries"), group, QStringLiteral("Filter volume entries."));
    addButton = plainButton(QStringLiteral("Add Custom Volume"), group, QStringLiteral("Add Custom Volume entry."));
    customSettings = new QCheckBox(QStringLiteral("Custom Settings For Selected Volume "), group);
    auto* selectedLabel = new QLabel(QStringLiteral("Selected Volume :"), group);
    selectedVolume = new QLabel(group);
    auto* startLabel = new QLabel(QStringLiteral("Start Sector:"), group);
    startEdit = numberEdit(group);
    startUp = arrow(Qt::UpArrow, group);
    startDown = arrow(Qt::DownArrow, group);
    auto* endLabel = new QLabel(QStringLiteral("End Sector :"), group);
    endEdit = numberEdit(group);
    endUp = arrow(Qt::UpArrow, group);
    endDown = arrow(Qt::DownArrow, group);
    auto* treatLabel = new QLabel(QStringLiteral("Treat file system as:"), group);
    treatAs = new QComboBox(group);
    QStringList kinds{"EXTX", "FAT64", "FAT32", "FAT16", "NTFS", "HFS+", "RAW"};
    // Sorted, the list reads EXTX, FAT16, FAT32, FAT64, HFS+, NTFS, RAW.
    kinds.sort();  // a sorted drop-down
    treatAs->addItems(kinds);
    // No kind is chosen until a row is clicked or the user picks one; goNext reads index -1 as no
    // kind.
    treatAs->setCurrentIndex(-1);

    side->addWidget(filterButton, 0, 0, 1, 4);
    side->addWidget(addButton, 1, 0, 1, 4);
    side->addWidget(customSettings, 2, 0, 1, 4);
    side->addWidget(selectedLabel, 3, 0);
    side->addWidget(selectedVolume, 3, 1, 1, 3);
    side->addWidget(startLabel, 4, 0);
    side->addWidget(startEdit, 4, 1);
    side->addWidget(startUp, 4, 2);
    side->addWidget(startDown, 4, 3);
    side->addWidget(endLabel, 5, 0);
    side->addWidget(endEdit, 5, 1);
    side->addWidget(endUp, 5, 2);
    side->addWidget(endDown, 5, 3);
    side->addWidget(treatLabel, 6, 0);
    side->addWidget(treatAs, 6, 1, 1, 3);
    side->setRowStretch(7, 1);
    columns->addLayout(side, 2);
    body()->addWidget(group, 1);

    auto* bottom = new QHBoxLayout();
    progress = new QProgressBar(this);
    progress->setRange(0, 1000);
    progress->setTextVisible(false);
    stopButton = plainButton(QStringLiteral("Stop"), this);
    bottom->addWidget(progress, 1);
    bottom->addWidget(stopButton);
    body()->addLayout(bottom);
    status = new QLabel(this);
    body()->addWidget(status);

    customWidgets = {selectedLabel, selectedVolume, startLabel, startEdit, startUp, startDown,
                     endLabel,      endEdit,        endUp,      endDown,   treatLabel, treatAs};
    // The custom fields stay disabled until the checkbox is ticked, and the checkbox until there
    // is a record to change.
    for (QWidget* w : customWidgets) w->setEnabled(false);
    customSettings->setEnabled(false);
    addButton->setEnabled(false);

    showProgressOn(*relay, progress);
    connect(relay.get(), &ProgressRelay::statusChanged, status, &QLabel::setText);
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { rowSelected(); });
    connect(list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* row) { rowClicked(row); });
    connect(customSettings, &QCheckBox::toggled, this, [this] { customToggled(); });
    connect(filterButton, &QPushButton::clicked, this, [this] { filterEntries(); });
    connect(addButton, &QPushButton::clicked, this, [this] { addCustomVolume(); });
    connect(stopButton, &QPushButton::clicked, this, [this] { stop(); });
    connect(startUp, &QToolButton::clicked, this, [this] { stepUp(startEdit); });
    connect(startDown, &QToolButton::clicked, this, [this] { stepDown(startEdit); });
    connect(endUp, &QToolButton::clicked, this, [this] { stepUp(endEdit); });
    connect(endDown, &QToolButton::clicked, this, [this] { stepDown(endEdit); });
}

// The row is not placed; each caller puts it at the top or the bottom to match its order.
QTreeWidgetItem* PopulateDriveDlg::makeRow(std::size_t index) {
    const VolumeRecord& r = volumeRecords[index];
    auto* row = new QTreeWidgetItem({qs(r.volumeId), qs(r.fileSystem), qs(r.sizeText),
                                     QString::number(static_cast<qlonglong>(r.startSector))});
    row->setData(kVolume, kRecordRole, static_cast<qulonglong>(index));
    return row;
}

void PopulateDriveDlg::standardScan() {
    // A volume the table does not hold can be named after any scan.
    addButton->setEnabled(true);
    FileReadSeek& reader = app().freshReader();
    // The table scan runs on this thread, so context lives only until the scan returns.
    context = std::make_unique<Partition>(reader, *relay);
    context->gptFormat = handed.gptFormat;
    if (!reader.open(ss(handed.devicePath))) {
        app().inform(QStringLiteral("file not opened.."));
    } else {
        // The sector count is taken from the reader right after open, for later pages.
        app().deviceTotalSectors = reader.deviceTotalSectors();
        context->scanPartitionTables();
        showRecords(context->volumes);
        // A table read from its backup, or read although damaged: the user
        // should know the list may not be what the disk meant.
        for (const std::string& note : context->notes) app().inform(asSentence(note));
    }
    // Both outcomes reach here; Filter is enabled even after a failed open.
    context.reset();
    filterButton->setEnabled(true);
    status->setText(QStringLiteral("Finished Scanning."));
    progress->hide();
    stopButton->hide();
    // The last status text replaces "Finished Scanning." at once, so only this prompt shows.
    status->setText(QStringLiteral("Select volume and click next button..."));
}

void PopulateDriveDlg::showRecords(std::vector<VolumeRecord> records) {
    list->clear();
    filtered = false;
    filterButton->setText(QStringLiteral("Filter Entries"));
    volumeRecords = std::move(records);
    asFound.clear();
    for (std::size_t i = 0; i < volumeRecords.size(); ++i) {
        // Records are renumbered by position, so the VOLUME column shows 0, 1, 2…
        volumeRecords[i].volumeId = std::to_string(i);
        list->addTopLevelItem(makeRow(i));
    }
    // asFound was emptied above because its indexes meant the old records.
    if (!volumeRecords.empty()) customSettings->setEnabled(true);
}

void PopulateDriveDlg::startSweep() {
    addButton->setEnabled(false);
    nextButton()->setEnabled(false);
    FileReadSeek& reader = app().freshReader();
    // The extra shared owner keeps the reader alive for the worker even if a later page replaces
    // the shared reader.
    device = app().state.sharedReader;
    context = std::make_unique<Partition>(reader, *relay);
    context->skipVolumeSize = !handed.noSkip;
    context->gptFormat = handed.gptFormat;
    if (handed.customEndSector >= 0) {
        context->customStartSector = handed.customStartSector;
        context->customEndSector = handed.customEndSector;
    }
    if (!reader.open(ss(handed.devicePath))) {
        nextButton()->setEnabled(true);
        app().inform(QStringLiteral("file not opened.."));
        context.reset();
        // With no thread started, the page counts the sweep as done and stays usable.
        sweepDone = true;
        return;
    }
    app().deviceTotalSectors = reader.deviceTotalSectors();
    list->clear();
    volumeRecords.clear();
    asFound.clear();
    // Back stays off while the worker runs, because leaving would destroy the page it posts to;
    // Stop turns it on again.
    backButton()->setEnabled(false);
    // Each found volume is listed as it is found (newest at the top); the list
    // and the record vector belong to the UI thread, so the row is queued.
    context->onFound = [this](const VolumeRecord& record) {
        QMetaObject::invokeMethod(this, [this, record] { addFoundRecord(record); }, Qt::QueuedConnection);
    };
    Partition* sweep = context.get();
    // The worker gets the raw pointer; context is reset only on the UI thread after the sweep ends
    // or the destructor has joined it.
    worker = std::thread([this, sweep] {
        sweep->sweepForVolumes();
        QMetaObject::invokeMethod(this, [this] { sweepEnded(); }, Qt::QueuedConnection);
    });
}

void PopulateDriveDlg::addFoundRecord(const VolumeRecord& record) {
    volumeRecords.push_back(record);
    // The new record's index is the last one, and the row goes to the top.
    list->insertTopLevelItem(0, makeRow(volumeRecords.size() - 1));
}

void PopulateDriveDlg::sweepEnded() {
    // The queued call runs after the worker's last statement, so this join does not wait long.
    if (worker.joinable()) worker.join();
    sweepDone = true;
    backButton()->setEnabled(true);
    status->setText(QStringLiteral("Scanned Partitions"));
    app().inform(QStringLiteral("populated partitions...."));
    status->setText(QStringLiteral("Finished Scanning."));
    context.reset();
    if (!volumeRecords.empty()) customSettings->setEnabled(true);
    addButton->setEnabled(true);
    nextButton()->setEnabled(true);
    progress->hide();
    stopButton->hide();
    status->setText(QStringLiteral("Select volume and click next button..."));
    emit sweepFinished();
}

void PopulateDriveDlg::stop() {
    // The stop is only requested; the sweep still ends through sweepEnded, which finishes the
    // page's state.
    if (context) context->control.stopRequested.request();
    backButton()->setEnabled(true);
}

void PopulateDriveDlg::rowSelected() {
    const QList<QTreeWidgetItem*> rows = list->selectedItems();
    if (rows.isEmpty()) return;
    const QTreeWidgetItem* row = rows.front();
    selectedVolume->setText(row->text(kVolume));
    startEdit->setText(row->text(kStart));
    const auto index = row->data(kVolume, kRecordRole).toULongLong();
    // For example, start 2048 and 1048576 bytes give a span of 2048 sectors and an end of 4095; an
    // unknown size shows an end of 0.
    const std::int64_t start = index < volumeRecords.size() ? volumeRecords[index].startSector : 0;
    const std::int64_t span = index < volumeRecords.size() ? static_cast<std::int64_t>(volumeRecords[index].sizeBytes / 512) : 0;
    endEdit->setText(QString::number(span > 0 ? static_cast<qlonglong>(start + span - 1) : 0));
}

void PopulateDriveDlg::rowClicked(QTreeWidgetItem* row) {
    if (!row) return;
    // The combo entry that starts with the row's file system is chosen; for example "FAT32" picks
    // FAT32, and a name with no match leaves the combo as it was.
    const int match = treatAs->findText(row->text(kFileSystem), Qt::MatchStartsWith);
    if (match >= 0) treatAs->setCurrentIndex(match);
}

void PopulateDriveDlg::customToggled() {
    const bool on = customSettings->isChecked();
    for (QWidget* w : customWidgets) w->setEnabled(on);
}

void PopulateDriveDlg::stepUp(QLineEdit* edit) {
    edit->setText(QString::number(static_cast<qlonglong>(leadingNumber(ss(edit->text())) + 1)));
}

void PopulateDriveDlg::stepDown(QLineEdit* edit) {
    const std::int64_t value = leadingNumber(ss(edit->text()));
    // Stepping down stops at zero.
    if (value > 0) edit->setText(QString::number(static_cast<qlonglong>(value - 1)));
}

void PopulateDriveDlg::addCustomVolume() {
    VolumeRecord r;
    r.fileSystem = "CUSTOM ";
    r.volumeId = std::to_string(volumeRecords.size());
    r.sizeText = "0";
    r.startSector = 0;
    volumeRecords.push_back(r);
    customSettings->setEnabled(true);
    customSettings->setChecked(true);
    // Called directly because the toggled signal does not fire when the box was already ticked.
    customToggled();
    QTreeWidgetItem* row = makeRow(volumeRecords.size() - 1);
    // The new row is placed in the same order as the scan's rows: at the top after a sweep, at the
    // bottom after a table scan.
    if (handed.scanMode == 2) list->insertTopLevelItem(0, row);
    else list->addTopLevelItem(row);
    list->setCurrentItem(row);
    // Start and end of 0 mean no size, so goNext lets the volume run to the end of the source.
    startEdit->setText(QStringLiteral("0"));
    endEdit->setText(QStringLiteral("0"));
}

void PopulateDriveDlg::filterEntries() {
    list->clear();
    filtered = !filtered;
    filterButton->setText(filtered ? QStringLiteral("Show All Entries") : QStringLiteral("Filter Entries"));
    // Rows are listed as they were found: a sweep's newest at the top.
    const auto place = [this](QTreeWidgetItem* row) {
        if (handed.scanMode == 2) list->insertTopLevelItem(0, row);
        else list->addTopLevelItem(row);
    };
    if (!filtered) {
        for (std::size_t i = 0; i < volumeRecords.size(); ++i) place(makeRow(i));
        return;
    }
    // With one record or none, the filtered list stays empty.
    if (volumeRecords.size() <= 1) return;
    // Keeps the volumes that start right after the one before them; the
    // record list itself stays as it is.
    for (std::size_t i = 1; i < volumeRecords.size(); ++i) {
        // For example, starts of 100, 101 and 500 keep only the record at 101.
        if (volumeRecords[i].startSector != volumeRecords[i - 1].startSector + 1) continue;
        volumeRecords[i].volumeId = std::to_string(i);
        // Kept rows always go to the top, whatever the scan mode.
        list->insertTopLevelItem(0, makeRow(i));
    }
}

std::optional<VolumeRecord> PopulateDriveDlg::chosenVolume() const {
    // chosen is set only by goNext, so before a Next this page offers no volume.
    if (!chosen || *chosen >= volumeRecords.size()) return std::nullopt;
    return volumeRecords[*chosen];
}

void PopulateDriveDlg::goNext() {
    const QList<QTreeWidgetItem*> rows = list->selectedItems();
    if (rows.isEmpty()) {
        app().inform(QStringLiteral("please select a valid volume."));
        return;
    }
    QTreeWidgetItem* row = rows.front();
    const auto index = row->data(kVolume, kRecordRole).toULongLong();
    if (index >= volumeRecords.size()) return;
    VolumeRecord& r = volumeRecords[index];
    chosen = index;
    const bool ticked = customSettings->isChecked();
    // A record changed by an earlier custom Next is put back from asFound before it is used
    // plainly.
    if (!ticked && customApplied) {
        // An earlier Next changed the record: take back what was found.
        if (const auto found = asFound.find(index); found != asFound.end()) r = found->second;
    }
    const QString kind = treatAs->currentIndex() >= 0 ? treatAs->currentText() : QString();
    if (ticked) {
        customApplied = true;
        // try_emplace keeps the first saved copy, so a second custom Next never saves over the
        // record as it was found.
        asFound.try_emplace(index, r);
        const std::int64_t start = leadingNumber(ss(startEdit->text()));
        const std::int64_t end = leadingNumber(ss(endEdit->text()));
        const bool sized = static_cast<std::uint64_t>(end) > static_cast<std::uint64_t>(start);
        r.startSector = start;
        // Size in units of 2048 sectors; for example, start 2048 and end 4095 give "1" and 1048576
        // bytes.
        r.sizeText = sized ? std::to_string((end - start + 1) / 2048) : "0";
        // An end at or before the start: the volume runs to the end of the source.
        r.sizeBytes = sized ? static_cast<std::uint64_t>(end - start + 1) * 512 : 0;
        static const char* const kSpellings[] = {"ntfs", "fat16", "fat32", "fat64", "extX", "HFS+"};
        for (const char* spelling : kSpellings)
            if (kind.compare(QLatin1String(spelling), Qt::CaseInsensitive) == 0) r.fileSystem = spelling;
    }
    if (ticked && kind == QLatin1String("RAW")) {
        customApplied = true;
        // What was found there, while the range still starts where the volume does.
        const auto found = asFound.find(index);
        // The found file system goes to raw recovery only while the start sector has not been
        // moved.
        const bool sameRange = found != asFound.end() && found->second.startSector == r.startSector;
        std::string foundFileSystem = sameRange ? found->second.fileSystem : std::string();
        r.fileSystem = "RAW";
        handOver(new RawRecoveryDialog(this, std::move(foundFileSystem)));
    } else if (equalsIgnoreCase(r.fileSystem, "unknown")) {
        // An unknown file system stops here with a message and the page stays.
        app().inform(QStringLiteral("can not parse unknown volume"));
    } else {
        handOver(new ParceModeNtfsDlg(this));
    }
}

void PopulateDriveDlg::goBack() {
    // Back is disabled while the sweep runs; after Stop it may still be
    // finishing its block, and the page's destructor waits for it.
    if (context) context->control.stopRequested.request();
    WizardPage::goBack();
}

}  // namespace vantor::gui
