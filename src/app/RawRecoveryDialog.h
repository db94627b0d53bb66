#pragma once
// The raw recovery page: signature recovery of the chosen volume (or range)
// when no file system is left to read. The formats carving knows by itself
// ("Load Default Items") and the user's own definitions files are loaded at
// each Parse into a fresh carving engine, which then runs on the scan page
// like any reader: its found files, one folder per category, are shown,
// searched and saved there.
#include <QString>

#include "WizardPage.h"
#include "carve/myJpg.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vantor::gui {

class RawRecoveryDialog final : public WizardPage {
    Q_OBJECT
public:
    // `foundFileSystem`: what the volume list found on the chosen volume; when
    // its reader knows the free space, Parse carves only that by default.
    explicit RawRecoveryDialog(WizardPage* opener, std::string foundFileSystem = {});
    std::optional<VolumeRecord> chosenVolume() const override { return record; }

    // Loads the definitions and starts carving on the scan page.
    void parse();
    // What Parse loads: the built-in formats when ticked, then the user's
    // file when one is named; nullopt (the user told why) when it cannot.
    std::optional<CarveSettings> loadSettings();

    QLineEdit* fileEdit = nullptr;
    QPushButton* chooseButton = nullptr;
    QPushButton* parseButton = nullptr;
    QCheckBox* loadDefaults = nullptr;
    QPushButton* settingsButton = nullptr;
    QCheckBox* onlyFreeSpace = nullptr;  // shown when the volume's file system is read

private:
    std::optional<VolumeRecord> record;
    std::string fileSystem;
};

}  // namespace vantor::gui
