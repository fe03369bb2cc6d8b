#include "core/import/CurlEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <set>
#include <stdexcept>
#include <string>

#include <curl/curl.h>

#include "core/import/CurlError.h"
#include "core/import/CurlHandles.h"
#include "core/import/ImportError.h"
#include "core/import/Import.h"
#include "tests/core/import/support/CapturedLog.h"
#include "tests/core/import/support/GlobalInitCalls.h"
#include "tests/core/import/support/PeerUnderTest.h"
#include "tests/core/import/support/Transfers.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/VirtualSlot.h"

namespace quarn::import {
namespace {

using testing::DataDelivery;
using testing::FilesDelivery;
using testing::PeerKind;
using testing::PeerUnderTest;
using testing::pollUntilDelivered;

std::set<std::string> withoutDots(std::vector<FileObject> const& files) {
    std::set<std::string> names;
    for (auto const& file : files) {
        if (file.name != "." && file.name != "..") {
            names.insert(file.name);
        }
    }
    return names;
}

// The engine against each real peer.
class EngineAgainstPeer : public ::testing::TestWithParam<PeerKind> {
protected:
    PeerUnderTest peer{GetParam()};
    CurlEngine engine;
};

TEST_P(EngineAgainstPeer, ListsAFolderAndDownloadsEveryEntryByItsUrl) {
    FilesDelivery listing;
    auto request = peer.request("");
    request.url.pop_back();  // without its trailing "/": the engine adds it
    engine.listFiles(request, listing.onValue(), listing.onError());
    pollUntilDelivered(engine, listing);
    auto const files = listing.value();
    EXPECT_EQ(withoutDots(files), (std::set<std::string>{"hello.txt", "a#b.jpg", "with space.jpg",
                                                          "\xc3\xa5ngstr\xc3\xb6m.jpg", "big.bin", "sub"}));
    for (auto const& file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(file.url, peer.url("") + file.name);  // the name as listed, unescaped
        EXPECT_EQ(file.isFolder, file.name == "sub" || file.name == "." || file.name == "..");
        if (file.name == "hello.txt") {
            EXPECT_EQ(file.size, 5);
        }
    }
    // "#", spaces and UTF-8 in names download through the listed URLs.
    for (auto const& name : PeerUnderTest::namedFiles()) {
        SCOPED_TRACE(name);
        auto const entry = std::find_if(files.begin(), files.end(), [&](FileObject const& f) { return f.name == name; });
        ASSERT_NE(entry, files.end());
        auto fileRequest = peer.request("");
        fileRequest.url = entry->url;
        DataDelivery download;
        engine.download(fileRequest, download.onValue(), download.onError());
        pollUntilDelivered(engine, download);
        EXPECT_EQ(testing::text(download.value()), name);
    }
}

TEST_P(EngineAgainstPeer, ReportsProgressOnTheFirstTickAndWhenTheCountGrows) {
    struct Tick {
        std::string url;
        long long current;
        long long total;
    };
    std::vector<Tick> ticks;
    auto request = peer.request("big.bin");
    request.progress = [&](std::string const& url, long long current, long long total) {
        ticks.push_back({url, current, total});
    };
    DataDelivery download;
    engine.download(request, download.onValue(), download.onError());
    pollUntilDelivered(engine, download);
    EXPECT_EQ(download.value().size(), PeerUnderTest::bigFileSize);
    ASSERT_GE(ticks.size(), 2u);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].url, request.url);
        if (i > 0) {
            EXPECT_GT(ticks[i].total, 0);
            EXPECT_GT(ticks[i].current, ticks[i - 1].current);
        }
    }
    EXPECT_EQ(ticks.back().current, static_cast<long long>(PeerUnderTest::bigFileSize));
    EXPECT_EQ(ticks.back().total, static_cast<long long>(PeerUnderTest::bigFileSize));
}

TEST_P(EngineAgainstPeer, AnActionAbortEndsTheTransferWithCode42) {
    auto request = peer.request("big.bin");
    request.action = [] { return DownloadAction::abort; };
    DataDelivery download;
    engine.download(request, download.onValue(), download.onError());
    pollUntilDelivered(engine, download);
    auto const ec = download.error();
    EXPECT_EQ(ec, make_curl_error_code(42));
    EXPECT_EQ(ec, std::errc::operation_canceled);
    EXPECT_EQ(ec, errc::cancelled);
}

TEST_P(EngineAgainstPeer, CancelReportsEveryPendingTransferOnceWithCode42) {
    std::vector<std::unique_ptr<DataDelivery>> downloads;
    for (int i = 0; i < 3; ++i) {
        downloads.push_back(std::make_unique<DataDelivery>());
        engine.download(peer.request("big.bin"), downloads.back()->onValue(), downloads.back()->onError());
    }
    FilesDelivery listing;
    engine.listFiles(peer.request("sub/"), listing.onValue(), listing.onError());
    engine.poll();
    engine.cancel();
    for (auto const& download : downloads) {
        EXPECT_EQ(download->error(), errc::cancelled);
    }
    EXPECT_EQ(listing.error(), std::errc::operation_canceled);
    EXPECT_FALSE(engine.poll());
    for (auto const& download : downloads) {
        EXPECT_EQ(download->count(), 1);
    }
    EXPECT_EQ(listing.count(), 1);
}

TEST_P(EngineAgainstPeer, FailuresArriveAsCurlCodes) {
    DataDelivery missing;
    engine.download(peer.request("missing.jpg"), missing.onValue(), missing.onError());
    pollUntilDelivered(engine, missing);
    EXPECT_EQ(missing.error(), make_curl_error_code(peer.missingFileCode()));

    DataDelivery refused;
    engine.download(peer.wronglyAuthenticated("hello.txt"), refused.onValue(), refused.onError());
    pollUntilDelivered(engine, refused);
    EXPECT_EQ(refused.error(), make_curl_error_code(peer.refusedLoginCode()));
}

TEST_P(EngineAgainstPeer, RecursiveListingEndsThroughASymlinkLoop) {
    Import import(engine);
    FilesDelivery tree;
    import.listFilesAndFolders(peer.request(""), tree.onValue(), tree.onError(), true);
    import.startRun();
    ASSERT_TRUE(quarn::testing::eventually([&] { return tree.count() > 0; }, std::chrono::seconds(60)));
    import.stopRun();
    EXPECT_EQ(tree.count(), 1);
    if (peer.kind() == PeerKind::http) {
        // The server follows the link and lists it as a folder, again and again.
        EXPECT_EQ(tree.error(), std::errc::too_many_symbolic_link_levels);
        return;
    }
    // FTP and SFTP list the link as a link, which is no folder.
    auto const files = tree.value();
    auto const names = withoutDots(files);
    EXPECT_TRUE(names.count("c.jpg"));
    EXPECT_TRUE(names.count("loop"));
    for (auto const& file : files) {
        if (file.name == "c.jpg") {
            EXPECT_EQ(file.url, peer.url("sub/c.jpg"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, EngineAgainstPeer,
                         ::testing::Values(PeerKind::ftp, PeerKind::sftp, PeerKind::http),
                         [](auto const& instance) { return testing::nameOf(instance.param); });

}  // namespace
}  // namespace quarn::import

namespace quarn::import {
namespace {

TEST(CurlEngine, ARefusedKeyFileThrowsAndLeavesNothingToCancel) {
    CurlEngine engine;
    testing::DataDelivery delivery;
    Request request;
    request.url = "sftp://127.0.0.1:1/x";
    // libcurl refuses option texts longer than 8 000 000 bytes.
    std::string const tooLong(8000001, 'k');
    for (bool const publicKey : {true, false}) {
        request.credentials = SshCredentials{"user", publicKey ? tooLong : "pub", publicKey ? "priv" : tooLong};
        testing::CapturedLog log;
        try {
            engine.download(request, delivery.onValue(), delivery.onError());
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), publicKey ? "curlEngine, unable to load public keyfile"
                                             : "curlEngine, unable to load private keyfile");
        }
        EXPECT_TRUE(log.contains(publicKey ? "curlEngine, unable to load public keyfile: kkk"
                                           : "curlEngine, unable to load private keyfile: kkk"));
    }
    engine.cancel();
    EXPECT_FALSE(engine.poll());
    EXPECT_EQ(delivery.count(), 0);
}

TEST(CurlEngine, ATooLongAddressFailsItsTransferWhileATooLongUserNameIsRefused) {
    CurlEngine engine;
    // libcurl refuses option texts longer than 8 000 000 bytes.
    std::string const tooLong(8000001, 'a');
    Request request;
    request.url = "http://127.0.0.1:1/" + tooLong;
    DataDelivery failed;
    engine.download(request, failed.onValue(), failed.onError());
    pollUntilDelivered(engine, failed);
    EXPECT_EQ(failed.error(), make_curl_error_code(CURLE_URL_MALFORMAT));
    // Without its user name the login would go out anonymously: refused before anything is sent.
    request.url = "ftp://127.0.0.1:1/";
    request.credentials = PlainCredentials{tooLong, "secret"};
    DataDelivery refused;
    EXPECT_THROW(engine.download(request, refused.onValue(), refused.onError()), std::runtime_error);
    engine.cancel();
    EXPECT_FALSE(engine.poll());
    EXPECT_EQ(refused.count(), 0);
}

using quarn::test::virtualSlot;

// Engines built elsewhere against this interface rely on its table: the destructor's two
// entries, then download, listFiles, poll and cancel; later operations only after them.
TEST(Engine, KeepsItsVirtualOperationsInTheirOrder) {
    EXPECT_EQ(virtualSlot(&Engine::download), 2);
    EXPECT_EQ(virtualSlot(&Engine::listFiles), 3);
    EXPECT_EQ(virtualSlot(&Engine::poll), 4);
    EXPECT_EQ(virtualSlot(&Engine::cancel), 5);
    EXPECT_GT(virtualSlot(&Engine::waitForActivity), 5);
    EXPECT_GT(virtualSlot(&Engine::downloadToFile), 5);
}

// A download that a cancel callback starts is reached by the same cancel: every transfer still
// pending when cancel returns has been reported, and the engine is left empty.
TEST(CurlEngine, ATransferStartedByACancelCallbackIsCancelledToo) {
    quarn::testing::ScratchDirectory root;
    testing::writeTextFile(root / "a.txt", "a");
    Request request;
    request.url = "file://" + (root / "a.txt");
    DataDelivery first;
    DataDelivery second;
    {
        CurlEngine engine;
        engine.download(request, first.onValue(), [&](std::error_code ec) {
            first.onError()(ec);
            engine.download(request, second.onValue(), second.onError());
        });
        engine.cancel();
        EXPECT_EQ(second.count(), 1);
        EXPECT_FALSE(engine.poll());
    }
    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(first.error(), errc::cancelled);
    EXPECT_EQ(second.count(), 1);
    EXPECT_EQ(second.error(), errc::cancelled);
}

// A download that a local listing's callback starts while cancel runs is reached by the same
// cancel, whether cancel reports the listing itself or joins its thread as it delivers.
TEST(CurlEngine, ATransferStartedByALocalListingCallbackDuringCancelIsCancelledToo) {
    quarn::testing::ScratchDirectory root;
    testing::writeTextFile(root / "a.txt", "a");
    Request file;
    file.url = "file://" + (root / "a.txt");
    Request folder;
    folder.url = "file://" + root.path();
    DataDelivery first;
    DataDelivery started;
    std::promise<void> firstCancelled;
    auto const cancelling = firstCancelled.get_future().share();
    {
        CurlEngine engine;
        engine.download(file, first.onValue(), [&](std::error_code ec) {
            first.onError()(ec);
            firstCancelled.set_value();
        });
        auto const startDownload = [&] { engine.download(file, started.onValue(), started.onError()); };
        engine.listFiles(
            folder,
            [&](std::vector<FileObject>) {
                cancelling.wait();  // delivers only once cancel has ended the transfers
                startDownload();
            },
            [&](std::error_code) { startDownload(); });
        engine.cancel();
        EXPECT_EQ(started.count(), 1);
        EXPECT_FALSE(engine.poll());
    }
    EXPECT_EQ(first.error(), errc::cancelled);
    EXPECT_EQ(started.error(), errc::cancelled);
}

// libcurl sets itself up inside the first easy handle; the engine, the escaping and curlInit
// never call its global initialisation themselves.
TEST(CurlEngine, LeavesLibcurlsGlobalSetUpToLibcurl) {
    quarn::testing::ScratchDirectory root;
    testing::writeTextFile(root / "a.txt", "a");
    {
        CurlEngine engine;
        Request request;
        request.url = "file://" + (root / "a.txt");
        DataDelivery delivery;
        engine.download(request, delivery.onValue(), delivery.onError());
        pollUntilDelivered(engine, delivery);
        EXPECT_EQ(testing::text(delivery.value()), "a");
    }
    EXPECT_STREQ(urlEncode("a b").get(), "a%20b");
    EXPECT_TRUE(curlInit());
    EXPECT_EQ(testing::globalInitCalls(), 0);
}

TEST(CurlEngine, AnIdleEngineHasNothingToPollOrCancel) {
    CurlEngine engine;
    EXPECT_FALSE(engine.poll());
    engine.cancel();
    EXPECT_FALSE(engine.poll());
}

// A peer may send listing lines of any length: each is parsed or dropped, and the listing arrives.
TEST(CurlEngine, ListsAFolderWhoseListingHoldsVeryLongLines) {
    quarn::testing::ScratchDirectory root;
    std::string const longName(1 << 20, 'n');
    testing::writeTextFile(root / ".listing", "-rw-r--r-- 1 u g 3 Jan 5 2019 " + longName + "\r\n" +
                                                  "01-15-19 10:30" + std::string(1 << 20, ' ') + "dos.jpg\r\n" +
                                                  std::string(1 << 20, '?') + "\r\n" +
                                                  "-rw-r--r-- 1 u g 3 Jan 5 2019 last.jpg\r\n");
    testing::HttpPeer peer(root.path());
    CurlEngine engine;
    FilesDelivery listing;
    Request request;
    request.url = peer.url("");
    engine.listFiles(request, listing.onValue(), listing.onError());
    pollUntilDelivered(engine, listing);
    EXPECT_EQ(testing::namesOf(listing.value()), (std::vector<std::string>{longName, "dos.jpg", "last.jpg"}));
}

}  // namespace
}  // namespace quarn::import
