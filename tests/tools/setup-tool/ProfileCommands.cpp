// Profiles in the store named by XCLASS_XREGISTRY_LOCATION, as the converter setup keeps them:
//
//   profile set NAME [--encoder E] [--args A] [--ext X] [--dsp CHAIN] [--dest FOLDER]
//                    [--pattern P] [--batch B] [--active]   --active: the setup opens on it
//   profile get NAME [--encoder E] [--batch B]     one key=value a line
//   profile list [--full]                          user profiles by the user's text
//   profile delete NAME [--encoder E]
//
// NAME is an encoder's name (that encoder's profile), a stored user profile's whole name, or
// the user's text of a user profile; a new user profile takes --encoder, else the custom
// command-line encoder.
#include "tools/common/ToolCommand.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>

#include "job/QKEncoderDesc.h"
#include "naming/KRAFileNaming.h"
#include "platform/XStrQString.h"
#include "setup/KRAConfig.h"
#include "setup/KRAProfile.h"
#include "xclass/XRegistry.h"
#include "xclass/XRegistryTransaction.h"

namespace {

// Implements the profile command of the setup tool. Profile checks the verb and parses the rest of
// argv into Options. ResolveName then turns NAME into one stored profile name by trying, in turn,
// an encoder's name, a whole user profile name, and the user's text of the stored profiles. Set
// loads that profile, changes only the options given, saves it and prints the name. Get prints its
// fields one key=value a line, and delete removes it through one registry transaction. Every
// lookup reads the stored names fresh from the keys under the profile root. kDefaultUserEncoder is
// the encoder a new user profile takes when no --encoder is given.
const char kDefaultUserEncoder[] = "[Custom FFmpeg settings]";

// Backslash is escaped first, then tab, newline and carriage return. This keeps each value on its
// own output line and reversible: text holding a literal backslash-n prints as \\n, while a real
// newline prints as \n.
std::string Field(const QString& text)
{
    QString clean = text;
    clean.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    clean.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    clean.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    clean.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return clean.toStdString();
}

// Backslashes stay as they are in names: a user profile's name is printed as it is stored.
std::string NameField(const QString& text)
{
    // Only the line breaks are escaped, so one name still takes exactly one output line.
    QString clean = text;
    clean.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    clean.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return clean.toStdString();
}

// Parsed arguments. values maps each valued flag, dashes included, to the last value given for it;
// full and active are the two bare flags. name is the first plain word, and haveName records that
// it was given, since an empty argument is accepted as NAME.
struct Options {
    std::map<std::string, std::string> values;
    bool full = false;
    bool active = false;
    QString name;
    bool haveName = false;
};

// A valued flag takes the next word whatever it looks like, so "set x --args --full" stores
// "--full" as args and leaves full false. A repeated flag keeps its last value. The first word not
// starting with "--", or a bare "--", becomes NAME. Any further plain word, or any other "--"
// word, fails with error set.
bool ParseOptions(int argc, char** argv, int first, Options& options, std::string& error)
{
    static const char* const kValued[] = {"--encoder", "--args", "--ext", "--dsp", "--dest", "--pattern", "--batch"};
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        bool valued = false;
        for (const char* name : kValued)
            if (arg == name)
                valued = true;
        if (valued) {
            // A valued flag given as the last word has nothing to take.
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            options.values[arg] = argv[++i];
        } else if (arg == "--full") {
            options.full = true;
        } else if (arg == "--active") {
            options.active = true;
        } else if (!options.haveName && (arg.rfind("--", 0) != 0 || arg.size() == 2)) {
            options.name = QString::fromUtf8(argv[i]);
            options.haveName = true;
        } else {
            error = "unknown argument '" + arg + "'";
            return false;
        }
    }
    return true;
}

// An empty optional means the flag was absent, which differs from a flag given with an empty
// value; set relies on that difference for --ext.
std::optional<QString> Value(const Options& options, const char* name)
{
    const auto it = options.values.find(name);
    if (it == options.values.end())
        return std::nullopt;
    return QString::fromUtf8(it->second.c_str());
}

// Returns the key names under the profile root of the registry, converted to QString.
QStringList StoredNames()
{
    XStrList names;
    XRegistry::EnumKeys(KRAProfile::registryRoot(), KRAProfile::rootRegPath().p, &names);
    QStringList out;
    for (int64_t i = 0; i < names.Count(); ++i)
        out.append(XStrToQString(names[i]));
    return out;
}

// The stored or composed profile name NAME stands for; empty with error set when it cannot
// be told.
QString ResolveName(const Options& options, bool creating, std::string& error)
{
    const QString& name = options.name;
    const std::optional<QString> encoder = Value(options, "--encoder");
    // An encoder's name on its own means that encoder's profile. With --encoder given, the same
    // word is instead treated as user text below.
    if (QKEncoderDesc::findEncoder(name) && !encoder)
        return name;
    // A name already in stored user-profile form is returned whether or not it is stored; delete
    // checks that it is present itself.
    if (KRAProfile::isUserProfileName(name))
        return name;
    // NAME is cleaned the same way stored user text is, then compared with each stored user
    // profile's text. The match is narrowed to one encoder when --encoder is given, so equal texts
    // under two encoders need --encoder to be told apart.
    const QString asStored = KRAProfile::cleanUserText(name);
    QStringList matches;
    for (const QString& stored : StoredNames()) {
        const std::optional<QString> text = KRAProfile::userProfileNameOf(stored);
        if (text && *text == asStored && (!encoder || KRAProfile::encoderNameOf(stored) == *encoder))
            matches.append(stored);
    }
    if (matches.size() == 1)
        return matches.first();
    if (matches.size() > 1) {
        error = "'" + name.toStdString() + "' names several profiles: give --encoder";
        return QString();
    }
    // Get and delete stop here; only set goes on to compose a new user profile name.
    if (!creating) {
        error = "no profile is called '" + name.toStdString() + "'";
        return QString();
    }
    // A new name needs an existing encoder, kDefaultUserEncoder when none is given, and text that
    // passes userTextProblem. The name is composed from the cleaned text, as the lookup above
    // compares.
    const QString encoderName = encoder.value_or(QString::fromLatin1(kDefaultUserEncoder));
    if (!QKEncoderDesc::findEncoder(encoderName)) {
        error = "no encoder is called '" + encoderName.toStdString() + "'";
        return QString();
    }
    const QString problem = KRAProfile::userTextProblem(name);
    if (!problem.isEmpty()) {
        error = problem.toStdString();
        return QString();
    }
    return KRAProfile::composeUserProfileName(KRAProfile::cleanUserText(name), encoderName);
}

std::optional<QString> BatchOf(const Options& options)
{
    return Value(options, "--batch");
}

// Resolves or composes the name and checks --batch before touching the profile. It then loads the
// profile's stored values and changes only the options given, so a set with just --args keeps DSP,
// destination and pattern. Any failing check returns before saveProfile.
int ProfileSet(const char* command, const Options& options)
{
    std::string error;
    const QString name = ResolveName(options, true, error);
    if (name.isEmpty())
        return ToolFail(command, error);
    if (const std::optional<QString> batch = BatchOf(options)) {
        const QString problem = KRAProfile::batchProfileNameProblem(*batch);
        if (!problem.isEmpty())
            return ToolFail(command, problem.toStdString());
    }
    KRAProfileRef profile = KRAProfile::profileNamed(name, BatchOf(options));
    profile->fetchFromRegistry();
    if (const std::optional<QString> args = Value(options, "--args"))
        profile->encoderArgsV2.strArgs = *args;
    // An empty --ext clears the custom extension instead of storing an empty one.
    if (const std::optional<QString> ext = Value(options, "--ext"))
        profile->encoderArgsV2.customFormatExt = ext->isEmpty() ? std::nullopt : ext;
    if (const std::optional<QString> dsp = Value(options, "--dsp"))
        profile->setDspString(*dsp);
    const std::optional<QString> dest = Value(options, "--dest");
    const std::optional<QString> pattern = Value(options, "--pattern");
    // Either --dest or --pattern switches naming to dynamic. A --dest that yields no folder path
    // fails the command before anything is saved.
    if (dest || pattern) {
        profile->fileNaming->setFileNamingType(FileNamingDynamic);
        if (dest) {
            const KRALocationDescriptorRef folder = KRALocationDescriptor::withFolderPath(XStrFromQString(*dest));
            if (folder->path().IsEmpty())
                return ToolFail(command, "--dest needs an absolute folder path");
            profile->fileNaming->setDestination(folder);
        }
        if (pattern)
            profile->fileNaming->setDynamicFormat(*pattern);
    }
    // Both change hooks run once, after every edit and before the save.
    profile->onDSPChanged();
    profile->onEncoderChanged();
    QString problem;
    if (!profile->saveProfile(&problem))
        return ToolFail(command, problem.isEmpty() ? "the store could not be written" : problem.toStdString());
    // The active profile is set only after a successful save, in the config of the same batch the
    // profile was taken from.
    if (options.active)
        KRAConfig(BatchOf(options)).setActiveProfileName(name);
    // The resolved name is printed, which may differ from the NAME typed, for example the composed
    // name of a new user profile.
    ToolWrite(NameField(name) + "\n");
    return 0;
}

// Prints the stored profile: name through NameField, all other text through Field. type is the
// naming type as a number, dest is empty when there is no destination, and ext is empty when
// unset. Each frontend data entry follows as frontend.KEY=VALUE.
int ProfileGet(const char* command, const Options& options)
{
    std::string error;
    const QString name = ResolveName(options, false, error);
    if (name.isEmpty())
        return ToolFail(command, error);
    KRAProfileRef profile = KRAProfile::profileNamed(name, BatchOf(options));
    profile->fetchFromRegistry();
    ToolWrite("name=" + NameField(profile->profileName) + "\n");
    ToolWrite("encoder=" + Field(profile->encoderName) + "\n");
    ToolWrite("args=" + Field(profile->encoderArgsV2.strArgs) + "\n");
    ToolWrite("ext=" + Field(profile->encoderArgsV2.customFormatExt.value_or(QString())) + "\n");
    ToolWrite("dsp=" + Field(profile->storedDspString()) + "\n");
    const KRAFileNaming& naming = *profile->fileNaming;
    ToolWrite("type=" + std::to_string(naming.fileNamingType()) + "\n");
    const QString dest = naming.destination() ? XStrToQString(naming.destination()->path()) : QString();
    ToolWrite("dest=" + Field(dest) + "\n");
    ToolWrite("pattern=" + Field(naming.dynamicFormat()) + "\n");
    if (profile->encoderArgsV2.frontendData)
        for (auto it = profile->encoderArgsV2.frontendData->constBegin();
             it != profile->encoderArgsV2.frontendData->constEnd(); ++it)
            ToolWrite("frontend." + Field(it.key()) + "=" + Field(it.value().toString()) + "\n");
    return 0;
}

// One line per stored key: the user's text of a user profile unless --full is given, otherwise the
// stored name. Without --full, equal texts under two encoders print the same line.
int ProfileList(const Options& options)
{
    for (const QString& stored : StoredNames()) {
        const std::optional<QString> text = KRAProfile::userProfileNameOf(stored);
        ToolWrite(NameField(options.full || !text ? stored : *text) + "\n");
    }
    return 0;
}

// Unlike set and get, delete checks the resolved name against the stored keys, because an encoder
// name or a well-formed user profile name resolves even when nothing is stored. The profile is
// taken without a batch and removed in one transaction whose Commit result is reported.
int ProfileDelete(const char* command, const Options& options)
{
    std::string error;
    const QString name = ResolveName(options, false, error);
    if (name.isEmpty())
        return ToolFail(command, error);
    if (!StoredNames().contains(name))
        return ToolFail(command, "no profile is stored as '" + name.toStdString() + "'");
    XRegistryTransaction transaction;
    KRAProfile::profileNamed(name, std::nullopt)->deleteFromRegistry(transaction);
    if (!transaction.Commit())
        return ToolFail(command, "the store could not be written");
    return 0;
}

// All options from argv[2] on are parsed before the verb is looked at, so a bad option is reported
// even with an unknown verb. list refuses NAME, and any other verb without NAME fails before its
// name is checked. Options a verb does not use are accepted and ignored.
int Profile(int argc, char** argv)
{
    if (argc < 2)
        return ToolFail(argv[0], "set, get, list or delete is needed");
    const std::string verb = argv[1];
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, 2, options, error))
        return ToolFail(argv[0], error);
    if (verb == "list")
        return options.haveName ? ToolFail(argv[0], "list takes no NAME") : ProfileList(options);
    if (!options.haveName)
        return ToolFail(argv[0], verb + " needs a NAME");
    if (verb == "set")
        return ProfileSet(argv[0], options);
    if (verb == "get")
        return ProfileGet(argv[0], options);
    if (verb == "delete")
        return ProfileDelete(argv[0], options);
    return ToolFail(argv[0], "unknown verb '" + verb + "'");
}

// Registers the command under "profile" with its usage line and Profile as the entry point.
const ToolCommand kProfile("profile",
                           "set|get|list|delete [NAME] [--encoder E] [--args A] [--ext X] "
                           "[--dsp CHAIN] [--dest FOLDER] [--pattern P] [--batch B] [--active] [--full]",
                           Profile);

} // namespace
