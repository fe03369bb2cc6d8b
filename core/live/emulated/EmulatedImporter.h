#pragma once

// The importer of the camera emulator, over the constant file tree of EmulatedFileTree.h.
// Locations become paths through the storage's pathTo (the emulated storage's folders under
// "/fs/user_space"). Listings answer on a thread of their own after a fixed delay (images
// 300 ms, files 500 ms, work folders 200 ms); an import waits 100 ms, then reports progress in
// steps of 51200 bytes every 100 ms up to the listed size, and delivers the file's short
// placeholder text as its bytes.
//
// On the calling thread: an import of a path that no file has reports
// std::errc::no_such_file_or_directory at once; a location the storage rejects throws its
// exception (temp: std::system_error with remote errc 1; out of range: std::invalid_argument).
//
// cancelAll sets the cancel flag, and every new operation clears it first, once, on the
// calling thread (an import also when it is refused there): an operation reports
// quarn::import::errc::cancelled when its next check, after its current wait, finds the flag
// set. An operation started after the cancel runs normally, and so does an earlier one that
// checks only after that start.
// The importer owns its operations' threads: destruction wakes every waiting operation, lets
// each report cancelled once and waits for them all, so no callback runs after the destructor
// returns. An operation started during destruction (from one of those callbacks) is refused
// with a logged warning and gets no callback. The importer, or the emulated camera that owns
// it, may also be destroyed from one of its operations' callbacks: that operation's thread is
// not waited for and, once the callback returns, touches nothing of the importer (an import
// destroyed from its progress callback then reports cancelled on that thread). The storage
// must outlive the importer.

#include <memory>
#include <string>
#include <vector>

#include "core/live/import/Importer.h"

namespace quarn::live::remote {
class Storage;
}

namespace quarn::live::import {

class EmulatedOperations;

class EmulatedImporter : public Importer {
public:
    explicit EmulatedImporter(remote::Storage const& storage);
    ~EmulatedImporter() override;

    // The folder's entries (folders as is-directory entries of size 0), followed, when
    // recursive, by the complete listing of each sub-folder in order. Throws std::system_error
    // with std::errc::no_such_file_or_directory for a folder that has no listing.
    std::vector<FileInfo> listFilesFromDir(FolderReference const& folder, bool recursive) const;
    // The absolute path: the location's base path joined with the reference's path (a folder's
    // without a trailing '/').
    std::string toAbsPath(FolderReference const& folder) const;
    std::string toAbsPath(FileReference const& file) const;
    // The placeholder bytes of the file; std::runtime_error for a path that no file has.
    std::vector<unsigned char> createFileContentForFile(FileReference const& file) const;

protected:
    void listImagesImpl(FolderReference const& folder, FileListCallback const& onFiles, ErrorCallback const& onError,
                        bool recursive) override;
    void listFilesImpl(FolderReference const& folder, FileListCallback const& onFiles, ErrorCallback const& onError,
                       bool recursive) override;
    void listWorkfoldersImpl(FolderReference const& folder, FolderListCallback const& onFolders,
                             ErrorCallback const& onError, bool recursive) override;
    void importFileImpl(FileReference const& file, BytesCallback const& onBytes, ErrorCallback const& onError,
                        ProgressCallback const& onProgress) override;
    void cancelAllImpl() override;

private:
    template <typename Entries, typename Compute>
    void startListing(std::chrono::milliseconds delay, std::function<void(Entries)> const& onSuccess,
                      ErrorCallback const& onError, Compute compute);

    remote::Storage const& storage_;
    std::unique_ptr<EmulatedOperations> operations_;
};

}  // namespace quarn::live::import
