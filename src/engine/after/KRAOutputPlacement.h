// The last step of a run: its finished output takes the destination's name. It replaces only
// what the run was told to replace, and only when that is still the very file it was.
//
// A destination that was absent when the run started is written without replacing anything
// (an atomic move that fails when the name is taken): a file another program, another batch
// or another instance of the program put there meanwhile stays. A destination that existed
// (the user chose to replace it) is replaced only when it is still that file, unchanged
// (device, inode, size, modification time). When the name was taken or changed meanwhile both
// files are kept: the output moves to the first free "NAME (2).EXT", "NAME (3).EXT", … beside
// it, and the run fails with the reason, so that nothing deletes its source.
#pragma once

#include <optional>
#include <string>

#include "xclass/XFileIdentity.h"
#include "xclass/XFileInUse.h"
#include "xclass/XStr.h"

struct KRAPlacement {
    bool moved = false; // the output now has the destination's name
    XStr refused;       // why it was not moved there (another file took the name, the move failed); empty when it was
    XStr keptAs;        // where the output was kept instead; empty when nowhere
};

// destAtStart: the destination's stamp when the run started; one that does not exist when
// there was no file.
KRAPlacement KRAPlaceOutput(const XStr& temporary, const XStr& dest, const XFileStamp& destAtStart);

// The first "NAME (N).EXT" (N from 2) beside path that names nothing, NAME shortened by whole
// characters when the whole would pass the longest name the folder takes; none after many tries.
[[nodiscard]] std::optional<XStr> KRAFreeNameBeside(const XStr& path);

// Which file the output moved to dest is, on a volume whose inode numbers go with the name
// rather than the file (sshfs): the identity dest shows now when a look at it past the cache
// finds what the program wrote (wrote: the look taken before the move; same size, modification
// time and bytes read), else produced, the identity it had before, which dest then does not
// have.
XFileId KRAPlacedOutputId(const XStr& dest, const XFileLook& wrote, const XFileId& produced);
