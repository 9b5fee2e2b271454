/*
 * Two dialogs that name profiles. KRACreateProfile checks the typed name only when OK is clicked,
 * against m_namesTaken and then the optional m_validator, and on refusal shows a window-modal
 * warning while staying open. KRAChooseProfileName checks on every keystroke instead: OK stays
 * disabled and a label under the field gives the reason. Both close through EndWith, which ends
 * the dialog as a sheet when SheetFallback::endSheet takes it and otherwise calls done.
 * setInvalidValues and setValidator each recheck the field, so they can be called after
 * construction.
 */
#include "setup/KRAProfileDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/KitScreenFit.h"
#include "kit/SheetFallback.h"

namespace {

// Only Cancel is wired here, ending with 0. The Ok button is handed back through ok so the caller
// connects its own check to clicked; nothing listens to accepted, so OK alone never closes the
// dialog.
QDialogButtonBox* MakeButtons(QDialog* dialog, QPushButton** ok)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    *ok = buttons->button(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, [dialog] {
        // When endSheet declines, the dialog is not a sheet, and done(0) closes it as an ordinary
        // dialog.
        if (!SheetFallback::endSheet(dialog, 0))
            dialog->done(0);
    });
    return buttons;
}

// The same sheet-or-done ending with a chosen result; both dialogs pass 1 on acceptance.
void EndWith(QDialog* dialog, int code)
{
    if (!SheetFallback::endSheet(dialog, code))
        dialog->done(code);
}

} // namespace

// ---- A new user profile ----------------------------------------------------------------------

KRACreateProfile::KRACreateProfile(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Create Profile"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_edit = new QLineEdit(this);
    m_edit->setMinimumWidth(280);
    auto* nameLabel = new QLabel(QStringLiteral("Profile &name:"), this);
    nameLabel->setBuddy(m_edit);
    form->addRow(nameLabel, m_edit);
    m_encoderLabel = new QLabel(this);
    form->addRow(QStringLiteral("Encoder:"), m_encoderLabel);
    layout->addLayout(form);
    QPushButton* ok = nullptr;
    QDialogButtonBox* buttons = MakeButtons(this, &ok);
    connect(ok, &QPushButton::clicked, this, &KRACreateProfile::onOK);
    layout->addWidget(buttons);
}

QString KRACreateProfile::strProfile() const
{
    return m_edit->text();
}

void KRACreateProfile::setStrProfile(const QString& text)
{
    m_edit->setText(text);
    // Selected so the first keystroke replaces the suggested name.
    m_edit->selectAll();
}

void KRACreateProfile::setStrEncoderName(const QString& text)
{
    m_encoderName = text;
    m_encoderLabel->setText(text);
}

void KRACreateProfile::onOK()
{
    const QString text = strProfile();
    QString why;
    // Both the raw and the trimmed text are looked up, so "Work " is refused when "Work" is taken.
    if (m_namesTaken.contains(text) || m_namesTaken.contains(text.trimmed()))
        why = QStringLiteral("Please choose another profile name.");
    else if (m_validator)
        why = m_validator(text);
    // Kept whether empty or not, so after the dialog ends the caller can read why the last try was
    // refused.
    m_lastRefusal = why;
    if (why.isEmpty()) {
        EndWith(this, 1);
        return;
    }
    // open() does not block, so onOK returns at once and the dialog stays up for another try; the
    // box deletes itself when closed.
    auto* alert = new QMessageBox(QMessageBox::Warning, windowTitle(), why, QMessageBox::Ok, this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
    // Focus and selection return to the field so the user can retype straight away.
    m_edit->setFocus();
    m_edit->selectAll();
}

// ---- A batch profile's name ------------------------------------------------------------------

KRAChooseProfileName::KRAChooseProfileName(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Profile Name"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Profile &name:"), this);
    // Starts with real text, selected, which refreshOK at the end of the constructor checks like
    // any other text.
    m_edit = new QLineEdit(QStringLiteral("<profile name here>"), this);
    m_edit->setMinimumWidth(320);
    m_edit->selectAll();
    label->setBuddy(m_edit);
    layout->addWidget(label);
    layout->addWidget(m_edit);
    m_refusal = new QLabel(this);
    m_refusal->setWordWrap(true);
    m_refusal->setObjectName(QStringLiteral("refusal"));
    m_refusal->hide();
    layout->addWidget(m_refusal);
    layout->addSpacing(6);
    m_copyBox = new QCheckBox(QStringLiteral("&Copy the current profile"), this);
    m_copyBox->setToolTip(QStringLiteral("The new profile starts with the converter settings of the profile in use; "
                                         "otherwise with the default settings."));
    m_selectionBox = new QCheckBox(QStringLiteral("&Keep the ticks of the folder tree in the profile"), this);
    m_selectionBox->setToolTip(QStringLiteral("Otherwise the profile keeps its filters and converter settings only, "
                                              "and choosing it leaves the ticks as they are."));
    // Keeping the ticks is on by default, copying the current profile off.
    m_selectionBox->setChecked(true);
    layout->addWidget(m_copyBox);
    layout->addWidget(m_selectionBox);
    QPushButton* ok = nullptr;
    layout->addWidget(MakeButtons(this, &ok));
    m_ok = ok;
    connect(m_ok, &QPushButton::clicked, this, &KRAChooseProfileName::onOK);
    // Every edit reruns refusal, keeping OK and the reason line current.
    connect(m_edit, &QLineEdit::textChanged, this, &KRAChooseProfileName::refreshOK);
    refreshOK();
}

void KRAChooseProfileName::setInvalidValues(const QStringList& values)
{
    m_invalidValues = values;
    refreshOK();
}

void KRAChooseProfileName::setValidator(std::function<QString(const QString&)> validator)
{
    m_validator = std::move(validator);
    refreshOK();
}

bool KRAChooseProfileName::copyCurrent() const
{
    return m_copyBox->isChecked();
}

void KRAChooseProfileName::setCopyCurrent(bool on)
{
    m_copyBox->setChecked(on);
}

bool KRAChooseProfileName::saveSelection() const
{
    return m_selectionBox->isChecked();
}

void KRAChooseProfileName::setSaveSelection(bool on)
{
    m_selectionBox->setChecked(on);
}

// Taken names come first, as an exact match; only then the validator. With no validator, any text
// not in the list passes.
QString KRAChooseProfileName::refusal(const QString& text) const
{
    if (m_invalidValues.contains(text))
        return QStringLiteral("Please choose another profile name: \"%1\" is taken.").arg(text);
    return m_validator ? m_validator(text) : QString();
}

bool KRAChooseProfileName::isValid(const QString& text) const
{
    return refusal(text).isEmpty();
}

// The field refuses an invalid text while it is typed: OK stays off, and the line below the
// field says why.
void KRAChooseProfileName::refreshOK()
{
    const QString why = refusal(m_edit->text());
    if (m_ok)
        m_ok->setEnabled(why.isEmpty());
    if (m_refusal) {
        m_refusal->setText(why);
        m_refusal->setVisible(!why.isEmpty());
        // The reason appears while the sheet is open: it grows to show all of it.
        KitGrowToLayout(this);
    }
}

void KRAChooseProfileName::onOK()
{
    const QString text = m_edit->text();
    // Checked again rather than relying on the button's enabled state.
    if (!isValid(text))
        return;
    // m_value is set only when the text is accepted.
    m_value = text;
    EndWith(this, 1);
}
