// What the converter setup asks of the window that shows it (the converter window host of
// the application shell): the profiles, the files, and where to go next. The host is also the
// panel's window host: the setup finds this side of it with std::dynamic_pointer_cast on the
// host it is shown in, as the progress dialog finds its conversion host. The interface names
// the setup's own types (profiles, the setup's result), which is why it lives here and not in
// the kit.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/base/QKConvertSource.h"
#include "job/QKEncoderDesc.h"
#include "media/QKFileInfoCache.h"
#include "setup/KRAConfig.h"

class KRAPreConvertDialog;

// One file to convert, as the setup and the list-and-rename panel see it.
class KRAPreConvertEntry {
public:
    explicit KRAPreConvertEntry(const QKConvertSourceRef& source);

    bool checked = true;
    // A destination the user typed in list and rename; none: the file naming makes it.
    std::optional<QString> destinationUser;
    // The source was found gone from the disk (moved to the trash, deleted, renamed) after it
    // was chosen: it takes no part in a conversion any more.
    bool gone = false;

    // Whether a file of the source is missing from the disk now. A file that cannot be looked
    // at for another reason (no permission) is not called gone: its conversion says why.
    static bool sourceMissing(const QKConvertSourceRef& source);

    QUrl namingURL() const { return m_namingURL; }
    QKConvertSourceRef source2() const { return m_source; }

    // Where a gone source went, when this program can tell: "moved to the trash" (a conversion
    // of it let the source go), "renamed to 'NAME'" (the file chosen is in its folder under
    // another name); empty when not known.
    QString whereGone() const;

private:
    QUrl m_namingURL;
    QKConvertSourceRef m_source;
    // The file the source's path named when it was chosen (device, inode): found again under
    // another name, it was renamed.
    std::optional<std::pair<uint64_t, uint64_t>> m_chosenFile;
};
using KRAPreConvertEntryRef = std::shared_ptr<KRAPreConvertEntry>;

// What Go hands over: the profile to convert with (saved), its encoder, and the files that
// take part.
struct KRAPreConvertSetup {
    KRAProfileRef profile;
    QKEncoderDescRef encoder;
    QList<KRAPreConvertEntryRef> entries;
};

class KRAPreConvertHost {
public:
    virtual ~KRAPreConvertHost();

    virtual KRAConfigRef config() = 0;
    virtual QList<KRAPreConvertEntryRef> conversionEntries() = 0;
    // How many of the entries are ticked.
    virtual uint64_t numToConvert() = 0;
    // Go: the setup is saved and checked; the host goes on with the conversion.
    virtual void preConvertDone(const KRAPreConvertSetup& setup) = 0;
    // "Install missing codecs": the configuration panel's ffmpeg page.
    virtual void showConfigPanel() = 0;
    // The information of the files, read in the background (none: the panels read nothing).
    virtual QKFileInfoCacheRef infoCache() { return nullptr; }
};
