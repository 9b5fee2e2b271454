// The effect pages, each in the settings dialog that hosts it in the chain editor, and the
// chain editor itself with three effects.

#include <QMenu>
#include <QVBoxLayout>

#include "media/QKExternalFFmpeg.h"
#include "setup/KRADSPListPane.h"
#include "tools/ui-shot/UiShot.h"

namespace {

// One row per effect page; each becomes a picture named effect- followed by the slug of its name.
struct EffectShot {
    const char* name;
    const char* args; // as the user would have set it; empty: a new effect
};

// clang-format off
const EffectShot kEffects[] = {
    {"Aspect Ratio", "-aspect 16:9"},
    {"Audio Bitrate", "-b:a 192k"},
    {"Audio Channel Count", ""},
    {"Audio Mute", ""},
    {"Audio Normalize", ""},
    {"Audio Resample", "-ar 48000"},
    {"Brightness & Contrast", "-vf eq=\"brightness=0.10:contrast=1.20\""},
    {"Canvas Size", ""},
    {"Crop", "-vf crop=1280:720:320:180"},
    {"Cut", "-ss 00:01:05.250 -t 00:00:30"},
    {"Deinterlace (yadif)", ""},
    {"Delete Source File", "-DELSOURCERECYCLE"},
    {"Denoiser (High Precision 3D)", ""},
    {"Denoiser (Spatial Denoiser)", ""},
    {"Denoiser (Wavelet)", ""},
    {"Fade", "-fadein=\"2\" -fadeout=\"2\" -afadein=\"1.5\" -afadeout=\"1.5\""},
    {"Flip", "-vf hflip"},
    {"Frame Rate", ""},
    {"Hue & Saturation", "-vf hue='h=30:s=1.4'"},
    {"Loop", ""},
    {"Multi-CPU Force", "-threads 2 -marvoni_thread_count 4"},
    {"Pixel Format", ""},
    {"Play Sound After Conversion", "-playsound /usr/share/sounds/done.oga"},
    {"Preserve Source Attributes", ""},
    {"Reverse", ""},
    {"Rotate", "-vf rotate='90*PI/180'"},
    {"Scale Absolute", "-vf scale=1280:720"},
    {"Scale Maximum", "-vf \"scale='min(1280,iw):min(720,ih)':force_original_aspect_ratio=decrease\""},
    {"Scale Percentage", ""},
    {"Sharpen & Blur", ""},
    {"Speed Adjust", ""},
    {"Stream Selection", "-map 0:v:0 -map 0:a:1 -sn"},
    {"Trim", "-trimstart 1.5 -trimend 10"},
    {"Watermark", "-i \"/home/me/Pictures/logo.png\" -filter_complex overlay=main_w-overlay_w:main_h-overlay_h"},
    {"[Custom]", "-vf \"eq=gamma=1.2\""},
};
// clang-format on

// "Hue & Saturation" -> "hue-saturation"
QString Slug(const QString& name)
{
    // Keeps letters and digits, lowercased, and turns each run of anything else into one hyphen,
    // never a leading one. "Deinterlace (yadif)" becomes "deinterlace-yadif", and "[Custom]"
    // becomes "custom".
    QString slug;
    for (const QChar c : name.toLower()) {
        if (c.isLetterOrNumber())
            slug += c;
        else if (!slug.isEmpty() && !slug.endsWith(QLatin1Char('-')))
            slug += QLatin1Char('-');
    }
    // Drops the hyphen a trailing non-letter leaves, as the ")" or "]" in the examples above.
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    return slug;
}

// An immediately run lambda registers one picture per row during static initialisation; the bool
// only gives it a place to run. Registry() is a function-local static, so it exists whatever the
// order in which files initialise.
const bool registered = [] {
    for (const EffectShot& effect : kEffects) {
        const QString name = QString::fromUtf8(effect.name);
        const QString args = QString::fromUtf8(effect.args);
        // The temporary registration pushes a copy of the shot into the registry as it is built;
        // nothing needs to keep it.
        UiShotRegistration({QStringLiteral("effect-") + Slug(name),
                            QStringLiteral("the settings of \u201c%1\u201d").arg(name), QSize(),
                            [name, args](UiShotKeep&) {
                                auto* dialog = new KRADSPSettingsDialog;
                                dialog->setSpec(QKDSPSpec(name, args));
                                return static_cast<QWidget*>(dialog);
                            }});
    }
    return true;
}();

// An effect just added: its buttons say Add and Don't Add.
const UiShotRegistration newEffect({"effect-new-trim", "the settings of \u201cTrim\u201d just added", QSize(),
                                    [](UiShotKeep&) {
                                        auto* dialog = new KRADSPSettingsDialog;
                                        dialog->setSpec(QKDSPSpec(QStringLiteral("Trim"), QString()));
                                        // Set after the spec, on the same unowned dialog that main
                                        // deletes after the picture.
                                        dialog->setNewEffect(true);
                                        return static_cast<QWidget*>(dialog);
                                    }});

const UiShotRegistration
    chain({"effect-chain", "the effect chain editor with four effects", QSize(480, 300), [](UiShotKeep& keep) {
               auto pane = std::make_shared<KRADSPListPane>();
               // Four specs: Crop with arguments and three with empty ones, as if just added.
               pane->setDspEffects(std::make_shared<QKDSPChain>(QKDSPChain{
                   QKDSPSpec(QStringLiteral("Crop"), QStringLiteral("-vf crop=1280:720:0:0")),
                   QKDSPSpec(QStringLiteral("Brightness & Contrast"), QString()),
                   QKDSPSpec(QStringLiteral("Fade"), QString()), QKDSPSpec(QStringLiteral("Watermark"), QString())}));
               auto* window = new QWidget;
               window->setWindowTitle(QStringLiteral("Effects"));
               auto* layout = new QVBoxLayout(window);
               layout->addWidget(pane->view());
               // The pane owns the view that sits in the window, so it is kept until after the
               // picture.
               keep.push_back(pane);
               return window;
           }});

// Every effect offered, as with a full ffmpeg. The menu is drawn inside a plain window: as the
// pop-up it is it would grab the keyboard, which the offscreen platform cannot.
const UiShotRegistration
    addMenu({"effect-add-menu", "the chain editor's menu of effects to add", QSize(), [](UiShotKeep& keep) {
                 // The probe reports a full ffmpeg, so the menu lists every effect.
                 QKExternalFFmpeg::setProbe([] { return true; });
                 // A null pointer with a deleter: when keep is cleared, the deleter resets the
                 // probe. This keeps the override from reaching later pictures in a --check-keys
                 // run over every window.
                 keep.push_back(std::shared_ptr<void>(nullptr, [](void*) { QKExternalFFmpeg::setProbe(nullptr); }));
                 auto pane = std::make_shared<KRADSPListPane>();
                 // Kept before the menu is made from it, so the menu's source outlives the
                 // picture.
                 keep.push_back(pane);
                 auto* window = new QWidget;
                 window->setWindowTitle(QStringLiteral("Add Effect"));
                 auto* layout = new QVBoxLayout(window);
                 layout->setContentsMargins(0, 0, 0, 0);
                 QMenu* menu = pane->makeAddMenu(window);
                 // Plain widget flags make the menu an ordinary child that the layout can place.
                 menu->setWindowFlags(Qt::Widget);
                 layout->addWidget(menu);
                 return window;
             }});

} // namespace
