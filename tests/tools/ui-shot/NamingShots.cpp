// The naming library's windows: the dynamic naming dialog as the output-location picker opens
// it; and from Go to the batch: the files-already-exist dialog (an existing file and two outputs
// that share a name), list and rename, and the please-wait panel of the destination check.

#include <QDir>
#include <QVBoxLayout>

#include "naming/KRADynamicNamingDialogV2_Context.h"
#include "naming/KRAFileNaming.h"
#include "naming/ui/KRACheckingFilenamesProgress.h"
#include "naming/ui/KRADynamicNamingDialogV2.h"
#include "naming/ui/KRAFileAlreadyExistsDialog.h"
#include "naming/ui/KRAFileListDialog.h"
#include "naming/ui/QKOptionsFileName.h"
#include "tools/ui-shot/UiShot.h"

namespace {

// Registered at 720x300. The destinations sit in Videos under XDG_DATA_HOME, which main points at
// its private temporary folder.
const UiShotRegistration
    exists({"files-already-exist", "the files-already-exist dialog", QSize(720, 300), [](UiShotKeep&) {
                const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Videos");
                QDir().mkpath(folder);
                auto state = std::make_shared<KRACheckFilenamesState>();
                // Rows 1 and 2 both end in Clip.mkv, which gives the two outputs that share a
                // name.
                const std::pair<const char*, const char*> rows[] = {{"Holiday.mov", "Holiday.mkv"},
                                                                    {"Clip.mov", "Clip.mkv"},
                                                                    {"Clip.avi", "Clip.mkv"},
                                                                    {"Party.mov", "Party.mkv"}};
                for (const auto& [source, name] : rows) {
                    auto entry = std::make_shared<KRACheckFileNamesEntry>();
                    entry->namingURL = QUrl::fromLocalFile(QStringLiteral("/videos/") + QString::fromLatin1(source));
                    entry->destination = QUrl::fromLocalFile(folder + QLatin1Char('/') + QString::fromLatin1(name));
                    state->entries.append(entry);
                }
                // Only entries 0 (Holiday) and 3 (Party) are marked as existing, so the Clip rows
                // show the name clash alone.
                state->alreadyExists.insert(state->entries[0]->destination);
                state->alreadyExists.insert(state->entries[3]->destination);
                // The dialog is returned with no keep entry, so main deletes it itself after the
                // picture.
                auto* dialog = new KRAFileAlreadyExistsDialog;
                dialog->setState(state);
                return static_cast<QWidget*>(dialog);
            }});

} // namespace

namespace {

// Three files, one renamed and one skipped.
class ShotListOwner : public KRAFileListOwner {
public:
    // Builds three items under one folder with KRAFileListItem defaults. Index 1 (Birthday.mov)
    // then gets a user destination name, and index 2 (Concert.mkv) is unchecked.
    QList<KRAFileListItem> fileListItems() const override
    {
        QList<KRAFileListItem> items;
        for (const char* name : {"Holiday 2026.mp4", "Birthday.mov", "Concert.mkv"}) {
            KRAFileListItem item;
            item.url = QUrl::fromLocalFile(QStringLiteral("/home/me/Videos/") + QString::fromLatin1(name));
            items.append(item);
        }
        items[1].destinationUser = QStringLiteral("Birthday (for grandma)");
        items[2].checked = false;
        return items;
    }
    KRAFileNamingRef fileListNaming() const override
    {
        // Every output goes to the one Converted folder.
        return KRAFileNaming::namingSingleFolder(QUrl::fromLocalFile(QStringLiteral("/home/me/Videos/Converted")));
    }
    QKEncoderDescRef fileListEncoder() const override
    {
        return QKEncoderDesc::makeVideoCodec(QStringLiteral("MP4 (H264)"), QStringLiteral(".mp4"));
    }
    // No encoder arguments, and edits and sub-dialog closes are ignored, because the picture never
    // applies anything.
    QString fileListEncoderArgs() const override { return QString(); }
    void fileListApply(const QMap<int, KRAFileListEdit>&) override {}
    void onSubDialogClose() override {}
};

// The dialog is a panel, not a widget, so its view goes into a plain window titled with the
// panel's name.
const UiShotRegistration list({"list-rename", "the list and rename panel", QSize(760, 320), [](UiShotKeep& keep) {
                                   auto owner = std::make_shared<ShotListOwner>();
                                   // The dialog gets only a raw pointer to the owner, so the owner
                                   // goes into keep as well and outlives the build.
                                   auto dialog = std::make_shared<KRAFileListDialog>(owner.get());
                                   // Loads the items from the owner before the view is placed.
                                   dialog->refreshDialog();
                                   auto* window = new QWidget;
                                   window->setWindowTitle(dialog->panelName());
                                   auto* layout = new QVBoxLayout(window);
                                   layout->addWidget(dialog->view());
                                   keep.push_back(dialog);
                                   keep.push_back(owner);
                                   return window;
                               }});

// Empty source and encoder lists and a null third argument show only the wait panel. QSize()
// leaves the picture at the panel's own size unless --size is given.
const UiShotRegistration checking({"checking-names", "the destination check's please-wait panel", QSize(),
                                   [](UiShotKeep& keep) {
                                       auto panel = std::make_shared<KRACheckingFilenamesProgress>(
                                           QList<KRACheckSourceItem>{}, QList<KRACheckEncoderItem>{}, nullptr);
                                       auto* window = new QWidget;
                                       window->setWindowTitle(panel->panelName());
                                       auto* layout = new QVBoxLayout(window);
                                       layout->addWidget(panel->view());
                                       // Kept so the panel, and with it the view in the window,
                                       // outlives the builder.
                                       keep.push_back(panel);
                                       return window;
                                   }});

} // namespace

namespace {

const UiShotRegistration
    naming({"naming-dialog", "the dynamic naming dialog with its base folder and example", QSize(), [](UiShotKeep&) {
                // The context is given an encoder before the dialog is built from it.
                auto context = std::make_shared<KRADynamicNamingDialogV2_Context>();
                context->setEncoder(QStringLiteral("Matroska (VP9)"));
                auto* dialog = new KRADynamicNamingDialogV2(context, true);
                dialog->setWindowTitleText(QStringLiteral("Dynamic Naming"));
                dialog->setBaseLocation(QStringLiteral("~/Videos/Converted"));
                // A pattern of bracketed fields, laid under the base folder set just above.
                dialog->setCurPattern(QStringLiteral("[artist]/[album]/[track] - [title].[extension]"));
                dialog->setExMultiDisc(true);
                // Returned unowned; main deletes it after the picture.
                return static_cast<QWidget*>(dialog);
            }});

// One character replaces one: the window says so above its table.
const UiShotRegistration characters({"file-name-characters", "the file-name character replacements", QSize(),
                                     [](UiShotKeep& keep) -> QWidget* {
                                         // Tracklift mode is switched off and the defaults
                                         // restored before the window is handed out, so the table
                                         // shows the default replacements.
                                         auto options = std::make_shared<QKOptionsFileName>();
                                         options->setForTracklift(false);
                                         options->onRestoreDefaultsWin();
                                         keep.push_back(options); // the window goes with it
                                         // If the options take the window with them when keep is
                                         // cleared, main's QPointer turns null and its final
                                         // delete does nothing.
                                         return options->window();
                                     }});

} // namespace
