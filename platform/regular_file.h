// Files the program reads whole and saves by replacing them: only ever a regular file, or a link
// that leads to one (dotfiles kept elsewhere and linked in). A device, a FIFO, a socket, a folder or
// a link that leads nowhere is refused before anything opens it, and is never renamed over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

struct RegularFile {
    enum class State {
        regular,  // `path` is the file, the link's end for a link
        absent,   // nothing there (not even a link): `path` may be made
        refused,  // `what` says what stands there, e.g. "a FIFO" or "a link to a folder (/x/y)"
        unusable, // lstat failed: `error`
    };
    State state = State::absent;
    std::string path;
    std::string what;
    int error = 0;
};

// Looks at `path` without following links; a link is followed only to the regular file it ends at.
RegularFile look_at(const std::string& path);

// The bytes of the regular file that look_at found, opened without following a link and without
// waiting for a writer: 0, or an errno (EFBIG when it holds more than `most` bytes). Something else
// put in its place meanwhile turns `file` into refused, and gives ENOTSUP.
int read_regular(RegularFile& file, std::string& bytes, std::size_t most);

struct Replaced {
    bool ok = false;
    std::string what; // refused: what stands there (as RegularFile::what)
    int error = 0;    // neither: the errno of what failed
};

// Saves `bytes` as the file at `path`: written to a new file beside the regular file (or in the
// place of nothing) and renamed into its place. The rename never lands on anything but a regular
// file: what stands there is looked at again, and where the kernel allows it the two are exchanged
// and exchanged back when what came out is not a regular file. The old file's permissions are kept.
Replaced replace_regular(const std::string& path, std::string_view bytes);

} // namespace platform
