// The note on the tracks an output left out: nothing where nothing is missed, and why where
// the container takes no more.
#include <gtest/gtest.h>

#include "engine/words/KRALeftOutTracks.h"

TEST(LeftOutTracks, APictureMissesNothingAndAContainerSaysWhy)
{
    EXPECT_TRUE(KRALeftOutTracksNote({1, 1}, {0, 0}, KRAOutputKind{false, true, XStr(), XStr()}).IsEmpty());
    EXPECT_EQ(KRALeftOutTracksNote({2, 1}, {2, 0},
                                   KRAOutputKind{false, false, XStr(L"the AVI container holds no subtitles"), XStr()}),
              XStr(L"Kept 0 of 1 subtitle track: the AVI container holds no subtitles"));
    EXPECT_EQ(KRALeftOutTracksNote({2, 1}, {1, 0},
                                   KRAOutputKind{false, false, XStr(L"the AVI container holds no subtitles"), XStr()}),
              XStr(L"Kept 1 of 2 sound tracks; Stream Selection chooses others. Kept 0 of 1 subtitle track: the AVI "
                   L"container holds no subtitles"));
    EXPECT_EQ(KRALeftOutTracksNote({2, 1}, {1, 0},
                                   KRAOutputKind{false, false, XStr(L"the FLV container holds no subtitles"),
                                                 XStr(L"the FLV container holds one sound track")}),
              XStr(L"Kept 1 of 2 sound tracks: the FLV container holds one sound track; kept 0 of 1 subtitle track: "
                   L"the FLV container holds no subtitles"));
}

// Tracks the user named one by one (Stream Selection's "Second") are what was asked: the others
// go unsaid, but a named one the output lacks is still said.
TEST(LeftOutTracks, TracksTheUserNamedAreNoLoss)
{
    KRAOutputKind named;
    named.soundNamed = 1;
    named.subtitlesNamed = 1;
    EXPECT_TRUE(KRALeftOutTracksNote({2, 2}, {1, 1}, named).IsEmpty());
    EXPECT_EQ(KRALeftOutTracksNote({2, 2}, {1, 0}, named), XStr(L"Kept 0 of 2 subtitle tracks; Stream Selection "
                                                                L"chooses others"));
    KRAOutputKind dropped;
    dropped.subtitlesDropped = true;
    dropped.noSubtitles = XStr(L"the WAV container holds no subtitles");
    EXPECT_TRUE(KRALeftOutTracksNote({1, 1}, {1, 0}, dropped).IsEmpty()) << "'-sn' asked for none";
    named.soundNamed = 2;
    named.oneSoundTrack = XStr(L"the WAV container holds one sound track");
    EXPECT_EQ(KRALeftOutTracksNote({3, 0}, {1, 0}, named),
              XStr(L"Kept 1 of 3 sound tracks: the WAV container holds one sound track"));
}
