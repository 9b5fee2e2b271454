#include "setup/KREAudioOptions.h"

#include "engine/words/KRAContainers.h"

// A film page offers the sound its container's family is made for. The MOV family's players
// (Apple's, phones, TVs) play AAC, though ffmpeg writes Opus and Vorbis into an MP4 too; a
// Matroska file is offered each of AAC, Opus and Vorbis it holds (WebM refuses AAC). A copy of
// the source's sound is offered where AAC, the sound most films come with, fits. The pages of
// other containers write their sound themselves.
KREAudioOptions KREAudioOptions::createForFormat(const QString& format)
{
    KREAudioOptions options;
    const KRAContainer* row = KRAContainerNamed(format.toLower().toStdWString());
    if (!row || !(KRAInMovFamily(*row) || KRAInMatroskaFamily(*row)))
        return options;
    const bool aac = KRAHoldsSound(*row, L"aac");
    if (aac)
        options.addAAC();
    if (KRAInMatroskaFamily(*row) && KRAHoldsSound(*row, L"opus"))
        options.addOpus();
    if (KRAInMatroskaFamily(*row) && KRAHoldsSound(*row, L"vorbis"))
        options.addVorbis();
    if (aac)
        options.addCopy();
    return options;
}

int KREAudioOptions::optionFromArgs(const QString& args) const
{
    for (int i = 0; i < m_switches.size(); ++i) {
        if (args.contains(m_switches[i]))
            return i;
    }
    return 0;
}

// Profiles stored by the macOS program name its AAC encoder "aac_at", which no Linux ffmpeg
// has: the pages write ffmpeg's own "aac", and since "-acodec aac" is part of "-acodec aac_at"
// a stored profile still reads back as this choice.
void KREAudioOptions::addAAC()
{
    add(QStringLiteral("Audio Stream: Re-encode to AAC"), QStringLiteral("-acodec aac"));
}

void KREAudioOptions::addOpus()
{
    add(QStringLiteral("Audio Stream: Re-encode to Opus"), QStringLiteral("-acodec libopus"));
}

void KREAudioOptions::addVorbis()
{
    add(QStringLiteral("Audio Stream: Re-encode to Vorbis"), QStringLiteral("-acodec libvorbis"));
}

void KREAudioOptions::addCopy()
{
    add(QStringLiteral("Audio Stream: Copy 1:1 From Source"), QStringLiteral("-acodec copy"));
}

void KREAudioOptions::add(const QString& label, const QString& option)
{
    m_labels.append(label);
    m_switches.append(option);
}
