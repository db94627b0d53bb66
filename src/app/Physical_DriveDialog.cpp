/*
 * Builds the first wizard page: one tree with volumes, physical drives and disk images the user
 * opens. Each item keeps what Next needs in item data roles. For a drive or image that is the
 * device path, and an image also keeps its map; for a volume it is an index into volumeRecords.
 * Next works out the group from the parent's heading text. It test-opens the source with a
 * throwaway reader and reports any problem without leaving the page. Otherwise it replaces the
 * shared reader and hands over to the volume page or the scan mode page. When no drive can be
 * read, the page offers to restart itself through pkexec.
 */
#include "Physical_DriveDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <unistd.h>

#include "CVantorApp.h"
#include "device/source_check.h"
#include "DriveParsingModes.h"
#include "VolumeOperations.h"
#include "qt_seams.h"

namespace vantor::gui {

namespace {

// Drive and image items both carry this role, so selectedDevicePath serves both.
constexpr int kDevicePathRole = Qt::UserRole;   // drive or image: the path the scan mode page opens
// Holds an index into volumeRecords, so the reversed display order never changes which record a
// row means.
constexpr int kVolumeIndexRole = Qt::UserRole + 1;
constexpr int kMapPathRole = Qt::UserRole + 2;     // image: the ddrescue map it is read with, or empty

// The group headings start with spaces for looks; goNext strips them so "     VOLUMES:" compares
// as "VOLUMES:".
QString trimmedStart(QString text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    return text.mid(i);
}

}  // namespace

// Enumeration runs once, when the page is built; the list does not refresh while the page is open.
Physical_DriveDialog::Physical_DriveDialog() : Physical_DriveDialog(enumerateDrives(), enumerateVolumes()) {}

Physical_DriveDialog::Physical_DriveDialog(std::vector<PhysicalDrive> driveList, std::vector<VolumeRecord> volumeList)
    : WizardPage(nullptr, kDrivePage, QStringLiteral("Select volume or drive")),
      volumeRecords(std::move(volumeList)) {
    build(driveList);
}

Physical_DriveDialog::~Physical_DriveDialog() {
    // The shared reader belongs to the selection this page started.
    app().state.sharedReader.reset();
}

void Physical_DriveDialog::build(const std::vector<PhysicalDrive>& driveList) {
    auto* group = new QGroupBox(QStringLiteral("Currently system contains:"), this);
    auto* layout = new QVBoxLayout(group);
    driveTree = new QTreeWidget(group);
    driveTree->setHeaderHidden(true);
    driveTree->setColumnCount(1);
    layout->addWidget(driveTree);
    body()->addWidget(group, 1);

    const QIcon driveIcon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    volumes = new QTreeWidgetItem(driveTree, {QStringLiteral("     VOLUMES:")});
    drives = new QTreeWidgetItem(driveTree, {QStringLiteral("     PHYSICAL DRIVES:")});
    images = new QTreeWidgetItem(driveTree, {QStringLiteral("     DISK IMAGES:")});
    for (const PhysicalDrive& d : driveList) {
        auto* item = new QTreeWidgetItem(drives, {qs(d.label)});
        item->setIcon(0, driveIcon);
        item->setData(0, kDevicePathRole, qs(d.devicePath));
        item->setToolTip(0, qs(d.devicePath));
    }
    // The volumes are listed from the last record to the first.
    for (std::size_t i = volumeRecords.size(); i-- > 0;) {
        const VolumeRecord& v = volumeRecords[i];
        auto* item = new QTreeWidgetItem(volumes, {qs(v.rootPath.empty() ? v.volumeId : v.rootPath)});
        item->setIcon(0, driveIcon);
        item->setData(0, kVolumeIndexRole, static_cast<qulonglong>(i));
        item->setToolTip(0, qs(v.volumeId));
    }
    driveTree->expandAll();

    auto* hint = new QLabel(QStringLiteral("Select volume or drive to continue the recovery process "), this);
    body()->addWidget(hint);

    // Reading block devices needs the rights to open them; images never do.
    bool anyReadable = driveList.empty();
    for (const PhysicalDrive& d : driveList)
        if (::access(d.devicePath.c_str(), R_OK) == 0) anyReadable = true;
    auto* row = new QHBoxLayout();
    auto* openImageButton = plainButton(
        QStringLiteral("Open disk image..."), this,
        QStringLiteral("Recover from a disk image file: raw (.img, .dd, split .001/.aa), E01, VHD, VHDX, VMDK, qcow2"));
    openImageButton->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    connect(openImageButton, &QPushButton::clicked, this, [this] { pickImage(false); });
    row->addWidget(openImageButton);
    // An image GNU ddrescue made is read with its map: what it could not read
    // counts as unreadable, and the files touching it are saved as damaged.
    auto* openMappedButton = plainButton(QStringLiteral("Image with ddrescue map..."), this,
                                         QStringLiteral("Open a disk image and the GNU ddrescue mapfile made with it"));
    connect(openMappedButton, &QPushButton::clicked, this, [this] { pickImage(true); });
    row->addWidget(openMappedButton);
    rightsNote = new QLabel(this);
    rightsNote->setWordWrap(true);
    row->addWidget(rightsNote, 1);
    // The note and the restart button appear only when every listed drive is unreadable.
    if (!anyReadable) {
        rightsNote->setText(QStringLiteral("Reading the drives needs administrator rights; disk images can "
                                           "still be opened."));
        auto* restart = plainButton(QStringLiteral("Restart as administrator"), this,
                                    QStringLiteral("Start again through pkexec to read the drives"));
        connect(restart, &QPushButton::clicked, this, [this] { restartWithRights(); });
        row->addWidget(restart);
    }
    body()->addLayout(row);
}

QString Physical_DriveDialog::selectedDevicePath() const {
    const QTreeWidgetItem* item = driveTree->currentItem();
    // Top-level headings (no parent) and volume rows have no device path, so they give an empty
    // string.
    if (!item || !item->parent() || item->parent() == volumes) return {};
    return item->data(0, kDevicePathRole).toString();
}

std::optional<VolumeRecord> Physical_DriveDialog::chosenVolume() const {
    const QTreeWidgetItem* item = driveTree->currentItem();
    if (!item || item->parent() != volumes) return std::nullopt;
    const auto index = item->data(0, kVolumeIndexRole).toULongLong();
    // A stale or corrupt index gives no volume rather than reading past the vector.
    if (index >= volumeRecords.size()) return std::nullopt;
    return volumeRecords[index];
}

void Physical_DriveDialog::openImage(const QString& path, const QString& map) {
    if (path.isEmpty()) return;
    QTreeWidgetItem* item = nullptr;
    // An existing row is reused only when both path and map match; the same image with another
    // map, or with none, gets its own row.
    for (int i = 0; i < images->childCount(); ++i)
        if (images->child(i)->data(0, kDevicePathRole).toString() == path &&
            images->child(i)->data(0, kMapPathRole).toString() == map)
            item = images->child(i);
    if (!item) {
        const QString name = QFileInfo(path).fileName();
        // For example, disk.img with disk.map is listed as "disk.img (map: disk.map)".
        item = new QTreeWidgetItem(images, {map.isEmpty() ? name : name + QStringLiteral(" (map: %1)").arg(QFileInfo(map).fileName())});
        item->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
        item->setData(0, kDevicePathRole, path);
        item->setData(0, kMapPathRole, map);
        item->setToolTip(0, map.isEmpty() ? path : path + QStringLiteral("\nddrescue map: ") + map);
    }
    images->setExpanded(true);
    driveTree->setCurrentItem(item);
    // Opening an image goes straight on as if Next were pressed, so a bad image is reported at
    // once.
    goNext();
}

void Physical_DriveDialog::pickImage(bool withMap) {
    // The filter only helps the eye: an image is known by its bytes, whatever its name.
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open disk image"), QString(),
        QStringLiteral("Disk images (*.img *.dd *.raw *.bin *.iso *.001 *.aa *.E01 *.Ex01 *.vhd *.vhdx *.vmdk "
                       "*.qcow2 *.qcow);;All files (*)"));
    if (path.isEmpty()) return;
    QString map;
    if (withMap) {
        map = QFileDialog::getOpenFileName(this, QStringLiteral("ddrescue map of %1").arg(QFileInfo(path).fileName()),
                                           QFileInfo(path).absolutePath(),
                                           QStringLiteral("ddrescue maps (*.map *.mapfile *.log);;All files (*)"));
        // Cancelling the map dialog abandons the whole open, so a map-less image is never opened
        // from this button.
        if (map.isEmpty()) return;
    }
    openImage(path, map);
}

void Physical_DriveDialog::restartWithRights() {
    const QString self = QCoreApplication::applicationFilePath();
    QStringList args;
    // Installed, the package's polkit action names this program and lets it
    // keep the display; otherwise pkexec clears the environment and the
    // display has to be passed on by hand.
    const bool ownAction = QFileInfo::exists(QStringLiteral("/usr/share/polkit-1/actions/org.vantor.recovery.policy")) &&
                           self == QLatin1String("/usr/bin/vantor-gui");
    if (!ownAction) {
        const auto env = QProcessEnvironment::systemEnvironment();
        // Without its own action, pkexec runs env, which puts the display variables back, for
        // example "pkexec env DISPLAY=:0 /path/vantor-gui".
        args << QStringLiteral("env");
        for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
            if (env.contains(name)) args << QStringLiteral("%1=%2").arg(name, env.value(name));
    }
    args << self;
    // Once pkexec has started, this copy ends at once and leaves the new one to run; a failed
    // start keeps it running.
    if (QProcess::startDetached(QStringLiteral("pkexec"), args)) app().endProcess();
    else app().inform(QStringLiteral("pkexec could not be started."));
}

void Physical_DriveDialog::goNext() {
    const QTreeWidgetItem* item = driveTree->currentItem();
    const QString group = item && item->parent() ? trimmedStart(item->parent()->text(0)) : QString();
    // The map is set only for image rows and cleared otherwise, so an earlier image's map never
    // applies to a drive or volume.
    app().imageMap = item && item->parent() == images ? item->data(0, kMapPathRole).toString().toStdString() : std::string();
    // A source that cannot be read is said now, with why, and the page stays:
    // a missing file, no rights, an image container that does not open.
    const std::optional<VolumeRecord> volume = chosenVolume();
    // A volume is opened by its volumeId; a drive or image is opened by its device path. A heading
    // or no selection gives an empty source, which skips the check.
    const std::string source = volume ? volume->volumeId : ss(selectedDevicePath());
    if (!source.empty()) {
        std::optional<std::string> problem = sourceProblem(source);
        if (!problem) {
            FileReadSeek trial;
            trial.useMap(app().imageMap);
            // The trial reader is local, so a failed open leaves the shared reader untouched.
            if (!trial.open(source)) problem = trial.openError();
        }
        if (problem) {
            app().inform(QStringLiteral("cannot open %1: %2").arg(qs(source), qs(*problem)));
            return;
        }
    }
    // Later pages open this fresh reader themselves; the trial reader's open state is not carried
    // over.
    app().freshReader();
    app().sourcePageId = kDrivePage;
    if (group == QLatin1String("VOLUMES:")) {
        app().state.selectedIsVolume = true;
        handOver(new VolumeOperations(this));
    } else if (group == QLatin1String("PHYSICAL DRIVES:") || group == QLatin1String("DISK IMAGES:")) {
        app().state.selectedIsVolume = false;
        handOver(new DriveParsingModes(this, selectedDevicePath()));
    } else {
        app().inform(QStringLiteral("Please select a volume or a drive.."));
    }
}

}  // namespace vantor::gui
