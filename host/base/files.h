// Files the host reads and writes.
//
// Inputs must be regular files: a FIFO or a device would block a render
// forever or never end. Outputs are written to a temporary file beside their
// target and renamed into place only once complete and on disk, so a failed,
// refused or interrupted write never destroys what was there before.
#pragma once
#include <string>
#include <vector>

// Opens a regular file for reading without blocking on a FIFO first.
// Returns the descriptor, or -1 with "cannot read 'PATH': why" in err.
int in_open(const std::string &path, std::string *err);

// True when the two names lead to one file: the same existing file (through
// links too), or, for names not yet existing, the same name in the same
// folder.
bool same_file(const std::string &a, const std::string &b);

// Checks that an output can be made at path before any work is done: the
// folder exists and takes new files (tried with a file made and removed at
// once), and path, if it exists, is a regular file we may replace.
bool out_check(const std::string &path, std::string *err);

// Bytes free for an ordinary user in path's folder; -1 when unknown.
double out_room(const std::string &path);

// A size in the unit that fits: "512 bytes", "3.9 kB", "3.9 MB", "5.53 GB".
std::string size_text(double bytes);

// Folders a save makes. dir_check says, without making anything, whether
// dir is a folder that takes new files or could be made with its parents
// (no part of the path is a file, the nearest existing one takes new
// entries). dir_make makes dir and its missing parents and lists what it
// made, so a failed save can take them away again with dir_unmake.
bool dir_check(const std::string &dir, std::string *err);
bool dir_make(const std::string &dir, std::vector<std::string> *made, std::string *err);
void dir_unmake(const std::vector<std::string> &made);

// The folder part of path ("." for a bare name) and the last part.
std::string path_folder(const std::string &path);
std::string path_base(const std::string &path);

// A write past the file-size limit (ulimit -f) then fails with EFBIG and is
// reported like any other write error, instead of killing the process
// before it can remove its unfinished file.
void out_no_xfsz();

// A file being written: tmp lies in the folder of the target, so the final
// rename stays on one file system and is atomic.
struct OutTmp {
    std::string path;  // the target (a symbolic link's target: the link stays)
    std::string tmp;
    int fd = -1;
    OutTmp() = default;
    OutTmp(const OutTmp &) = delete;
    OutTmp &operator=(const OutTmp &) = delete;
    ~OutTmp();         // an unfinished file is removed, also when unwinding
};

// Checks path as out_check does and creates the temporary file.
bool out_begin(OutTmp *o, const std::string &path, std::string *err);
// Flushes the file to disk, gives it the permissions a new file (or the
// file it replaces) would have, and renames it into place.
bool out_finish(OutTmp *o, std::string *err);
// Closes and removes the temporary file; the target stays as it was.
void out_drop(OutTmp *o);
