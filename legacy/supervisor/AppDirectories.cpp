#include "legacy/supervisor/AppDirectories.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace {

enum Folder {
    kBinary,
    kExecutable,
    kSys,
    kBinSys,
    kTmp,
    kHiddenTmp,
    kFlashTmp,
    kMap,
    kImg,
    kExtImg,
    kInclude,
    kJournal,
    kFlashTop,
    kFtpRoot,
    kFolderCount
};

// The process-wide folder texts. A lock makes concurrent first gets and sets safe; it does not
// keep a returned pointer valid across a later set of the same folder.
struct Folders {
    std::mutex mutex;
    std::string text[kFolderCount];  // guarded by mutex
};

// Never destroyed, so that code running at process exit may still ask for a folder.
Folders& folders() {
    static Folders* instance = new Folders();
    return *instance;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string homeFolder() {
    return environment("HOME");
}

// The first of TMPDIR, TMP and TEMP that holds a value; an empty value counts as unset, so
// that files meant for the temporary folder never land in the root folder.
std::string environmentTmpFolder() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
        const char* value = std::getenv(name);
        if (value && *value != '\0')
            return value;
    }
    return "/tmp";
}

std::string defaultOf(Folders& f, Folder folder);

// The folder's text, filled with its default when empty. Caller holds f.mutex.
const std::string& lockedGet(Folders& f, Folder folder) {
    std::string& text = f.text[folder];
    if (text.empty())
        text = defaultOf(f, folder);
    return text;
}

std::string defaultOf(Folders& f, Folder folder) {
    switch (folder) {
    case kBinary: return homeFolder() + "/VREX/usr";
    case kExecutable: return lockedGet(f, kBinary) + "/" + "bin";
    case kSys: return homeFolder() + "/VREX/system";
    case kBinSys: return lockedGet(f, kBinary);
    case kTmp: return environmentTmpFolder();
    case kHiddenTmp: return environmentTmpFolder() + "/.mod";
    case kFlashTmp: return "/tmp";
    case kMap: return lockedGet(f, kSys) + "/" + "maps";
    case kImg: return homeFolder() + "/VREX/images";
    case kExtImg: return homeFolder() + "/VREX/images";
    case kInclude: return lockedGet(f, kSys) + "/" + "include.d";
    case kJournal: return lockedGet(f, kSys) + "/" + "journal.d";
    case kFlashTop: return homeFolder() + "/VREX";
    case kFtpRoot: return "/Library/CameraFiles";
    case kFolderCount: break;
    }
    return std::string();
}

const char* get(Folder folder) {
    Folders& f = folders();
    std::scoped_lock guard(f.mutex);
    return lockedGet(f, folder).c_str();
}

void set(Folder folder, const char* path) {
    Folders& f = folders();
    std::scoped_lock guard(f.mutex);
    f.text[folder] = path ? path : "";
}

}  // namespace

extern "C" {

const char* getVolname() { return "/"; }

const char* getBinaryPath() { return get(kBinary); }
void setBinaryPath(const char* path) { set(kBinary, path); }

const char* getExecutablePath() {
    Folders& f = folders();
    std::scoped_lock guard(f.mutex);
    f.text[kExecutable] = defaultOf(f, kExecutable);
    return f.text[kExecutable].c_str();
}

const char* getSysPath() { return get(kSys); }
void setSysPath(const char* path) { set(kSys, path); }

const char* getBinSysPath() { return get(kBinSys); }

const char* getTmpPath() { return get(kTmp); }
void setTmpPath(const char* path) { set(kTmp, path); }

const char* getHiddenTmpPath() { return get(kHiddenTmp); }

const char* getFlashTmpPath() { return get(kFlashTmp); }
void setFlashTmpPath(const char* path) { set(kFlashTmp, path); }

const char* getMapPath() { return get(kMap); }
void setMapPath(const char* path) { set(kMap, path); }

const char* getImgPath() { return get(kImg); }
void setImgPath(const char* path) { set(kImg, path); }

const char* getExtImgPath() { return get(kExtImg); }
void setExtImgPath(const char* path) { set(kExtImg, path); }

const char* getIncludePath() { return get(kInclude); }
void setIncludePath(const char* path) { set(kInclude, path); }

const char* getJournalPath() { return get(kJournal); }
void setJournalPath(const char* path) { set(kJournal, path); }

const char* getFlashTopDir() { return get(kFlashTop); }

const char* getFtpRootPath() { return get(kFtpRoot); }
void setFtpRootPath(const char* path) { set(kFtpRoot, path); }

}  // extern "C"
