#pragma once
// The signature editor: one signature per Save, appended to the chosen
// definitions file (new or existing: a file is never emptied). Every field
// is checked before anything is written, and what is wrong is said.
#include <QDialog>

#include <optional>

#include "carve/signature_record.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vantor::gui {

class RawSettingDlg final : public QDialog {
    Q_OBJECT
public:
    explicit RawSettingDlg(QWidget* parent = nullptr);

    // Appends the signature the fields describe to the chosen file.
    void save();
    // The signature the fields describe, or nullopt (the user told why).
    std::optional<carve::SignatureRecord> recordFromFields();

    QLineEdit* extensionEdit = nullptr;
    QLineEdit* startEdit = nullptr;
    QLineEdit* endEdit = nullptr;
    QLineEdit* sizeOffsetEdit = nullptr;
    QLineEdit* sizeBytesEdit = nullptr;
    QCheckBox* includesHeader = nullptr;
    QLineEdit* headerSizeEdit = nullptr;
    QLineEdit* skipEdit = nullptr;
    QLineEdit* approxEdit = nullptr;
    QLineEdit* categoryEdit = nullptr;
    QLineEdit* pathEdit = nullptr;
    QPushButton* chooseButton = nullptr;
    QPushButton* saveButton = nullptr;
};

}  // namespace vantor::gui
