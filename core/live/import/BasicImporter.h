#pragma once

// The importer over a camera's storage service. Each operation resolves its (location,
// path) reference into a camera path through the storage (the location's base path joined
// with the path in the camera's own path syntax), lets the storage's request command build
// the transfer request for that path, and lists or downloads through a transfer front-end of
// its own. Listed entries come back as (location, path) references again.
//
// The active folder is reported below the image base when it lies there: with the active
// folder /m/img/100 and the image base /m/img, (active, x.jpg) settles to
// (imageBase, /100/x.jpg). The image-base path is read once and kept for the importer's life.
//
// Threads and failures:
// - Every operation reads the camera's root path synchronously on the calling thread; a
//   failed read throws std::system_error there. A location the storage rejects throws its
//   exception there too. A path with a ".." that climbs above its base reports
//   std::errc::no_such_file_or_directory under root and std::errc::permission_denied
//   elsewhere, before the call returns.
// - Later steps run on the threads that deliver the storage's answers and on the transfer
//   front-end's thread; no lock is held while a callback runs.
// - cancelAll ends the transfers under way; an operation still resolving its request is not
//   stopped and starts its transfer afterwards. Destroying the importer ends the transfers
//   and every pending operation: steps that arrive afterwards never touch the destroyed
//   importer or the storage; each operation still reports once, cancelled, or with the
//   storage's own code when its path read or request command failed. The destructor first
//   waits for the steps already under way on other threads (each a call into the storage or
//   the transfer front-end, with the callbacks these answer at once, a request callback of
//   withRequest included), so a callback must not wait for a thread that is destroying the
//   importer. A callback of a step on the storage's threads may destroy the importer
//   itself; one the transfer front-end delivers on its own thread (listings, downloaded
//   bytes, transfer errors) must not: destroying the importer joins that thread, which
//   cannot join itself.
//
// The storage must outlive the importer.

#include <functional>
#include <memory>
#include <string>

#include "core/import/Request.h"
#include "core/live/import/Importer.h"

namespace quarn::live::remote {
class Storage;
}

namespace quarn::live::import {

namespace detail {
struct BasicImporterState;
}

class BasicImporter : public Importer {
public:
    using RequestCallback = std::function<void(quarn::import::Request, Location, std::string)>;

    // Starts the transfer front-end's thread; sends nothing to the camera.
    explicit BasicImporter(remote::Storage& storage);
    ~BasicImporter() override;

    // Resolves the reference into a transfer request; onRequest receives it with the
    // reference the resolution settled on. What onRequest throws is logged and dropped: the
    // operation has reported already.
    void withRequest(Location location, std::string const& path, RequestCallback const& onRequest,
                     ErrorCallback const& onError);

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
    // Writes the bytes to the local file as they arrive (beside it, renamed over it when
    // complete): a file past the in-memory download limit still reaches its local path.
    void importFileToImpl(FileReference const& file, std::string const& localPath, DoneCallback const& onDone,
                          ErrorCallback const& onError, ProgressCallback const& onProgress) override;

private:
    // Resolves the file's request, narrows its progress reports to the file, and hands it to
    // start(transfers, request).
    template <typename Start>
    void download(FileReference const& file, ErrorCallback const& onError, ProgressCallback const& onProgress,
                  Start const& start);

    // Shared with the steps in flight, which hold it weakly.
    std::shared_ptr<detail::BasicImporterState> state_;
};

#ifdef CALVORA_TEST_HOOKS
namespace detail {
// Tests only: called by every step of an operation once it is let through, before it runs,
// so that a test can hold a step there while the importer is destroyed. Empty: nothing.
void setStepHookForTests(std::function<void()> hook);
}  // namespace detail
#endif

// The reference of a listed entry of the folder: the folder's location with the folder path
// joined to what follows the request's URL in the entry's URL; an entry URL outside the
// request's URL gives (root, the URL's path). Defined for FileReference and FolderReference.
template <typename Reference>
Reference makeReferenceFrom(FolderReference const& folder, std::string const& requestUrl,
                            std::string const& entryUrl);

}  // namespace quarn::live::import
