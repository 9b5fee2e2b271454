// The application shell's windows: the launcher, and the converter window at the steps of a
// conversion (its progress and status log are among the engine's pictures).

#include "tools/ui-shot/UiShot.h"

#include "app/KRAPanelHost.h"
#include "app/KRELauncher.h"
#include "setup/KRACodecLogos.h"
#include "setup/KRAPreConvertDialog.h"
#include "setup/KRAProfile.h"

namespace {

// Registers window pictures for the ui-shot tool. Each registration builds its window in a lambda,
// pushes into keep whatever must outlive that lambda, and returns the widget to capture. The
// converter-window pictures open a window, hand it the three fixed files of kFiles through
// preConvertFrom, and show the setup. The checking picture also imitates Go with the config's
// active profile and encoder. ReleaseHosts adds a keep entry whose only work is to release every
// panel host when it is destroyed.
const QStringList kFiles = {"/home/anna/Videos/Holiday 2026/Beach - Day 1.mov",
                            "/home/anna/Videos/Holiday 2026/Beach - Day 2.mov",
                            "/home/anna/Videos/Family/First Day at School.mkv"};

// Turns kFiles into local-file QUrls, gathered in the QVariantList that preConvertFrom takes here.
QVariantList Files()
{
    QVariantList urls;
    for (const QString& file : kFiles)
        urls << QUrl::fromLocalFile(file);
    return urls;
}

// A null pointer with a deleter: it holds nothing, but the deleter runs releaseAllInstances when
// the last copy goes, so host teardown follows the keep list's lifetime.
UiShotKeep::value_type ReleaseHosts()
{
    return std::shared_ptr<void>(nullptr, [](void*) { KRAPanelHostBase::releaseAllInstances(); });
}

// A converter window that stays at the destination check instead of going on.
class PictureHost : public KRAPanelHost {
public:
    // The empty override swallows the result of the destination check, so the step after checking
    // never runs.
    void checkFileNamesDone(const KRACheckFilenamesStateRef&, bool, const std::shared_ptr<KRAPanel>&) override {}
};

const UiShotRegistration launcher({"launcher", "the launcher: its tiles, extras and drop target", QSize(),
                                   [](UiShotKeep& keep) {
                                       auto host = KRAPanelHost::newLauncher();
                                       keep.push_back(ReleaseHosts());
                                       return host->mainWindow();
                                   }});

const UiShotRegistration setup({"converter-window", "the converter window at the converter setup, three files", QSize(),
                                [](UiShotKeep& keep) {
                                    KRACodecLogos::installAsEncoderMenuLogos();
                                    auto host = KRAPanelHost::newWindow();
                                    // A launcher panel is made current first, so preConvertFrom
                                    // has a panel to start from.
                                    host->setCurrentPanel(KRAPanelHost::newLauncherPanel());
                                    host->preConvertFrom(Files(), host->currentPanel());
                                    keep.push_back(ReleaseHosts());
                                    return host->mainWindow();
                                }});

// The setup's own keys stay its own whatever page is shown: the contact sheet's fields once
// took Alt+C, Alt+B and Alt+D from Convert, Back and Add Effect.
const UiShotRegistration contactSheet({"converter-window-contact-sheet",
                                       "the converter window at the converter setup, on the contact sheet page",
                                       QSize(), [](UiShotKeep& keep) {
                                           KRACodecLogos::installAsEncoderMenuLogos();
                                           auto host = KRAPanelHost::newWindow();
                                           host->setCurrentPanel(KRAPanelHost::newLauncherPanel());
                                           host->preConvertFrom(Files(), host->currentPanel());
                                           // If the current panel is not the setup, the cast gives
                                           // null, no item is chosen, and the picture shows
                                           // whatever page is current.
                                           if (auto setup =
                                                   std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel()))
                                               setup->chooseItem(QStringLiteral("[Contact Sheet]"));
                                           keep.push_back(ReleaseHosts());
                                           return host->mainWindow();
                                       }});

const UiShotRegistration checking({"converter-window-checking",
                                   "the converter window checking the destinations after Go", QSize(),
                                   [](UiShotKeep& keep) {
                                       KRACodecLogos::installAsEncoderMenuLogos();
                                       // Here the host is made directly and window() is called
                                       // before any files arrive; preConvertFrom then gets no
                                       // panel to start from.
                                       auto host = std::make_shared<PictureHost>();
                                       host->window();
                                       host->preConvertFrom(Files(), nullptr);
                                       KRAPreConvertSetup go;
                                       // Go is imitated by building the setup result by hand from
                                       // the config's active profile and encoder and the window's
                                       // conversion entries, then passing it to preConvertDone.
                                       go.profile = host->config()->activeProfile();
                                       go.encoder = host->config()->activeEncoder();
                                       go.entries = host->conversionEntries();
                                       host->preConvertDone(go);
                                       // The host itself goes into keep so it lives until the
                                       // picture is taken.
                                       keep.push_back(host);
                                       keep.push_back(ReleaseHosts());
                                       return host->mainWindow();
                                   }});

} // namespace
