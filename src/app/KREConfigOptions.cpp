/*
 * A page of options. Three checkboxes write their registry value every time they are toggled. A
 * fourth turns the conversion debug log on or off through setDebugEnv and is not stored. A button
 * opens the settings for file-name characters. viewDidLoad sets each box with its signals blocked,
 * so showing the stored state writes nothing back. Two boxes can be hidden by the suppress hooks.
 */
#include "app/KREConfigOptions.h"

#include "engine/run/QKDebugLog.h"
#include "naming/ui/QKOptionsFileName.h"
#include "xclass/XRegistry.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Each toggle writes 1 or 0 under valueName. The pointer is kept inside the lambda, so it must
// stay valid as long as the box exists; the page passes constants.
QCheckBox* StoredOption(const QString& text, const QString& name, const wchar_t* valueName, QObject* context)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    QObject::connect(box, &QCheckBox::toggled, context,
                     [valueName](bool on) { XRegistry::SetDWORD(on ? 1 : 0, valueName); });
    return box;
}

} // namespace

KREConfigOptions::KREConfigOptions()
{
    setTitle(QStringLiteral("Options"));
}

void KREConfigOptions::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    m_enableProfiles =
        StoredOption(QStringLiteral("Enable user profiles"), QStringLiteral("enableProfiles"), kAllowProfiles, this);
    m_showAudioOnly = StoredOption(QStringLiteral("Show audio-only formats in the batch converter's filter"),
                                   QStringLiteral("showAudioOnly"), kShowAudioOnly, this);
    m_checkForBetaUpdates = StoredOption(QStringLiteral("Check for beta versions too"),
                                         QStringLiteral("checkForBetaUpdates"), kCheckBetaUpdates, this);
    // Not stored in the registry; its state comes from isDebugEnv.
    m_converterDebug = new QCheckBox(QStringLiteral("Keep a debug log of every conversion (until the program quits)"));
    m_converterDebug->setObjectName(QStringLiteral("converterDebug"));
    connect(m_converterDebug, &QCheckBox::toggled, this, [](bool on) { setDebugEnv(on); });
    layout->addWidget(m_enableProfiles);
    layout->addWidget(m_showAudioOnly);
    // A hidden box is still created and loaded, only not shown.
    m_showAudioOnly->setVisible(!suppressShowAudioOnly());
    layout->addWidget(m_checkForBetaUpdates);
    m_checkForBetaUpdates->setVisible(!suppressCheckForBetaUpdates());
    layout->addWidget(m_converterDebug);

    auto* row = new QHBoxLayout;
    m_restricted = new QPushButton(QStringLiteral("Characters in File Names\u2026"));
    m_restricted->setObjectName(QStringLiteral("restrictedCharacters"));
    m_restricted->setToolTip(QStringLiteral("Which characters of output file names are replaced, and by what"));
    connect(m_restricted, &QPushButton::clicked, this, &KREConfigOptions::onSetRestrictedCharacters);
    row->addWidget(m_restricted);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    setView(view);
}

void KREConfigOptions::viewDidLoad()
{
    // Shown as stored (missing: off), without writing them back.
    const struct {
        QCheckBox* box;
        bool on;
    } states[] = {
        {m_enableProfiles, XRegistry::GetDWORD(kAllowProfiles) != 0},
        {m_showAudioOnly, XRegistry::GetDWORD(kShowAudioOnly) != 0},
        {m_checkForBetaUpdates, XRegistry::GetDWORD(kCheckBetaUpdates) != 0},
        {m_converterDebug, isDebugEnv()},
    };
    for (const auto& state : states) {
        // The blocker lasts for one box's setChecked only, so toggled is not emitted and no value
        // is written.
        const QSignalBlocker quiet(state.box);
        state.box->setChecked(state.on);
    }
}

void KREConfigOptions::onSetRestrictedCharacters()
{
    // When the view is loaded, the file-name dialog gets the page's window as its parent.
    QKOptionsFileName::runForKRA(isViewLoaded() ? view()->window() : nullptr);
}
