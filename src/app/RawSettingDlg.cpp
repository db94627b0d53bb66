/*
 * A dialog that edits one carving signature and appends it to a definitions file. The constructor
 * lays out one labelled row per field, each with a help button, plus a read-only path that is set
 * only through a save-file chooser that does not ask before overwriting. Save first requires a
 * path. It then calls recordFromFields, which checks the extension, parses both signatures, reads
 * the numeric fields through numberIn and runs carve::recordProblem. The user is told the first
 * failure it hits. Only a record that passes is handed to carve::appendSignatureRecord, and Ok and
 * Cancel only close the dialog.
 */
#include "RawSettingDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>
#include <limits>

#include "CVantorApp.h"
#include "WizardPage.h"
#include "qt_seams.h"

namespace vantor::gui {

namespace {

// A field's number: empty is "not given"; anything but a whole number from
// 0 to `most` is refused.
std::optional<std::int64_t> numberIn(const QLineEdit* edit, std::int64_t most, bool& bad) {
    // Spaces around the number are trimmed away, so " 512 " reads as 512, and a field holding only
    // spaces counts as not given.
    const std::string text = ss(edit->text().trimmed());
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    // from_chars reads decimal only and stops at the first other character, so "0x10" stops after
    // "0" and "12kb" after "12"; the end check then refuses both. A value past the int64 range
    // sets an error, and "-5" parses but fails the 0 check.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > most) {
        // bad is only ever set, never cleared, so one flag gathers refusals across all the fields
        // read in one pass.
        bad = true;
        return std::nullopt;
    }
    return value;
}

}  // namespace

RawSettingDlg::RawSettingDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Setting"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    int row = 0;
    // row is captured by reference, so each call to add fills the next grid row; the help text
    // serves both as the tooltip and as the message shown on a click.
    const auto add = [&](const QString& label, QWidget* field, const QString& help) {
        grid->addWidget(new QLabel(label, this), row, 0);
        grid->addWidget(field, row, 1);
        auto* helpButton = new QToolButton(this);
        helpButton->setText(QStringLiteral("?"));
        helpButton->setToolTip(help);
        // help is captured by value because this lambda runs long after add has returned.
        connect(helpButton, &QToolButton::clicked, this, [this, help] { app().inform(help); });
        grid->addWidget(helpButton, row, 2);
        ++row;
    };
    extensionEdit = new QLineEdit(this);
    add(QStringLiteral("File Extention :"), extensionEdit,
        QStringLiteral("Enter file extention .\n Example 'jpg','mp3','avi',..etc.\n Do not put a dot(.) before extention(i.e .mp3)"));
    startEdit = new QLineEdit(this);
    add(QStringLiteral("Starting Signature :"), startEdit,
        QStringLiteral("here enter the file signature that happens to be in the starting of the file.\n example 0x89,0x50,0x4E,0x47  for png File"));
    endEdit = new QLineEdit(this);
    add(QStringLiteral("Ending Signature :"), endEdit,
        QStringLiteral("here enter the file signature that happens to be in the end of the file.\n Example 0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82 for png File.\n its optional Field .you can leave it if you dont know ."));
    sizeOffsetEdit = new QLineEdit(this);
    add(QStringLiteral("Offset to Size Byte :"), sizeOffsetEdit,
        QStringLiteral("if  the size of file is given in the header and you know its offset please enter that offset here.\n its optional Field .you can leave it if you don't know."));
    sizeBytesEdit = new QLineEdit(this);
    add(QStringLiteral("Number Of Bytes In Size :"), sizeBytesEdit,
        QStringLiteral("if  you know how many bytes represents size please enter that number of bytes  here.\n its optional Field .you can leave it ifyou  don't know."));
    includesHeader = new QCheckBox(QStringLiteral("Size includes header size"), this);
    // The checkbox carries its own text, so its row's label is empty.
    add(QString(), includesHeader,
        QStringLiteral("check this checkbox if the size alkso includes the header size else leave it.\n its optional Field .you can leave it if you don't know."));
    headerSizeEdit = new QLineEdit(this);
    add(QStringLiteral("Header size :"), headerSizeEdit,
        QStringLiteral("please enter the header size in bytes here.\n its optional Field .you can leave it if you don't know."));
    skipEdit = new QLineEdit(this);
    add(QStringLiteral("Size_to_skip_WhileParsing :"), skipEdit,
        QStringLiteral("when we find the file signature you mentioned  above we can skip further file scanning by an amount you enter here.\n For example mp3 are generally greater then 2 mb .so you can enter 2097152 bytes here.\n its optional Field .you can leave it ."));
    approxEdit = new QLineEdit(this);
    add(QStringLiteral("Approx file size :"), approxEdit,
        QStringLiteral("please enter approx file size here.\n its optional Field .you can leave it if you don't know."));
    categoryEdit = new QLineEdit(this);
    add(QStringLiteral("Put Under Category :"), categoryEdit,
        QStringLiteral("here enter the name of category you want to put these files under"));
    layout->addLayout(grid);

    auto* pathGroup = new QGroupBox(QStringLiteral("Select Path to Save Entries"), this);
    auto* pathRow = new QHBoxLayout(pathGroup);
    pathEdit = new QLineEdit(pathGroup);
    // Read-only, so the path can only come from the chooser.
    pathEdit->setReadOnly(true);
    chooseButton = plainButton(QStringLiteral("..."), pathGroup);
    pathRow->addWidget(pathEdit, 1);
    pathRow->addWidget(chooseButton);
    layout->addWidget(pathGroup);

    auto* buttons = new QHBoxLayout();
    saveButton = plainButton(QStringLiteral("Save"), this);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->addWidget(saveButton);
    buttons->addStretch(1);
    buttons->addWidget(box);
    layout->addLayout(buttons);

    connect(chooseButton, &QPushButton::clicked, this, [this] {
        // New or existing: an existing file is added to, never emptied.
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Signatures file"), pathEdit->text(),
                                                          QString(), nullptr, QFileDialog::DontConfirmOverwrite);
        // A cancelled chooser returns an empty path and leaves the previous choice in place.
        if (!path.isEmpty()) pathEdit->setText(path);
    });
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    // Ok and Cancel only close the dialog; nothing is written unless Save was pressed.
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

std::optional<carve::SignatureRecord> RawSettingDlg::recordFromFields() {
    carve::SignatureRecord r;
    r.extension = ss(extensionEdit->text().trimmed());
    // The extension is trimmed, so one that is only spaces counts as empty and stops here before
    // either signature is parsed.
    if (r.extension.empty()) {
        app().inform(QStringLiteral("extention length is zero.."));
        return std::nullopt;
    }
    const carve::ParsedSignature start = carve::parseSignature(ss(startEdit->text()));
    // An empty byte list with no problem means the start field was blank; a start field that had a
    // problem falls through to the report below instead.
    if (start.problem.empty() && start.bytes.empty()) {
        app().inform(QStringLiteral("signature length is zero.."));
        return std::nullopt;
    }
    // The end signature is optional: a blank field parses to no bytes and no problem, and the
    // record keeps an empty end.
    const carve::ParsedSignature end = carve::parseSignature(ss(endEdit->text()));
    if (!start.problem.empty() || !end.problem.empty()) {
        // When both signatures have problems, only the start's problem is shown.
        app().inform(start.problem.empty() ? QStringLiteral("Ending Signature: ") + qs(end.problem)
                                           : QStringLiteral("Starting Signature: ") + qs(start.problem));
        return std::nullopt;
    }
    r.start = start.bytes;
    r.end = end.bytes;
    bool bad = false;
    // The three size fields of 32 bits are capped at the int32 maximum, so the static_casts below
    // never change the value.
    constexpr std::int64_t kInt32 = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kInt64 = std::numeric_limits<std::int64_t>::max();
    // A blank field gets its default: -1 for the size offset, which no user can type because
    // negatives are refused, and 0 for the other numbers.
    r.sizeOffset = static_cast<std::int32_t>(numberIn(sizeOffsetEdit, kInt32, bad).value_or(-1));
    r.sizeBytes = static_cast<std::int32_t>(numberIn(sizeBytesEdit, kInt32, bad).value_or(0));
    r.headerSize = static_cast<std::int32_t>(numberIn(headerSizeEdit, kInt32, bad).value_or(0));
    // All five numbers are read before bad is tested, so a single message covers a bad value in
    // any of them.
    r.skipSize = numberIn(skipEdit, kInt64, bad).value_or(0);
    r.approxSize = numberIn(approxEdit, kInt64, bad).value_or(0);
    r.sizeIncludesHeader = includesHeader->isChecked();
    r.category = ss(categoryEdit->text().trimmed());
    if (bad) {
        app().inform(QStringLiteral("The offsets and sizes are whole numbers of bytes, 0 or more."));
        return std::nullopt;
    }
    // recordProblem judges the record as a whole, after each field has passed its own check, and
    // its reason is shown after a fixed prefix.
    if (const auto problem = carve::recordProblem(r)) {
        app().inform(QStringLiteral("The signature is not saved: ") + qs(*problem));
        return std::nullopt;
    }
    return r;
}

void RawSettingDlg::save() {
    // With no file chosen, Save returns before any field is checked and shows no message.
    if (pathEdit->text().isEmpty()) return;
    const auto record = recordFromFields();
    if (!record) return;
    // An empty problem string from the append means it worked, and that is the only case that
    // shows the success message.
    const std::string problem = carve::appendSignatureRecord(ss(pathEdit->text()), *record);
    app().inform(problem.empty() ? QStringLiteral("everything initialized well.....") : qs(problem));
}

}  // namespace vantor::gui
