/*
 * Pages for effect-chain entries that act around a conversion rather than on the picture. The
 * Custom page keeps free ffmpeg options, Multi-CPU Force keeps encoder and thread counts, Delete
 * Source File is a table of two check settings, Preserve Source Attributes is a fixed page with no
 * settings, and Play Sound keeps two sound-file paths. Pages with state of their own turn it into
 * an argument string in dspArgs and back in readArgs. Their setters call settingsChanged after
 * storing. Form controls are bound to the fields through addText, addInt and addFlag, and
 * refreshers carry the fields back into widgets that are built by hand.
 */
#include "setup/KREDSPPagesAction.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>

#include <algorithm>

#include "engine/after/QKConvertProcessShared.h"
#include "job/QKElemValueList.h"
#include "kit/SheetFallback.h"

// ---- [Custom] --------------------------------------------------------------------------------

void KREDSPPageCustom::setText(const QString& text)
{
    m_text = text;
    // Like every setter here, it reports through settingsChanged only after the field is stored.
    settingsChanged();
}

void KREDSPPageCustom::buildForm(QFormLayout* form)
{
    auto* note = new QLabel(tr("Any ffmpeg options, added to the command line as typed, for example "
                               "-vf \"eq=gamma=1.2\"."));
    note->setWordWrap(true);
    form->addRow(note);
    // addText binds the field to m_text; the returned widget is kept only to give it a
    // placeholder.
    m_field = addText(form, tr("&Options:"), &m_text);
    m_field->setPlaceholderText(QStringLiteral("-vf \"eq=gamma=1.2\""));
    m_help = new QPushButton(tr("Filter &Help"));
    m_help->setToolTip(tr("Opens ffmpeg's filter documentation in the web browser"));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_help);
    form->addRow(row);
    connect(m_help, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QStringLiteral("https://ffmpeg.org/ffmpeg-filters.html"))); });
}

// ---- Multi-CPU Force -------------------------------------------------------------------------

QString KREDSPPageMultiCPUForce::dspArgs() const
{
    QKElemValueList list;
    // threads is written only while the limit is on, and the encoder count always is. Both are
    // raised to at least 1: encoders 4 with the limit off gives only marvoni_thread_count 4, and a
    // thread count of 0 with the limit on writes threads 1.
    if (m_limit)
        list.addElemInt(QStringLiteral("threads"), std::max(1, m_threads));
    list.addElemInt(QStringLiteral("marvoni_thread_count"), std::max(1, m_encoders));
    return list.mergeToString_alternate();
}

void KREDSPPageMultiCPUForce::setForce(int encoders, bool limit, int threads)
{
    // Clamped here as well, so neither count is ever below 1.
    m_encoders = std::max(1, encoders);
    m_limit = limit;
    m_threads = std::max(1, threads);
    settingsChanged();
}

void KREDSPPageMultiCPUForce::readArgs(const QString& args)
{
    const QKElemValueList list(args);
    // A missing count reads as 1. The limit follows from threads being present at all, so even
    // threads 0 turns it on, and its value is raised to 1.
    m_encoders = std::max(1, list.findIntValue(QStringLiteral("marvoni_thread_count"), 1));
    m_limit = list.containsElem(QStringLiteral("threads"));
    // With no limit the thread count goes back to 1, so ticking the box later starts from 1.
    m_threads = m_limit ? std::max(1, list.findIntValue(QStringLiteral("threads"), 1)) : 1;
}

void KREDSPPageMultiCPUForce::buildForm(QFormLayout* form)
{
    m_encodersBox = addInt(form, tr("&Simultaneous encoders:"), &m_encoders, 1, 64);
    QCheckBox* limit = addFlag(form, tr("&Limit the threads of each encoder"), &m_limit);
    QSpinBox* threads = addInt(form, tr("&Threads per encoder:"), &m_threads, 1, 64);
    // The refresher sets the spin box's enabled state from m_limit when the page is redrawn; the
    // toggled connection does the same while the box is clicked.
    addRefresher([threads, this] { threads->setEnabled(m_limit); });
    connect(limit, &QCheckBox::toggled, threads, &QSpinBox::setEnabled);
}

// ---- Delete Source File ----------------------------------------------------------------------

KREDSPPageDeleteSourceFile::KREDSPPageDeleteSourceFile(QObject* parent)
    : KRADSPTablePage(
          QStringLiteral("Delete Source File"),
          {.text = QStringLiteral("%1%2"),
           .note = tr("After each successful conversion the source file is deleted. A failed "
                      "conversion or an empty output never deletes it."),
           .settings = {{.read = KRADSPRead::Option,
                         .control = KRADSPControl::Check,
                         .label = tr("&Move to the trash instead of deleting for good"),
                         .values = {QKConvertProcessShared::deletePermanentWord(),
                                    QKConvertProcessShared::deleteRecycleWord()}},
                        {.read = KRADSPRead::Option,
                         .control = KRADSPControl::Check,
                         .label = tr("&Remove folders left empty"),
                         .values = {QString(), QLatin1Char(' ') + QKConvertProcessShared::deleteRemoveEmptyWord()}}}},
          parent)
{
}

// ---- Preserve Source Attributes --------------------------------------------------------------

KREDSPPagePreserveAttribs::KREDSPPagePreserveAttribs(QObject* parent)
    : KREDSPPageFixed(QStringLiteral("Preserve Source Attributes"), QString(),
                      tr("Gives each output file the modification and access times of its source."), parent)
{
}

// ---- Play Sound After Conversion -------------------------------------------------------------

QString KREDSPPagePlaySound::dspArgs() const
{
    QKElemValueList list;
    // An empty path writes no element. readArgs gives an empty path for a missing element, so
    // silence reads back as silence.
    if (!m_success.isEmpty())
        list.addElem(QKConvertProcessShared::successSoundName(), m_success);
    if (!m_failure.isEmpty())
        list.addElem(QKConvertProcessShared::failureSoundName(), m_failure);
    return list.mergeToString_alternate();
}

void KREDSPPagePlaySound::setSounds(const QString& success, const QString& failure)
{
    m_success = success;
    m_failure = failure;
    settingsChanged();
}

void KREDSPPagePlaySound::readArgs(const QString& args)
{
    const QKElemValueList list(args);
    m_success = list.findValue(QKConvertProcessShared::successSoundName(), QString());
    m_failure = list.findValue(QKConvertProcessShared::failureSoundName(), QString());
}

QWidget* KREDSPPagePlaySound::chooseSound(int slot)
{
    // Slot 0 is the success sound, and any other slot the failure sound.
    QString* path = slot == 0 ? &m_success : &m_failure;
    auto* dialog =
        new QFileDialog(sheetParent(), slot == 0 ? tr("Sound after a conversion") : tr("Sound after a failure"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setMimeTypeFilters({QStringLiteral("audio/*")});
    // Opens beside the current sound when one is set.
    if (!path->isEmpty())
        dialog->setDirectory(QFileInfo(*path).absolutePath());
    // The callback can run after the page is gone. path points into the page, so it is written
    // only after self is checked.
    const QPointer<KREDSPPagePlaySound> self(this);
    SheetFallback::beginFileSheet(dialog, sheetParent(), [self, path](const QString& chosen) {
        if (!self)
            return;
        *path = chosen;
        self->settingsChanged();
    });
    // Returned without waiting: the choice arrives later, in the callback.
    return dialog;
}

void KREDSPPagePlaySound::buildForm(QFormLayout* form)
{
    auto* note = new QLabel(tr("Plays a sound after each file: one when it converted, another when it failed. "
                               "Leave a field empty for silence."));
    note->setWordWrap(true);
    form->addRow(note);
    const QString labels[2] = {tr("&Success:"), tr("&Failure:")};
    QString* paths[2] = {&m_success, &m_failure};
    for (int slot = 0; slot < 2; ++slot) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* field = new QLineEdit;
        field->setMinimumWidth(260);
        field->setPlaceholderText(tr("No sound"));
        auto* choose = new QPushButton(tr("Choose…"));
        auto* clear = new QPushButton(tr("Clear"));
        layout->addWidget(field, 1);
        layout->addWidget(choose);
        layout->addWidget(clear);
        auto* label = new QLabel(labels[slot]);
        label->setBuddy(field);
        form->addRow(label, row);
        QString* path = paths[slot];
        // setText runs only when the field differs from the path, so a refresh while typing leaves
        // the field as it is.
        addRefresher([field, path] {
            if (field->text() != *path)
                field->setText(*path);
        });
        // textEdited fires only for the user's edits, not for the refresher's setText, so the two
        // cannot feed each other; typing emits changed directly.
        connect(field, &QLineEdit::textEdited, this, [this, path](const QString& text) {
            *path = text;
            emit changed();
        });
        connect(choose, &QPushButton::clicked, this, [this, slot] { chooseSound(slot); });
        // Clearing goes through settingsChanged like the setters, unlike typing.
        connect(clear, &QPushButton::clicked, this, [this, path] {
            path->clear();
            settingsChanged();
        });
    }
}
