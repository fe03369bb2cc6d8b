#pragma once

// File and directory helpers of the older image library. Functions whose names
// begin with "_wf" take wide paths (32-bit code points, converted to UTF-8);
// the others take UTF-8 paths. A path too long for a helper's buffer fails with
// ENAMETOOLONG instead of being cut.

#include <cstdio>

extern "C" {

// 0, or the error number.
int fdelete(const char* path);
// 0, or the error number; replaces an existing target on the same file system.
int fmove(const char* from, const char* to);
// The file's size in bytes; 0 when it cannot be examined.
unsigned long fsize(const char* path);
unsigned long _wfsize(const wchar_t* path);

// Copies a file in 4096-byte blocks, replacing any target: 0 on success; -1 when
// the source cannot be opened; -2 when the target cannot be opened (or is the
// source itself); -3 when a block is written short; the error number when a
// stream reports an error at the end or the target cannot be closed.
int _wfcopy(const wchar_t* from, const wchar_t* to);
// The same (short writes are reported here too).
int _wfcopyOVWR(const wchar_t* from, const wchar_t* to);

// Flush to storage: 0 on success, -1 on failure (errno set).
int FSyncDirectory(const char* path);
int FSyncFno(int fd);
int FSyncFile(FILE* f);
int FSyncPath(const char* path);

// Directory trees; '\' counts as a separator for _wfmkdir, _wfcreatedir and
// _wfdeletepath. Results: 0, or the error number of the failure.

// Creates every directory of the path (mode 0700); existing directories are fine.
int _wfmkdir(const wchar_t* path);
// Creates the directories of the path's prefixes, and the whole path when
// `last` is nonzero; stops at the first failure.
int _wfcreatedir(const wchar_t* path, int last);
// Deletes the directory with everything in it (symbolic links are removed, not followed);
// 0 also when it does not exist.
int _wfdeletedir(const wchar_t* path);
// Deletes the file (or empty directory) and then its parent directories up to
// the first that cannot be removed, whose error number is returned (0 when the
// path has no '/' left).
int _wfdeletepath(const wchar_t* path, int isDirectory);

// Copies the tree below `from` into `to`: each entry goes to `to` + "/" + its name.
// A folder entry has its target made as by _wfmkdir (with every missing parent,
// `to` included) and is copied recursively; a file entry is announced to
// `progress` (when given) with its source path and `arg`, then copied. `to`
// itself is not made, so a file entry fails while it is missing. Every entry is
// tried; the result is 0 or the first failure (an error number, or the negative
// result of a file copy); EINVAL when `to` lies inside `from`.
int _wfcopydir(const wchar_t* from, const wchar_t* to);
int _wfcopydir2(const wchar_t* from, const wchar_t* to, void (*progress)(const wchar_t* path, unsigned long arg),
                unsigned long arg);

}  // extern "C"
