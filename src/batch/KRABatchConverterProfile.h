// A batch profile: a named set of batch converter settings (the window's file filters and,
// optionally, the folder tree's ticks), kept as a JSON text file in the "BatchProfiles"
// folder of the data folder. The converter settings kept under the same name belong to the
// converter configuration.
#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

class KRAFileFilter;
class KRABatchConverterProfile;
using KRABatchConverterProfileRef = std::shared_ptr<KRABatchConverterProfile>;

class KRABatchConverterProfile {
public:
    static QStringList filterNames();
    static QStringList metaFieldNames() { return {}; }
    static QStringList infoFieldNames();

    // The profiles folder (made when missing, mode 0700), with a trailing "/".
    static QString profilesFolder();
    // The file of a profile name: ".txt" added, made valid as a path that stays inside the
    // profiles folder ("." and ".." parts dropped). Only names that are their own file name
    // (see fileNameProblem) are loaded, saved or deleted through it.
    static QString profilePath(const QString& name);
    // Every entry of the folder, as its name without extension, in the order found.
    static QStringList listProfileNames();
    // Why this name is not the name of its own file in the profiles folder (empty: it is):
    // a "/", a leading dot or blank, characters a file name cannot keep, too long. Such a
    // name would be kept under another name, or over another profile's file.
    static QString fileNameProblem(const QString& name);
    // Why a new profile cannot have this name (empty: it can): a name that is not its own
    // file name, control characters, the pop-up's commands, a name that is taken (also as
    // the same file under another case on a volume that does not tell case apart, or as a
    // name that differs only in the case of A-Z, under which the converter settings kept
    // with the profile would be one).
    static QString nameProblem(const QString& name);

    // The pop-up's commands beside the profiles: no profile may be named like them.
    static constexpr const char* kNoneSelected = "(none selected)";
    static constexpr const char* kCreateProfile = "Create Profile";
    static constexpr const char* kDeleteProfile = "Delete Profile";

    static KRABatchConverterProfileRef newProfileNamed(const QString& name);
    static KRABatchConverterProfileRef profileByName(const QString& name);
    static KRABatchConverterProfileRef noProfileSelected();

    bool saveSelection = true;
    QVariant selection; // path -> selection word
    std::optional<QString> name;
    QMap<QString, QSet<QString>> filtersData;

    // Reads the profile's file. A missing file keeps the defaults; a damaged one too, and
    // lastError() then says what was wrong with it. False for a damaged file, and for a name
    // whose file is not its own (nothing is read then).
    bool load(const QString& name);
    // The same for a profile the user chose: false, with lastError() saying why, also when
    // its file is missing or is no profile file (a folder, a device), and nothing is read.
    bool loadExisting(const QString& name);
    void applyFromJSON(const QVariant& object);
    QVariantMap grabForJSON() const;
    // Only a named profile is saved. False, with lastError(), when the file cannot be written,
    // and, with nothing written, when the name is not its own file name, when its file holds
    // another profile's name, or when a new file's name is refused (nameProblem).
    bool save();
    bool saveAs(const QString& name);
    // False, with lastError(), when the file could not be deleted or is not this name's own.
    bool deleteProfile();
    KRABatchConverterProfileRef copyWithName(const QString& name) const;
    void setFilters(const KRAFileFilter& filter);
    void getFilters(KRAFileFilter& filter) const;

    QString lastError() const { return m_lastError; }

private:
    bool saveImpl(const QString& name);
    // Why the name's file cannot be used as this profile's (empty: it can); exists tells
    // whether the folder holds an entry of exactly that name.
    static QString fileProblem(const QString& name, bool* exists = nullptr);
    QString m_lastError;
};
