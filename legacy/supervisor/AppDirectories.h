#pragma once
// Folders of the older image library: system configuration, temporary files, images, maps,
// include files and the journal.
//
// Each folder has a built-in default, most of them below the user's home folder ("HOME"); a
// getter that finds its folder empty computes the default. A setter copies its text as it is
// (nothing checked); an empty text makes the next get compute the default again. A returned
// pointer stays valid until the same folder is next set (getExecutablePath: until its next call).

extern "C" {

const char* getVolname();
const char* getBinaryPath();
void setBinaryPath(const char* path);
// The binary folder + "/bin", recomputed on every call.
const char* getExecutablePath();
const char* getSysPath();
void setSysPath(const char* path);
// The binary folder as it was at the first call, kept for good.
const char* getBinSysPath();
// "TMPDIR", else "TMP", else "TEMP" (empty values count as unset), else "/tmp".
const char* getTmpPath();
void setTmpPath(const char* path);
// The environment's temporary folder (not the set one) + "/.mod".
const char* getHiddenTmpPath();
const char* getFlashTmpPath();
void setFlashTmpPath(const char* path);
const char* getMapPath();
void setMapPath(const char* path);
const char* getImgPath();
void setImgPath(const char* path);
const char* getExtImgPath();
void setExtImgPath(const char* path);
const char* getIncludePath();
void setIncludePath(const char* path);
const char* getJournalPath();
void setJournalPath(const char* path);
const char* getFlashTopDir();
const char* getFtpRootPath();
void setFtpRootPath(const char* path);

}  // extern "C"
