// The converter setup with a user profile loaded (effects, a destination folder), and the
// output-location picker with its rows.

#include <QDir>
#include <QFile>
#include <QListView>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/KRAPanelHost.h"
#include "common/TestPreConvertHost.h"
#include "kit/KRARichComboBox.h"
#include "naming/KRADynamicNamingDialogV2_Context.h"
#include "naming/KRAFileNaming.h"
#include "naming/ui/KRAOutputLocationPickerV2.h"
#include "platform/XStrQString.h"
#include "setup/KRAEncoderPageIndex.h"
#include "setup/KRAEncoderPageMultiEnc.h"
#include "setup/QKConcatenateOrderDialog.h"
#include "tools/ui-shot/UiShot.h"
#include "xclass/XRegistry.h"

namespace {

// A folder of the picture's own inside the private folder ui-shot renders in.
QString SampleFolder(const QString& name)
{
    // mkpath also makes Videos when it is missing. A name always gives the same folder, e.g.
    // "Converted" gives $XDG_DATA_HOME/Videos/Converted.
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Videos/") + name;
    QDir().mkpath(folder);
    return folder;
}

const UiShotRegistration
    setup({"setup-dialog", "the converter setup with a user profile loaded", QSize(760, 720), [](UiShotKeep& keep) {
               // Written into the settings store, which main has moved into the private folder, so
               // the user's own store is untouched.
               XRegistry::SetDWORD(1, L"kRAAllowProfiles", L"HKCU", L"Software\\Brantok\\MarvoniVideo");
               // The three paths are only names; nothing is created for them.
               auto host = std::make_shared<TestPreConvertHost>(QStringList{
                   QStringLiteral("/home/me/Videos/Holiday 2026.mp4"), QStringLiteral("/home/me/Videos/Birthday.mov"),
                   QStringLiteral("/home/me/Videos/Concert.mkv")});
               const KRAConfigRef config = host->config();
               // The profile gets two effects in the -dspeffectN="Name=args" form and a
               // single-folder naming copied into its own object. It is saved and only then made
               // active, all before the setup is opened.
               KRAProfileRef profile = config->newUserProfile(QStringLiteral("Small for phone"), QStringLiteral("AVI"));
               profile->setDspString(
                   QStringLiteral("-dspeffect1=\"Crop=-vf crop=1280:720:0:0\" -dspeffect2=\"Fade=-fadein=2\""));
               profile->fileNaming->copyFrom(
                   *KRAFileNaming::namingSingleFolder(QUrl::fromLocalFile(SampleFolder(QStringLiteral("Converted")))));
               profile->saveProfile();
               config->setActiveProfile(profile);
               // The setup's panel and the host are both kept. The picture is the host's window,
               // not the dialog.
               auto dialog = host->openSetup(host);
               keep.push_back(dialog);
               keep.push_back(host);
               QWidget* window = host->window;
               window->setWindowTitle(QStringLiteral("Converter Setup"));
               return window;
           }});

// Back from a run that moved one of its three sources to the trash.
const UiShotRegistration
    setupGone({"setup-gone-source", "the converter setup after a run moved one of its sources to the trash",
               QSize(760, 720), [](UiShotKeep& keep) {
                   // Each file is created empty by opening it for writing; the temporary QFile
                   // closes it at the end of the statement.
                   const QString folder = SampleFolder(QStringLiteral("Holiday"));
                   QStringList files;
                   for (const char* name : {"Beach - Day 1.mov", "Beach - Day 2.mov", "Harbour at Night.mov"}) {
                       files << folder + QLatin1Char('/') + QLatin1String(name);
                       QFile(files.last()).open(QIODevice::WriteOnly);
                   }
                   auto host = std::make_shared<TestPreConvertHost>(files);
                   // The setup opens while all three files exist.
                   auto dialog = host->openSetup(host);
                   // The second file (Beach - Day 2.mov) is then removed, and only after that is
                   // the panel told it is becoming visible.
                   QFile::remove(files[1]);
                   dialog->panelWillBecomeVisible();
                   keep.push_back(dialog);
                   keep.push_back(host);
                   QWidget* window = host->window;
                   window->setWindowTitle(QStringLiteral("Converter Setup"));
                   return window;
               }});

const UiShotRegistration
    picker({"location-picker", "the output-location picker and its rows", QSize(520, 260), [](UiShotKeep& keep) {
                // The picker is given a naming context, a preserve-path naming under Archive and
                // an AVI encoder before its rows are copied.
                auto picker = std::make_shared<KRAOutputLocationPickerV2>();
                picker->setNamingDialogContext(std::make_shared<KRADynamicNamingDialogV2_Context>());
                auto* window = new QWidget;
                window->setWindowTitle(QStringLiteral("Output Location"));
                auto* layout = new QVBoxLayout(window);
                layout->addWidget(picker->view());
                const KRAFileNamingRef naming =
                    KRAFileNaming::namingPreservePath(QUrl::fromLocalFile(SampleFolder(QStringLiteral("Archive"))));
                picker->setFileNaming(naming);
                picker->setEncoder(QKEncoderDesc::makeVideoCodec(QStringLiteral("AVI"), QStringLiteral(".avi")));
                // The rows as the open pop-up lists them (a copy: the picker's own model goes
                // with the picker, before the window).
                auto* rows = new QListView(window);
                auto* model = new QStandardItemModel(rows);
                // Each copied row keeps both its display text and its KRARichTextRole data, and
                // the rich-text delegate draws them as the combo box does.
                const QAbstractItemModel* source = picker->comboBox()->model();
                for (int row = 0; row < source->rowCount(); ++row) {
                    auto* item = new QStandardItem(source->index(row, 0).data().toString());
                    item->setData(source->index(row, 0).data(KRARichTextRole), KRARichTextRole);
                    model->appendRow(item);
                }
                rows->setModel(model);
                rows->setItemDelegate(new KRARichTextItemDelegate(rows));
                // Highlights the row the picker has selected.
                rows->setCurrentIndex(model->index(picker->selectedRow(), 0));
                layout->addWidget(rows, 1);
                // The model belongs to the list and the list to the window, so only the picker
                // needs keeping.
                keep.push_back(picker);
                return window;
            }});

} // namespace

namespace {

// Two encoders, each with its own settings, effects and folder.
const QString kTwoEncoders = QStringLiteral(
    "-enc1=\"WebM (VP9)=-vcodec libvpx-vp9 -crf 31 -b:v 0\" -encMopt1=\"-tofolder={mqt}/home/me/Videos/Web{mqt} "
    "-dynamic={mqt}[origfilename]{mqt}\" -encDSP1=\"-dspeffect1={mqt}Scale Maximum=-vf scale=1280:-2{mqt}\" "
    "-enc2=\"Audio Extract (AAC)=-vn -acodec aac -b:a 192k\"");

// Holds the page's encoder arguments in one QKEncoderArgs. The string accessors read and write its
// strArgs, and encoderArgsV2 hands out a reference, so both views of the page act on the same
// object. The same folder is always allowed.
class ShotPageHost : public KRAEncoderPageHost {
public:
    QString encoderArgs() const override { return m_args.strArgs; }
    void setEncoderArgs(const QString& args) override { m_args.strArgs = args; }
    QKEncoderArgs& encoderArgsV2() override { return m_args; }
    bool encoderAllowSameFolder() const override { return true; }

private:
    QKEncoderArgs m_args;
};

const UiShotRegistration
    multiPage({"multi-encoder-page", "the multi-encoder page with two encoders", QSize(560, 300), [](UiShotKeep& keep) {
                   auto host = std::make_shared<ShotPageHost>();
                   // The arguments are set before the page is made, so the page starts from both
                   // encoders.
                   host->setEncoderArgs(kTwoEncoders);
                   std::shared_ptr<KREEncoderPage> page =
                       KRAEncoderPageIndex::createFor(QKEncoderDesc::strMultiEncoder(), host.get());
                   auto* window = new QWidget;
                   window->setWindowTitle(QStringLiteral("Multi Encoder"));
                   auto* layout = new QVBoxLayout(window);
                   layout->addWidget(page->view());
                   keep.push_back(page);
                   keep.push_back(host);
                   return window;
               }});

const UiShotRegistration
    multiDialog({"multi-encoder-dialog", "the sheet that configures one encoder of the set", QSize(), [](UiShotKeep&) {
                     // Parses the same two-encoder string, and the sheet opens on its first entry,
                     // the WebM one.
                     const KRAMultiEncConfigRef config = KRAMultiEncConfig::fromString(kTwoEncoders);
                     // The sheet is returned unowned, and main deletes it after the picture.
                     return static_cast<QWidget*>(new KRAMultiEncConfigureEncoder(config->entries.first(), true));
                 }});

} // namespace

namespace {

const UiShotRegistration concat(
    {"concatenate-order", "the order of files to join, in the window it first opens in", QSize(),
     [](UiShotKeep& keep) -> QWidget* {
         auto dialog = std::make_shared<QKConcatenateOrderDialog>();
         QList<QUrl> files;
         for (const char* name : {"Part 1 - Arrival.mp4", "Part 2 - The Lake.mp4", "Part 3 - Evening.mp4"})
             files.append(QUrl::fromLocalFile(QStringLiteral("/home/me/Videos/Holiday/") + QString::fromLatin1(name)));
         // The sources are set before the dialog becomes the panel of a new host window, and row 1
         // (Part 2) is then made current.
         dialog->setSources(files);
         auto host = KRAPanelHost::newWindow();
         host->setCurrentPanel(dialog);
         dialog->table()->setCurrentRow(1);
         keep.push_back(dialog);
         // A null pointer with a deleter: clearing keep releases every panel host. If that takes
         // the main window with it, main's QPointer is null and its final delete does nothing.
         keep.push_back(std::shared_ptr<void>(nullptr, [](void*) { KRAPanelHostBase::releaseAllInstances(); }));
         return host->mainWindow();
     }});

} // namespace
