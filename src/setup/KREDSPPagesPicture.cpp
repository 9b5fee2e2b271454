/*
 * Builds the setting pages for the picture effects: scaling, crop, canvas, flip and rotate, aspect
 * ratio, frame rate, pixel format, deinterlacing, watermark, denoisers, sharpen/blur,
 * brightness/contrast, hue/saturation and percentage scaling. Each hand-written page keeps its own
 * fields, turns them into an ffmpeg argument text in dspArgs and recovers them from such a text in
 * readArgs. buildForm binds its controls to those same fields. The table pages give only a text
 * pattern and a list of settings to KRADSPTablePage, which does the writing, reading and form
 * building for them. The two scale pages share the "Scale Data" choices, and dspScaleSize parses
 * them; the canvas and watermark pages share the position table from dspPositions.
 */
#include "setup/KREDSPPagesPicture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

#include "job/QKElemValueList.h"
#include "kit/KitChooserFolder.h"
#include "kit/SheetFallback.h"
#include "kit/StringScan.h"

namespace {

// Two spin boxes in one row for a size.
void AddSizeRow(QFormLayout* form, const QString& label, QSpinBox* width, QSpinBox* height)
{
    // The row gets no margins, so the two boxes line up with the other rows of the form, and a "×"
    // label stands between them. The trailing stretch keeps both boxes at their own width.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(width);
    layout->addWidget(new QLabel(QStringLiteral("\u00d7")));
    layout->addWidget(height);
    layout->addStretch(1);
    auto* text = new QLabel(label);
    // The label's buddy is the width box, so the label's mnemonic moves the focus to the width,
    // the first of the pair.
    text->setBuddy(width);
    form->addRow(text, row);
}

} // namespace

// Splits the text that scanStringAfter gives after "scale=" at its colons and needs exactly two
// parts. A text ending "scale=1280:720" yields (1280, 720). A text without the marker, or with one
// or three parts, yields nothing. A part that is not a number becomes 0 through toInt.
std::optional<std::pair<int, int>> dspScaleSize(const QString& text)
{
    const std::optional<QString> rest = scanStringAfter(text, QStringLiteral("scale="));
    if (!rest)
        return std::nullopt;
    const QStringList parts = rest->split(QLatin1Char(':'));
    if (parts.size() != 2)
        return std::nullopt;
    return std::make_pair(parts[0].trimmed().toInt(), parts[1].trimmed().toInt());
}

// ---- Scale Absolute --------------------------------------------------------------------------

KREDSPPageScale::KREDSPPageScale(QObject* parent)
    : KRADSPPage(QStringLiteral("Scale Absolute"), parent), m_choices(loadDSPChoices(QStringLiteral("Scale Data")))
{
    // Reading the empty text loads the 1920:1080 default. It also looks that default up among the
    // choices, so the page starts on that entry when the list holds the exact text, and on a
    // custom size otherwise.
    readArgs(QString());
}

QString KREDSPPageScale::dspArgs() const
{
    // A custom size, or an index outside the choices, is written from the two numbers. Otherwise
    // the chosen entry's own text is returned word for word, so any options it carries beyond the
    // size are kept.
    if (m_custom || m_index < 0 || m_index >= m_choices.values.size())
        return QStringLiteral("-vf scale=%1:%2").arg(m_width).arg(m_height);
    return m_choices.values[m_index];
}

void KREDSPPageScale::selectIndex(int index)
{
    m_index = index;
    m_custom = false;
    // The size is copied from the chosen entry, so ticking "Custom size" afterwards starts from
    // that size. An entry whose text holds no parsable scale leaves the previous width and height
    // as they were.
    if (index >= 0 && index < m_choices.values.size()) {
        if (const auto size = dspScaleSize(m_choices.values[index])) {
            m_width = size->first;
            m_height = size->second;
        }
    }
    settingsChanged();
}

void KREDSPPageScale::setCustomSize(int width, int height)
{
    m_custom = true;
    m_width = width;
    m_height = height;
    settingsChanged();
}

void KREDSPPageScale::readArgs(const QString& args)
{
    // The size is taken from any text that holds "scale=W:H", even one that matches no choice. The
    // index, however, only changes on an exact match of the whole text. For an unmatched text
    // m_index keeps its old value while m_custom is set.
    const QString text = args.isEmpty() ? QStringLiteral("-vf scale=1920:1080") : args;
    if (const auto size = dspScaleSize(text)) {
        m_width = size->first;
        m_height = size->second;
    }
    const qsizetype match = m_choices.values.indexOf(text);
    m_custom = match < 0;
    if (match >= 0)
        m_index = static_cast<int>(match);
}

void KREDSPPageScale::buildForm(QFormLayout* form)
{
    QComboBox* choice = addChoice(form, tr("&Size:"), &m_index, m_choices.labels);
    QCheckBox* custom = addFlag(form, tr("&Custom size"), &m_custom);
    // These spin boxes get no form and no label of their own; AddSizeRow puts them side by side.
    // Both allow sizes from 2 to 16384.
    QSpinBox* width = addInt(nullptr, QString(), &m_width, 2, 16384);
    QSpinBox* height = addInt(nullptr, QString(), &m_height, 2, 16384);
    AddSizeRow(form, tr("&Width × height:"), width, height);
    // The list and the size boxes are never enabled together. The same lambda runs on every
    // refresh and whenever the custom box is toggled, so the form follows m_custom from either
    // side.
    auto enable = [this, choice, width, height] {
        choice->setEnabled(!m_custom);
        width->setEnabled(m_custom);
        height->setEnabled(m_custom);
    };
    addRefresher(enable);
    connect(custom, &QCheckBox::toggled, this, enable);
    // activated fires only on a choice made by the user. Routing it through selectIndex clears the
    // custom flag and copies the entry's size in the same step.
    connect(choice, &QComboBox::activated, this, [this](int index) { selectIndex(index); });
}

// ---- Scale Maximum ---------------------------------------------------------------------------

KREDSPPageScaleMax::KREDSPPageScaleMax(QObject* parent) : KRADSPPage(QStringLiteral("Scale Maximum"), parent)
{
    const KRADSPChoices choices = loadDSPChoices(QStringLiteral("Scale Data"));
    // Only the entries that parse as "scale=W:H" are kept. Their labels and sizes are appended
    // together, so m_labels[i] and m_sizes[i] always describe the same entry.
    for (qsizetype i = 0; i < choices.values.size(); ++i) {
        if (const auto size = dspScaleSize(choices.values[i])) {
            m_labels.append(choices.labels[i]);
            m_sizes.push_back(*size);
        }
    }
    readArgs(QString());
}

QString KREDSPPageScaleMax::dspArgs() const
{
    // With width 1920, height 1080 and the aspect kept, this writes -vf
    // "scale='min(1920,iw):min(1080,ih)':force_original_aspect_ratio=decrease". Each min leaves a
    // smaller input side unchanged.
    const QString aspect = m_preserve ? QStringLiteral(":force_original_aspect_ratio=decrease") : QString();
    return QStringLiteral("-vf \"scale='min(%1,iw):min(%2,ih)'%3\"").arg(m_width).arg(m_height).arg(aspect);
}

void KREDSPPageScaleMax::selectIndex(int index)
{
    m_index = index;
    m_custom = false;
    if (index >= 0 && index < static_cast<int>(m_sizes.size())) {
        m_width = m_sizes[index].first;
        m_height = m_sizes[index].second;
    }
    settingsChanged();
}

void KREDSPPageScaleMax::setCustomSize(int width, int height)
{
    m_custom = true;
    m_width = width;
    m_height = height;
    settingsChanged();
}

void KREDSPPageScaleMax::setPreserveAspect(bool preserve)
{
    m_preserve = preserve;
    settingsChanged();
}

void KREDSPPageScaleMax::readArgs(const QString& args)
{
    if (args.isEmpty()) {
        m_preserve = false;
        m_width = 1920;
        m_height = 1080;
    } else {
        // Given the text written by dspArgs, "min(" first meets the width term and ":min(" the
        // height term, so the example above reads back 1920 and 1080. A missing marker gives an
        // empty string and so a size of 0.
        m_preserve = args.contains(QStringLiteral("force_original_aspect_ratio"));
        m_width = scanStringAfter(args, QStringLiteral("min("), QStringLiteral(",iw")).value_or(QString()).toInt();
        m_height = scanStringAfter(args, QStringLiteral(":min("), QStringLiteral(",ih")).value_or(QString()).toInt();
    }
    // The size read back is looked up as an exact pair among the parsed entries. No match makes
    // the page custom and leaves m_index as it was.
    const auto match = std::find(m_sizes.begin(), m_sizes.end(), std::make_pair(m_width, m_height));
    m_custom = match == m_sizes.end();
    if (!m_custom)
        m_index = static_cast<int>(match - m_sizes.begin());
}

void KREDSPPageScaleMax::buildForm(QFormLayout* form)
{
    // The same layout as the absolute scale page, plus the aspect flag. That flag is written into
    // the text but has no effect on which entry is matched.
    auto* note = new QLabel(tr("Makes larger pictures smaller; smaller ones keep their size."));
    note->setWordWrap(true);
    form->addRow(note);
    QComboBox* choice = addChoice(form, tr("&Largest size:"), &m_index, m_labels);
    QCheckBox* custom = addFlag(form, tr("&Custom size"), &m_custom);
    QSpinBox* width = addInt(nullptr, QString(), &m_width, 2, 16384);
    QSpinBox* height = addInt(nullptr, QString(), &m_height, 2, 16384);
    AddSizeRow(form, tr("&Width × height:"), width, height);
    addFlag(form, tr("&Preserve the aspect ratio"), &m_preserve);
    auto enable = [this, choice, width, height] {
        choice->setEnabled(!m_custom);
        width->setEnabled(m_custom);
        height->setEnabled(m_custom);
    };
    addRefresher(enable);
    connect(custom, &QCheckBox::toggled, this, enable);
    connect(choice, &QComboBox::activated, this, [this](int index) { selectIndex(index); });
}

// ---- Crop ------------------------------------------------------------------------------------

namespace {

KRADSPSetting CropSetting(const QString& label, int initial, int minimum)
{
    // The four crop fields share an upper bound of 16384 and the " px" suffix. Only the minimum
    // differs: 2 for the sizes, 0 for the offsets.
    return {.label = label,
            .initial = static_cast<double>(initial),
            .minimum = static_cast<double>(minimum),
            .maximum = 16384,
            .suffix = KREDSPPageCrop::tr(" px")};
}

} // namespace

// The four %N fields follow the order of the settings: width, height, left and top. The defaults
// therefore write "-vf crop=1024:768:0:0".
KREDSPPageCrop::KREDSPPageCrop(QObject* parent)
    : KRADSPTablePage(QStringLiteral("Crop"),
                      {.text = QStringLiteral("-vf crop=%1:%2:%3:%4"),
                       .fieldsAfter = QStringLiteral("="),
                       .settings = {CropSetting(tr("&Width:"), 1024, 2), CropSetting(tr("&Height:"), 768, 2),
                                    CropSetting(tr("&Left:"), 0, 0), CropSetting(tr("&Top:"), 0, 0)}},
                      parent)
{
}

// ---- Canvas Size -----------------------------------------------------------------------------

KREDSPPageCanvasSize::KREDSPPageCanvasSize(QObject* parent)
    : KRADSPPage(QStringLiteral("Canvas Size"), parent), m_position(dspCenteredPosition())
{
}

QString KREDSPPageCanvasSize::dspArgs() const
{
    const std::vector<KRADSPPosition>& positions = dspPositions();
    // An index outside the position table adds nothing, which leaves a plain "pad=W:H". A
    // position's canvasValue is appended right after the height, with no separator of its own.
    const QString position = m_position >= 0 && m_position < static_cast<int>(positions.size())
                                 ? positions[m_position].canvasValue
                                 : QString();
    return QStringLiteral("-vf \"scale=iw:ih,pad=%1:%2%3\"").arg(m_width).arg(m_height).arg(position);
}

void KREDSPPageCanvasSize::setCanvas(int width, int height, int position)
{
    m_width = width;
    m_height = height;
    m_position = position;
    settingsChanged();
}

void KREDSPPageCanvasSize::readArgs(const QString& args)
{
    // Parses the text between "pad=" and the closing quote. When fewer than two parts are found,
    // for example because the text has no pad, the width, height and position all stay as they
    // were.
    const QStringList parts =
        scanStringAfter(args, QStringLiteral("pad="), QStringLiteral("\"")).value_or(QString()).split(QLatin1Char(':'));
    if (parts.size() < 2)
        return;
    m_width = parts[0].toInt();
    m_height = parts[1].toInt();
    // The parts after the height are joined again with a leading colon, so they compare equal to
    // the canvasValue that dspArgs appended. The loop does not break, so when entries repeat, the
    // last matching one wins; with no match, the position is left unchanged.
    const QString rest = QLatin1Char(':') + parts.mid(2).join(QLatin1Char(':'));
    const std::vector<KRADSPPosition>& positions = dspPositions();
    for (size_t i = 0; i < positions.size(); ++i) {
        if (positions[i].canvasValue == rest)
            m_position = static_cast<int>(i);
    }
}

void KREDSPPageCanvasSize::buildForm(QFormLayout* form)
{
    auto* note = new QLabel(tr("Extends canvas size (no %1 resizing).").arg(QStringLiteral("video")));
    note->setWordWrap(true);
    form->addRow(note);
    // Both canvas sizes are limited to 2..16384, like the scale pages. The position list shares
    // its labels with the watermark page.
    QSpinBox* width = addInt(nullptr, QString(), &m_width, 2, 16384);
    QSpinBox* height = addInt(nullptr, QString(), &m_height, 2, 16384);
    AddSizeRow(form, tr("&Canvas size:"), width, height);
    addChoice(form, tr("%1 &position:").arg(QStringLiteral("Video")), &m_position, dspPositionLabels());
}

// ---- Flip, Rotate ----------------------------------------------------------------------------

KREDSPPageFlip::KREDSPPageFlip(QObject* parent)
    : KRADSPTablePage(QStringLiteral("Flip"),
                      {.text = QStringLiteral("%1"),
                       .settings = {{.read = KRADSPRead::Whole,
                                     .control = KRADSPControl::Choice,
                                     .label = tr("&Flip:"),
                                     .items = {tr("Upside down (vertical)"), tr("Mirror (horizontal)")},
                                     .values = {QStringLiteral("-vf vflip"), QStringLiteral("-vf hflip")}}}},
                      parent)
{
}

// The angle is written in degrees into an expression that ffmpeg evaluates in radians. An angle of
// 90 thus becomes rotate='90*PI/180', a quarter turn. The range allows one full turn either way.
KREDSPPageRotate::KREDSPPageRotate(QObject* parent)
    : KRADSPTablePage(QStringLiteral("Rotate"),
                      {.text = QStringLiteral("-vf rotate='%1*PI/180'"),
                       .note = tr("Turns the picture clockwise within its frame; corners that leave the frame "
                                  "are cut off."),
                       .settings = {{.marker = QStringLiteral("rotate='"),
                                     .label = tr("&Angle:"),
                                     .minimum = -360,
                                     .maximum = 360,
                                     .suffix = QStringLiteral("\u00b0")}}},
                      parent)
{
}

// ---- Aspect ratio, frame rate, pixel format --------------------------------------------------

KREDSPPageAR::KREDSPPageAR(QObject* parent)
    : KREDSPPageDataChoice(QStringLiteral("Aspect Ratio"), QStringLiteral("Aspect Ratio Data"), tr("&Aspect ratio:"),
                           QString(), parent)
{
}

KREDSPPageFrameRate::KREDSPPageFrameRate(QObject* parent)
    : KREDSPPageDataChoice(QStringLiteral("Frame Rate"), QStringLiteral("Frame Rate Data"), tr("&Frame rate:"),
                           QStringLiteral("25 (PAL)"), parent)
{
    // Reads the empty text right after construction, as the scale pages do, so the page starts
    // from its default and not from fields that have never been set.
    readArgs(QString());
}

// m_formats only fills the list of suggestions; m_format holds whatever text was chosen or typed.
KREDSPPagePixelFormat::KREDSPPagePixelFormat(QObject* parent)
    : KRADSPPage(QStringLiteral("Pixel Format"), parent), m_formats(loadDSPLines(QStringLiteral("Pixel Formats")))
{
}

QString KREDSPPagePixelFormat::dspArgs() const
{
    // Through the list, so that a typed name with a blank stays one value.
    QKElemValueList list;
    list.addElem(QStringLiteral("pix_fmt"), m_format);
    return list.mergeToString_alternate();
}

void KREDSPPagePixelFormat::setPixelFormat(const QString& format)
{
    m_format = format;
    settingsChanged();
}

void KREDSPPagePixelFormat::readArgs(const QString& args)
{
    // The pix_fmt value is read from the parsed list, with yuv420p passed in for a text that lacks
    // the key.
    m_format = QKElemValueList(args).findValue(QStringLiteral("pix_fmt"), QStringLiteral("yuv420p"));
}

void KREDSPPagePixelFormat::buildForm(QFormLayout* form)
{
    // The tooltip points to ffmpeg's own list, since m_formats need not hold every format the
    // encoder accepts.
    QComboBox* box = addTextChoice(form, tr("&Pixel format:"), &m_format, m_formats);
    box->setToolTip(tr("Any pixel format the encoder accepts; \u201cffmpeg -pix_fmts\u201d lists them"));
}

// ---- Deinterlace -----------------------------------------------------------------------------

KREDSPPageDeinterlace::KREDSPPageDeinterlace(QObject* parent)
    : KRADSPTablePage(QStringLiteral("Deinterlace (yadif)"),
                      {.text = QStringLiteral("-vf yadif='mode=%1:parity=%2:deint=%3'"),
                       .settings = {{.marker = QStringLiteral("mode="),
                                     .read = KRADSPRead::Clamped,
                                     .high = 3,
                                     .control = KRADSPControl::Choice,
                                     .label = tr("&Mode:"),
                                     .items = {tr("One frame per frame"), tr("One frame per field (double rate)"),
                                               tr("One frame per frame, no spatial check"),
                                               tr("One frame per field, no spatial check")},
                                     .values = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                                QStringLiteral("3")}},
                                    {.marker = QStringLiteral("parity="),
                                     .control = KRADSPControl::Choice,
                                     .label = tr("&Field order:"),
                                     .initial = 2,
                                     .items = {tr("Top field first"), tr("Bottom field first"), tr("Automatic")},
                                     .values = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("-1")}},
                                    {.marker = QStringLiteral("deint="),
                                     .read = KRADSPRead::Clamped,
                                     .high = 1,
                                     .control = KRADSPControl::Choice,
                                     .label = tr("&Deinterlace:"),
                                     .items = {tr("All frames"), tr("Frames marked as interlaced")},
                                     .values = {QStringLiteral("0"), QStringLiteral("1")}}}},
                      parent)
{
}

// ---- Watermark -------------------------------------------------------------------------------

KREDSPPageWatermark::KREDSPPageWatermark(QObject* parent)
    : KRADSPPage(QStringLiteral("Watermark"), parent), m_position(dspRightBottomPosition())
{
}

QString KREDSPPageWatermark::dspArgs() const
{
    QKElemValueList list;
    // The input option is written only when a path is set, while the overlay is always written.
    // dspProblem reports an empty path before this text is used.
    if (!m_path.isEmpty())
        list.addElem(QStringLiteral("i"), m_path);
    const std::vector<KRADSPPosition>& positions = dspPositions();
    // Clamping keeps a stale or out-of-range index inside the table. For example, -1 becomes the
    // first position and a too-large index the last.
    const int position = std::clamp(m_position, 0, static_cast<int>(positions.size()) - 1);
    list.addElem(QStringLiteral("filter_complex"), QStringLiteral("overlay=") + positions[position].watermarkValue);
    return list.mergeToString_alternate();
}

QString KREDSPPageWatermark::dspProblem() const
{
    // The checks run in order and the first one that fails gives the message; an empty result
    // means the picture passed all of them. Blanks alone count as no path.
    if (m_path.trimmed().isEmpty())
        return tr("Choose the picture to put on the video.");
    // ffmpeg would look for a name without its folder wherever the program was started.
    const QFileInfo picture(m_path);
    if (picture.isRelative())
        return tr("The picture \u201c%1\u201d is no whole path: choose it with Browse.").arg(m_path);
    if (!picture.exists())
        return tr("The picture \u201c%1\u201d does not exist.").arg(m_path);
    if (!picture.isFile())
        return tr("The picture \u201c%1\u201d is not a file.").arg(m_path);
    if (!picture.isReadable())
        return tr("The picture \u201c%1\u201d cannot be read.").arg(m_path);
    return QString();
}

bool KREDSPPageWatermark::dspValidate()
{
    // Returns false whenever dspProblem reports anything. The alert is shown only when the page's
    // view exists; otherwise the failure is silent.
    const QString problem = dspProblem();
    if (problem.isEmpty())
        return true;
    if (isViewLoaded()) {
        // The alert is opened window-modal and without blocking, and it deletes itself when
        // closed. Meanwhile the focus goes to the path field so that the user can correct it.
        auto* alert = new QMessageBox(QMessageBox::Warning, tr("Watermark"), problem, QMessageBox::Ok, sheetParent());
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
        if (m_pathField)
            m_pathField->setFocus();
    }
    return false;
}

void KREDSPPageWatermark::setWatermark(const QString& path, int position)
{
    // No checks here: a bad path is caught by dspProblem and a bad position is clamped by dspArgs.
    m_path = path;
    m_position = position;
    settingsChanged();
}

void KREDSPPageWatermark::readArgs(const QString& args)
{
    // The position is reset before anything is read, so a text without a known overlay ends up at
    // the right-bottom default. An empty text returns at once and leaves m_path as it was.
    m_position = dspRightBottomPosition();
    if (args.isEmpty())
        return;
    const QKElemValueList list(args);
    m_path = list.findValue(QStringLiteral("i"), QString());
    const QString overlay = list.findValue(QStringLiteral("filter_complex"), QString());
    if (!overlay.startsWith(QLatin1String("overlay=")))
        return;
    // mid(8) skips the eight characters of "overlay=". What follows must equal a watermarkValue
    // exactly; when entries repeat, the last one matching wins.
    const QString value = overlay.mid(8);
    const std::vector<KRADSPPosition>& positions = dspPositions();
    for (size_t i = 0; i < positions.size(); ++i) {
        if (positions[i].watermarkValue == value)
            m_position = static_cast<int>(i);
    }
}

QWidget* KREDSPPageWatermark::browse()
{
    // Only an existing PNG file can be chosen. The dialog starts in the current picture's folder
    // when that path is absolute and the folder exists.
    auto* dialog = new QFileDialog(sheetParent(), tr("Watermark Picture"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(tr("PNG pictures (*.png)"));
    KitStartChooser(dialog, QStringLiteral("Watermark picture"));
    if (QFileInfo(m_path).isAbsolute() && QFileInfo(m_path).dir().exists())
        dialog->setDirectory(QFileInfo(m_path).absolutePath());
    // The page may be deleted while the sheet is still open. The callback therefore checks the
    // QPointer before it touches any field.
    const QPointer<KREDSPPageWatermark> self(this);
    SheetFallback::beginFileSheet(dialog, sheetParent(), [self](const QString& path) {
        if (!self)
            return;
        self->m_path = path;
        self->settingsChanged();
        // The keyboard goes to the picture chosen, not back to Browse…: Return then takes it
        // (OK) rather than open the chooser again.
        if (self->m_pathField)
            self->m_pathField->setFocus(Qt::OtherFocusReason);
    });
    // Returns the dialog without waiting for the choice; the chosen path arrives later through the
    // callback.
    return dialog;
}

void KREDSPPageWatermark::buildForm(QFormLayout* form)
{
    m_pathField = new QLineEdit;
    m_pathField->setMinimumWidth(260);
    m_pathField->setPlaceholderText(tr("A PNG picture"));
    auto* browseButton = new QPushButton(tr("&Browse…"));
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pathField, 1);
    layout->addWidget(browseButton);
    auto* label = new QLabel(tr("&Picture:"));
    label->setBuddy(m_pathField);
    form->addRow(label, row);
    // The field is rewritten only when it differs from m_path, so a refresh made while the user
    // types does not replace the same text.
    addRefresher([this] {
        if (m_pathField->text() != m_path)
            m_pathField->setText(m_path);
    });
    // textEdited fires only on edits made by the user, so the refresher's setText does not come
    // back here.
    connect(m_pathField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_path = text;
        emit changed();
    });
    connect(browseButton, &QPushButton::clicked, this, [this] { browse(); });
    addChoice(form, tr("P&osition:"), &m_position, dspPositionLabels());
}

// ---- Denoisers -------------------------------------------------------------------------------

const QStringList& KREDSPPageDenoiserSpatial::presets()
{
    // The three texts are taken as they stand; their order matches the Light, Medium and Strong
    // items of the page.
    static const QStringList values = {QStringLiteral("m0=2:m1=1:m2=2:m3=3"), QStringLiteral("m0=3:m1=2:m2=2:m3=3"),
                                       QStringLiteral("m0=7:m1=7:m2=5:m3=5")};
    return values;
}

// With an initial index of 1, the page starts on Medium.
KREDSPPageDenoiserSpatial::KREDSPPageDenoiserSpatial(QObject* parent)
    : KRADSPTablePage(QStringLiteral("Denoiser (Spatial Denoiser)"),
                      {.text = QStringLiteral("-vf removegrain='%1'"),
                       .settings = {{.read = KRADSPRead::Contained,
                                     .control = KRADSPControl::Choice,
                                     .label = tr("&Strength:"),
                                     .initial = 1,
                                     .items = {tr("Light"), tr("Medium"), tr("Strong")},
                                     .values = presets()}}},
                      parent)
{
}

const std::vector<double>& KREDSPPageHQDN3D::strengths()
{
    // The index into this table is the slider position, from 0 to 28; each strength is looked up
    // by that index.
    static const std::vector<double> table = {0.2, 0.4, 0.4, 0.8, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 12,
                                              14,  16,  18,  20,  25, 30, 35, 40, 50, 60, 70, 80, 90, 100};
    return table;
}

int KREDSPPageHQDN3D::indexOfStrength(double value)
{
    const std::vector<double>& table = strengths();
    for (size_t i = 0; i < table.size(); ++i) {
        // The first entry within 0.1 of the value wins. For example, 0.3 matches 0.2 at index 0.
        if (std::fabs(table[i] - value) <= 0.1 + 1e-9)
            return static_cast<int>(i);
    }
    // Without a near match, the first stronger entry is taken. For example, 11 lies between 10 and
    // 12 and gets index 14, the 12.
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] >= value)
            return static_cast<int>(i);
    }
    // Stronger than the table goes: its strongest, not its weakest.
    return value > table.back() ? static_cast<int>(table.size()) - 1 : 0;
}

// The index is clamped into the table first. Whole strengths are shown without decimals, others
// with one: index 13 gives "10" and index 1 gives "0.4".
QString KREDSPPageHQDN3D::strengthText(int index)
{
    const double value = strengths()[std::clamp(index, 0, static_cast<int>(strengths().size()) - 1)];
    if (value == std::floor(value))
        return QString::number(static_cast<int>(value));
    return QString::asprintf("%.1f", value);
}

namespace {

// A strength is stored as its value and kept as its index in the table.
const KRADSPNumberForm kStrength{[](double index) { return KREDSPPageHQDN3D::strengthText(static_cast<int>(index)); },
                                 [](const QString& text, const QString& marker) {
                                     // The number after the marker is mapped to its table index.
                                     // For example, "luma_spatial=4" is kept as index 7.
                                     return static_cast<double>(
                                         KREDSPPageHQDN3D::indexOfStrength(scanFloatAfter(text, marker)));
                                 }};

KRADSPSetting StrengthSetting(const QString& marker, const QString& label, int initial, const QString& valueLabel)
{
    // The slider runs over the table's indices, from 0 to its last index. The initial value is an
    // index, not a strength.
    return {.marker = marker,
            .form = kStrength,
            .control = KRADSPControl::Slider,
            .label = label,
            .initial = static_cast<double>(initial),
            .maximum = static_cast<double>(KREDSPPageHQDN3D::strengths().size() - 1),
            .valueLabel = valueLabel};
}

} // namespace

// The initial indices 7, 6 and 9 stand for the strengths 4, 3 and 6. The defaults therefore write
// "luma_spatial=4:chroma_spatial=3:luma_tmp=6".
KREDSPPageHQDN3D::KREDSPPageHQDN3D(QObject* parent)
    : KRADSPTablePage(QStringLiteral("Denoiser (High Precision 3D)"),
                      {.text = QStringLiteral("-vf hqdn3d='luma_spatial=%1:chroma_spatial=%2:luma_tmp=%3'"),
                       .settings = {StrengthSetting(QStringLiteral("luma_spatial="), tr("&Luma spatial:"), 7,
                                                    QStringLiteral("Luma Spatial %1")),
                                    StrengthSetting(QStringLiteral("chroma_spatial="), tr("&Chroma spatial:"), 6,
                                                    QStringLiteral("Chroma Spatial %1")),
                                    StrengthSetting(QStringLiteral("luma_tmp="), tr("Luma &temporal:"), 9,
                                                    QStringLiteral("Luma Temporal %1"))}},
                      parent)
{
}

// These are the labels shown in the list; the page writes the lower-case values given beside them.
const QStringList& KREDSPPageDenoiserWavelet::methods()
{
    static const QStringList names = {QStringLiteral("Hard"), QStringLiteral("Soft"), QStringLiteral("Garrote")};
    return names;
}

// The threshold slider moves in tenths from 0 to 20 and starts at 1.8. The method starts on the
// third entry, garrote. The steps stay within 1..32, and the planes start at 15, the top of their
// range.
KREDSPPageDenoiserWavelet::KREDSPPageDenoiserWavelet(QObject* parent)
    : KRADSPTablePage(
          QStringLiteral("Denoiser (Wavelet)"),
          {.text = QStringLiteral("-vf vaguedenoiser='threshold=%1:method=%2:nsteps=%3:planes=%4:percent=%5'"),
           .settings = {{.marker = QStringLiteral("threshold="),
                         .form = kDSPTenths,
                         .read = KRADSPRead::Clamped,
                         .high = 1000,
                         .control = KRADSPControl::RealSlider,
                         .label = tr("&Threshold:"),
                         .initial = 1.8,
                         .maximum = 20,
                         .scale = 10,
                         .valueLabel = QStringLiteral("Threshold %1")},
                        {.marker = QStringLiteral("method="),
                         .read = KRADSPRead::Word,
                         .control = KRADSPControl::Choice,
                         .label = tr("&Method:"),
                         .initial = 2,
                         .items = methods(),
                         .values = {QStringLiteral("hard"), QStringLiteral("soft"), QStringLiteral("garrote")}},
                        {.marker = QStringLiteral("nsteps="),
                         .read = KRADSPRead::Clamped,
                         .low = 1,
                         .high = 32,
                         .label = tr("&Steps:"),
                         .initial = 6,
                         .minimum = 1,
                         .maximum = 32},
                        {.marker = QStringLiteral("planes="),
                         .read = KRADSPRead::Clamped,
                         .high = 15,
                         .label = tr("&Planes:"),
                         .initial = 15,
                         .maximum = 15},
                        {.marker = QStringLiteral("percent="),
                         .read = KRADSPRead::Clamped,
                         .high = 100,
                         .control = KRADSPControl::Slider,
                         .label = tr("St&rength:"),
                         .initial = 85,
                         .maximum = 100,
                         .valueLabel = QStringLiteral("Strength %1%")}}},
          parent)
{
}

// ---- Sharpen & Blur, Brightness & Contrast, Hue & Saturation ---------------------------------

namespace {

// The amount as the page shows it: to the hundredth, the slider's steps being twentieths.
// Without the rounding a twentieth such as 0.15 (0.1499... in binary) is shown as 0.15 and
// written as 0.1.
double ShownAmount(double amount)
{
    // For example, 0.15 gives 15 hundredths and so 0.15. An amount of -0.004 rounds to -0
    // hundredths; that compares equal to 0.0 and is returned as a plain 0.
    const double hundredths = std::round(amount * 100.0);
    return hundredths == 0.0 ? 0.0 : hundredths / 100.0; // no "-0.00"
}

// One decimal when that is all the amount has, so that texts of whole tenths stay as they
// were always written; two otherwise.
QString AmountText(double amount)
{
    const double shown = ShownAmount(amount);
    // For example, 0.3 gives 30 hundredths, which is a whole number of tenths, so it is written
    // "0.3". 0.15 gives 15, which is not, so it is written "0.15".
    const bool tenths = std::fmod(std::round(shown * 100.0), 10.0) == 0.0;
    return QString::asprintf(tenths ? "%.1f" : "%.2f", shown);
}

QString AmountLabel(double amount)
{
    const double shown = ShownAmount(amount);
    // The sign chooses the word and the label shows the size. For example, -0.5 reads "Blur 0.50",
    // while 0 counts as "Sharpen 0.00".
    return shown >= 0 ? QString::asprintf("Sharpen %.2f", shown) : QString::asprintf("Blur %.2f", -shown);
}

} // namespace

KREDSPPageSharpenBlur::KREDSPPageSharpenBlur(QObject* parent)
    : KRADSPTablePage(QStringLiteral("Sharpen & Blur"),
                      {.text = QStringLiteral("-vf \"unsharp=luma_amount=%1:chroma_amount=%1\""),
                       .settings = {{.marker = QStringLiteral("luma_amount="),
                                     .form = {&AmountText, &dspRealRead},
                                     .control = KRADSPControl::RealSlider,
                                     .label = tr("&Amount:"),
                                     .initial = 0.15,
                                     .minimum = -2.0,
                                     .maximum = 5.0,
                                     .scale = 20,
                                     .labelOf = &AmountLabel}}},
                      parent)
{
}

QString KREDSPPageSharpenBlur::amountLabel() const
{
    // Gives the same text that the slider's label shows for the current amount.
    return AmountLabel(amount());
}

// The brightness runs from -1 to 1 and the contrast up to 3. Both move in hundredths and both are
// written with two decimals.
KREDSPPageBrightnessContrast::KREDSPPageBrightnessContrast(QObject* parent)
    : KRADSPTablePage(QStringLiteral("Brightness & Contrast"),
                      {.text = QStringLiteral("-vf eq=\"brightness=%1:contrast=%2\""),
                       .settings = {{.marker = QStringLiteral("brightness="),
                                     .form = kDSPHundredths,
                                     .control = KRADSPControl::RealSlider,
                                     .label = tr("&Brightness:"),
                                     .minimum = -1.0,
                                     .maximum = 1.0,
                                     .scale = 100,
                                     .valueLabel = QStringLiteral("Brightness: %1")},
                                    // Without a contrast the picture keeps its own (1), not none (0: grey).
                                    {.marker = QStringLiteral("contrast="),
                                     .form = kDSPHundredths,
                                     .read = KRADSPRead::Present,
                                     .control = KRADSPControl::RealSlider,
                                     .label = tr("&Contrast:"),
                                     .initial = 1.0,
                                     .maximum = 3.0,
                                     .scale = 100,
                                     .valueLabel = QStringLiteral("Contrast: %1")}}},
                      parent)
{
}

// The hue is a whole number of degrees between -180 and 180. The saturation moves in tenths up to
// 10 and starts at 1.0.
KREDSPPageHSB::KREDSPPageHSB(QObject* parent)
    : KRADSPTablePage(QStringLiteral("Hue & Saturation"),
                      {.text = QStringLiteral("-vf hue='h=%1:s=%2'"),
                       .settings = {{.marker = QStringLiteral("h="),
                                     .label = tr("&Hue:"),
                                     .minimum = -180,
                                     .maximum = 180,
                                     .suffix = QStringLiteral("\u00b0")},
                                    {.marker = QStringLiteral("s="),
                                     .form = kDSPTenths,
                                     .read = KRADSPRead::Present,
                                     .control = KRADSPControl::RealSlider,
                                     .label = tr("&Saturation:"),
                                     .initial = 1.0,
                                     .maximum = 10.0,
                                     .scale = 10,
                                     .valueLabel = QStringLiteral("Saturation %1")}}},
                      parent)
{
}

// ---- Scale Percentage ------------------------------------------------------------------------

namespace {

// Shown as the page says, in percent, as the text holds it. 0 % is no size: a text holding it
// keeps the default.
KRADSPSetting PercentSetting(const QString& marker, const QString& label)
{
    // Both sizes run from 1 to 1000 % and start at 50 %, the value a text reading 0 also keeps.
    return {.marker = marker,
            .form = kDSPWhole,
            .read = KRADSPRead::Positive,
            .control = KRADSPControl::Whole,
            .label = label,
            .initial = 50,
            .minimum = 1,
            .maximum = 1000,
            .suffix = QStringLiteral(" %"),
            .toolTip = KREDSPPageScalePercentage::tr("50 % is half the size, 200 % twice the size")};
}

} // namespace

// A width of 50 % and a height of 200 % write -filter:v "scale=iw*(50/100):ih*(200/100)". The
// markers "iw*(" and "ih*(" find the numbers again when the text is read back.
KREDSPPageScalePercentage::KREDSPPageScalePercentage(QObject* parent)
    : KRADSPTablePage(QStringLiteral("Scale Percentage"),
                      {.text = QStringLiteral("-filter:v \"scale=iw*(%1/100):ih*(%2/100)\""),
                       .note = tr("Scales %1, as a percentage of its original size.").arg(QStringLiteral("video")),
                       .settings = {PercentSetting(QStringLiteral("iw*("), tr("&Width:")),
                                    PercentSetting(QStringLiteral("ih*("), tr("&Height:"))}},
                      parent)
{
}
