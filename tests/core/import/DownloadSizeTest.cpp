// Downloads from a peer that never stops sending: a download into memory ends at its size
// limit, a download into a local file writes the bytes as they arrive, ends at its own limit,
// and never leaves a partial file behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <curl/curl.h>

#include "core/import/CurlEngine.h"
#include "core/import/CurlError.h"
#include "core/import/Import.h"
#include "core/utilities/FileSystem.h"
#include "tests/core/import/support/Peers.h"
#include "tests/core/import/support/Transfers.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::import {
namespace {

using testing::DataDelivery;
using testing::HttpPeer;
using testing::pollUntilDelivered;

// A signed 64-bit type, so that multiples such as 4 * mebibyte (4194304) are computed in long
// long.
constexpr long long mebibyte = 1024 * 1024;

// What a download into a file reported: true for done.
using FileDelivery = testing::Delivery<bool>;

Request plainRequest(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

// The engine reports a finished file without a value, so the lambda turns that into the value
// true. A file download can then be waited for with pollUntilDelivered like a download that yields
// data.
void startFileDownload(Engine& engine, Request const& request, std::string const& path, FileDelivery& delivery) {
    engine.downloadToFile(
        request, path, [onValue = delivery.onValue()] { onValue(true); }, delivery.onError());
}

// The names in the folder, sorted.
std::vector<std::string> sortedEntriesOf(std::string const& folder) {
    // The order of directory_iterator is unspecified, hence the sort below. It leaves out "." and
    // "..", so an empty folder gives an empty list.
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The peer is built on root while downloads go to local, so a listing of local shows only what a
// test or the engine put there. The order of the members matters: peer takes root.path() in its
// initialiser, so root must be declared first.
class EndlessPeer : public ::testing::Test {
protected:
    quarn::testing::ScratchDirectory root;
    quarn::testing::ScratchDirectory local;
    HttpPeer peer{root.path()};

    // Without a Content-Length, and with one of 2^62 bytes.
    std::vector<std::string> const endlessPaths{"endless", "endless-sized"};
};

TEST_F(EndlessPeer, AMemoryDownloadEndsAtItsLimitWithAClearError) {
    // The default is 1073741824 bytes; the test lowers it to 1048576 so that the limit is reached
    // quickly.
    EXPECT_EQ(CurlEngineSettings{}.maximumDownloadSize, 1LL << 30);
    CurlEngineSettings settings;
    settings.maximumDownloadSize = mebibyte;
    // A declared size can be refused before the body arrives, while a body without one can only be
    // stopped by counting its bytes, so both paths are tried.
    for (auto const& path : endlessPaths) {
        SCOPED_TRACE(path);
        DataDelivery delivery;
        CurlEngine engine(settings);
        engine.download(plainRequest(peer.url(path)), delivery.onValue(), delivery.onError());
        pollUntilDelivered(engine, delivery);
        auto const ec = delivery.error();
        EXPECT_EQ(ec, make_curl_error_code(CURLE_FILESIZE_EXCEEDED));
        EXPECT_EQ(ec.message(), "Maximum file size exceeded");
    }
}

TEST_F(EndlessPeer, ARemoteListingEndsAtTheMemoryLimit) {
    CurlEngineSettings settings;
    settings.maximumDownloadSize = mebibyte;
    testing::FilesDelivery delivery;
    CurlEngine engine(settings);
    engine.listFiles(plainRequest(peer.url("endless")), delivery.onValue(), delivery.onError());
    pollUntilDelivered(engine, delivery);
    EXPECT_EQ(delivery.error(), make_curl_error_code(CURLE_FILESIZE_EXCEEDED));
}

TEST_F(EndlessPeer, AFileDownloadEndsAtItsLimitAndLeavesTheLocalFileAsItWas) {
    CurlEngineSettings settings;
    // Only the limit for files is lowered. The one for memory keeps its default of 1 GiB, so
    // stopping early cannot be due to it.
    settings.maximumFileDownloadSize = 2 * mebibyte;
    std::string const target = local / "IR_0001.jpg";
    // The old content shows that bytes which arrive before the limit do not reach the target
    // itself.
    testing::writeTextFile(target, "before");
    for (auto const& path : endlessPaths) {
        SCOPED_TRACE(path);
        FileDelivery delivery;
        CurlEngine engine(settings);
        startFileDownload(engine, plainRequest(peer.url(path)), target, delivery);
        pollUntilDelivered(engine, delivery);
        EXPECT_EQ(delivery.error(), make_curl_error_code(CURLE_FILESIZE_EXCEEDED));
        EXPECT_EQ(testing::readTextFile(target), "before");
        // The folder is shared by both rounds, so a partial file left by either would appear here
        // as a second name.
        EXPECT_EQ(sortedEntriesOf(local.path()), std::vector<std::string>{"IR_0001.jpg"});
    }
}

TEST_F(EndlessPeer, ACancelledFileDownloadRemovesWhatItHadWritten) {
    FileDelivery delivery;
    // The settings stay at their defaults because the transfer must still be running when it is
    // cancelled; a limit below 4 MiB would end it first.
    CurlEngine engine;
    startFileDownload(engine, plainRequest(peer.url("endless")), local / "IR_0001.jpg", delivery);
    // The bytes are on disk while they arrive, in a file beside the local one.
    auto const partialFileHolds = [&](std::uintmax_t size) {
        auto const entries = sortedEntriesOf(local.path());
        // The count is tested first, since front() on an empty list is undefined and the folder is
        // empty until the partial file appears. rfind with position 0 matches only at the start,
        // so it serves as a prefix test.
        return entries.size() == 1u && entries.front().rfind("IR_0001.jpg.partial-", 0) == 0 &&
               std::filesystem::file_size(local / entries.front()) >= size;
    };
    ASSERT_TRUE(quarn::testing::eventually([&] {
        engine.poll();
        engine.waitForActivity(std::chrono::milliseconds(10));
        return partialFileHolds(4 * mebibyte);
    }));
    // Nothing has been reported so far, so the error read after cancel() must come from the
    // cancellation.
    EXPECT_EQ(delivery.count(), 0);

    // No poll follows: cancel() itself has to report the error and remove the partial file before
    // it returns.
    engine.cancel();
    EXPECT_EQ(delivery.error(), make_curl_error_code(CURLE_ABORTED_BY_CALLBACK));
    EXPECT_TRUE(sortedEntriesOf(local.path()).empty());
}

class FileDownload : public ::testing::Test {
protected:
    quarn::testing::ScratchDirectory root;
    quarn::testing::ScratchDirectory local;
    HttpPeer peer{root.path()};
    std::vector<std::uint8_t> bytes;

    // The fixed seed gives the same 3145728 bytes on each run, and random content makes a lost,
    // repeated or swapped block show up in the comparison. The size lies above the 1 MiB memory
    // limit that one of the tests sets. writeFile returns an error that is false on success.
    void SetUp() override {
        std::mt19937 random(15);
        bytes.resize(3 * mebibyte);
        std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<std::uint8_t>(random()); });
        ASSERT_FALSE(filesystem::writeFile(root / "big.bin", bytes));
    }
};

TEST_F(FileDownload, IsNotBoundByTheMemoryLimit) {
    CurlEngineSettings settings;
    settings.maximumDownloadSize = mebibyte;
    // The import takes ownership of the engine, so from here on the transfer is driven through
    // import.poll() and import.run().
    Import import(std::make_unique<CurlEngine>(settings));
    std::string const target = local / "big.bin";
    testing::writeTextFile(target, "before");

    FileDelivery done;
    import.downloadFileTo(
        plainRequest(peer.url("big.bin")), target, [onValue = done.onValue()] { onValue(true); }, done.onError());
    ASSERT_TRUE(quarn::testing::eventually([&] {
        import.poll();
        return done.count() > 0;
    }));
    EXPECT_TRUE(done.value());
    EXPECT_EQ(filesystem::readFileU8(target).value(), bytes);
    EXPECT_EQ(sortedEntriesOf(local.path()), std::vector<std::string>{"big.bin"});

    // The same file into memory is refused.
    auto memory = import.downloadFile(plainRequest(peer.url("big.bin")));
    import.run();
    // The file has 3 MiB and the memory limit is 1 MiB, so the same import that has just saved it
    // to disk must refuse it here.
    EXPECT_EQ(memory.get().error(), make_curl_error_code(CURLE_FILESIZE_EXCEEDED));
}

TEST_F(FileDownload, ReplacesALocalFileWhoseNameIsNearTheFileSystemsLimit) {
    // Common file systems allow 255 bytes for a name. Appending just ".partial-" to this one would
    // give 259, so the temporary name cannot simply be the whole local name with a suffix.
    std::string const name = std::string(246, 'n') + ".bin";  // 250 bytes
    std::string const target = local / name;
    testing::writeTextFile(target, "before");
    FileDelivery delivery;
    CurlEngine engine;
    startFileDownload(engine, plainRequest(peer.url("big.bin")), target, delivery);
    pollUntilDelivered(engine, delivery);
    EXPECT_TRUE(delivery.value());
    EXPECT_EQ(filesystem::readFileU8(target).value(), bytes);
    EXPECT_EQ(sortedEntriesOf(local.path()), std::vector<std::string>{name});
}

TEST_F(FileDownload, ALocalFileThatCannotBeWrittenReportsTheSystemError) {
    FileDelivery delivery;
    CurlEngine engine;
    startFileDownload(engine, plainRequest(peer.url("big.bin")), local / "missing/big.bin", delivery);
    pollUntilDelivered(engine, delivery);
    // make_error_code gives a code of the generic category, and two error codes are equal only
    // when category and value both match. The folder "missing" was not created, and the empty
    // listing below shows that the engine does not create it either.
    EXPECT_EQ(delivery.error(), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_TRUE(sortedEntriesOf(local.path()).empty());
}

TEST_F(FileDownload, AFailedTransferLeavesNoFile) {
    FileDelivery delivery;
    CurlEngine engine;
    // The peer's folder has no such file, so the request fails with an HTTP error status, and the
    // body of that answer must not end up as a local file.
    startFileDownload(engine, plainRequest(peer.url("missing.bin")), local / "missing.bin", delivery);
    pollUntilDelivered(engine, delivery);
    EXPECT_EQ(delivery.error(), make_curl_error_code(CURLE_HTTP_RETURNED_ERROR));
    EXPECT_TRUE(sortedEntriesOf(local.path()).empty());
}

}  // namespace
}  // namespace quarn::import
