/*
 * These tests drive Import and the recursive listing against scratch folders, a local HTTP peer
 * and small fake engines. A request goes from Import to its Engine, and the result comes back
 * through one of two callbacks, either into a delivery object or into a future. Transfers from the
 * peer advance only while someone polls, by hand, through run() or on the background thread,
 * whereas local folder listings finish without polling. Callbacks refer to the delivery objects,
 * so listings must have ended or been cancelled before those go away.
 */
#include "core/import/Import.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>

#include "core/import/CurlEngine.h"
#include "core/import/CurlError.h"
#include "core/import/ImportError.h"
#include "core/import/detail/CallbacksToFuture.h"
#include "tests/core/import/support/CapturedLog.h"
#include "tests/core/import/support/Peers.h"
#include "tests/core/import/support/Transfers.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::import {
namespace {

using testing::DataDelivery;
using testing::FilesDelivery;
using testing::namesOf;

Request local(std::string const& folder) {
    Request request;
    request.url = "file://" + folder;
    return request;
}

// Local listings contain "." and "..", which most checks do not care about. The other names keep
// their order, so results can still be compared as sequences.
std::vector<std::string> withoutDots(std::vector<std::string> names) {
    names.erase(std::remove_if(names.begin(), names.end(), [](auto const& n) { return n == "." || n == ".."; }),
                names.end());
    return names;
}

// Waits on a future that another thread or an earlier call completes; it does not poll, so a
// transfer needs a running background thread or a cancel first. get() uses the future up, so each
// one can be passed here once.
template <typename T>
T waitFor(std::future<T>& future) {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
}

// Makes one level only, so a parent has to be made before its child. The function returns void
// because ASSERT_EQ leaves it with a plain return.
void makeFolder(std::string const& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

TEST(Import, ConstructionAndTheBackgroundThread) {
    try {
        Import(std::unique_ptr<Engine>());
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "engine must not be null");
    }

    Import import;
    import.stopRun();  // no thread: returns at once
    import.run();      // nothing pending: returns after one poll
    import.startRun();
    // A second start is refused while the first thread runs. After stopRun the object can be
    // started again, as the lines below the check do.
    try {
        import.startRun();
        ADD_FAILURE() << "no exception";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "Import object already has a background thread");
    }
    import.stopRun();
    import.startRun();

    Import moved(std::move(import));  // stopped first, as moving requires
    EXPECT_EQ(getVersion(), "1.7.0");
    auto const hash = getCommitHash();
    EXPECT_EQ(hash.size(), 40u);
    EXPECT_TRUE(std::all_of(hash.begin(), hash.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }))
        << hash;
}

// An engine that counts the listings it starts and leaves the work to a CurlEngine.
class CountingEngine final : public Engine {
public:
    void download(Request const& request, std::function<void(std::vector<std::uint8_t>)> const& onData,
                  std::function<void(std::error_code)> const& onError) override {
        engine_.download(request, onData, onError);
    }
    // The recursive listing starts its sub-listings through the same Engine interface, so they are
    // counted too. Counting comes before the call, so a listing is already counted when its result
    // arrives.
    void listFiles(Request const& request, std::function<void(std::vector<FileObject>)> const& onFiles,
                   std::function<void(std::error_code)> const& onError) override {
        ++listings;
        engine_.listFiles(request, onFiles, onError);
    }
    bool poll() override { return engine_.poll(); }
    void cancel() override { engine_.cancel(); }
    void waitForActivity(std::chrono::milliseconds maxWait) override { engine_.waitForActivity(maxWait); }

    // Atomic because a sub-listing may be started on the thread that delivers its parent's result,
    // while the test reads the number on its own thread.
    std::atomic<int> listings{0};

private:
    CurlEngine engine_;
};

// An engine with work for a number of polls; it counts polls and the waits asked of it.
class ScriptedEngine final : public Engine {
public:
    // Transfers are accepted and dropped, with neither callback called, since only the polling
    // matters here.
    void download(Request const&, std::function<void(std::vector<std::uint8_t>)> const&,
                  std::function<void(std::error_code)> const&) override {}
    void listFiles(Request const&, std::function<void(std::vector<FileObject>)> const&,
                   std::function<void(std::error_code)> const&) override {}
    // With busyPolls at 3 the calls see 3, 2 and 1 and return true; the fourth sees 0, returns
    // false and leaves -1. A value below zero therefore tells that an idle poll has taken place.
    bool poll() override {
        ++polls;
        return busyPolls-- > 0;
    }
    void cancel() override {}
    void waitForActivity(std::chrono::milliseconds) override { ++waits; }

    // The counters are atomic because the background thread changes them while the test thread
    // reads them.
    std::atomic<int> busyPolls{0};
    std::atomic<int> polls{0};
    std::atomic<int> waits{0};
};

TEST(ImportDriving, RunAndTheBackgroundThreadOnlyYieldBetweenPolls) {
    ScriptedEngine engine;
    Import import(engine);
    engine.busyPolls = 3;
    import.run();
    EXPECT_EQ(engine.polls, 4);  // three busy polls, then the idle one that ends it

    engine.busyPolls = 3;
    import.startRun();
    // Waiting for a value below zero makes sure that the thread has gone through the busy polls
    // and at least one idle one before it is stopped.
    ASSERT_TRUE(quarn::testing::eventually([&] { return engine.busyPolls < 0; }));
    import.stopRun();
    // Neither way of driving the engine may block in waitForActivity, so the count stays at zero
    // over both runs.
    EXPECT_EQ(engine.waits, 0);
}

class LocalFolder : public ::testing::Test {
protected:
    // Declared before import, so it is destroyed after it: the folder outlives the listings that
    // read it.
    quarn::testing::ScratchDirectory root;
    Import import;

    void SetUp() override {
        testing::writeTextFile(root / "a.jpg", "a");
        testing::writeTextFile(root / "b.txt", "b");
        // A folder with an image's name shows whether a filter goes by the kind of entry or by the
        // extension alone.
        makeFolder(root / "c.jpg");
    }
};

TEST_F(LocalFolder, FiltersKeepImagesFoldersOrBothInListingOrder) {
    // All four listings are started before the first is awaited, so they may overlap. Nothing
    // polls, as local listings complete on threads of their own.
    auto all = import.listImagesAndFolders(local(root.path()), false);
    auto images = import.listImages(local(root.path()));
    auto folders = import.listFolders(local(root.path()), false);
    FilesDelivery everything;
    import.listFilesAndFolders(local(root.path()), everything.onValue(), everything.onError(), false);

    // The folder "c.jpg" is left out despite its extension, and so are "." and "..", since
    // listImages keeps files only.
    EXPECT_EQ(namesOf(waitFor(images).value()), std::vector<std::string>{"a.jpg"});
    ASSERT_TRUE(quarn::testing::eventually([&] { return everything.count() == 1; }));
    auto const listed = everything.value();
    EXPECT_EQ(withoutDots(namesOf(listed)).size(), 3u);

    // The system decides the order of a directory, so the expected order is taken from the
    // unfiltered listing. Dots are folders and stay in on both sides.
    std::vector<std::string> expected;  // folders and images, in the order of the listing
    for (auto const& file : listed) {
        if (file.isFolder || file.name == "a.jpg") expected.push_back(file.name);
    }
    EXPECT_EQ(namesOf(waitFor(all).value()), expected);

    std::vector<std::string> folderNames;
    for (auto const& folder : waitFor(folders).value()) folderNames.push_back(folder.name);
    EXPECT_EQ(withoutDots(folderNames), std::vector<std::string>{"c.jpg"});
}

TEST_F(LocalFolder, RecursiveListingDeliversTheParentFirstThenEachSubTreeOnce) {
    makeFolder(root / "d");
    makeFolder(root / "d/e");
    testing::writeTextFile(root / "c.jpg/in-c.jpg", "");
    testing::writeTextFile(root / "d/e/deep.png", "");

    FilesDelivery tree;
    import.listFilesAndFolders(local(root.path()), tree.onValue(), tree.onError(), true);
    ASSERT_TRUE(quarn::testing::eventually([&] { return tree.count() > 0; }));
    auto const names = namesOf(tree.value());
    // The parent's six entries (with "." and ".."), then c.jpg's three and d's three
    // (e with its own three) in the order they arrive; "." and ".." never descended into.
    ASSERT_EQ(names.size(), 6u + 3u + 3u + 3u);
    // The first six names are compared as a set: the parent must come first as a block, but the
    // order inside a folder is not fixed.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 6),
              (std::set<std::string>{".", "..", "a.jpg", "b.txt", "c.jpg", "d"}));
    for (char const* name : {"in-c.jpg", "e", "deep.png"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    }
    // Gives the index of the first match, which identifies the entry because the names asked for
    // occur once each.
    auto const position = [&](char const* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(position("a.jpg"), position("in-c.jpg"));
    // "e" is an entry of "d" and "deep.png" lies inside "e", so a folder's own entry comes before
    // its contents at deeper levels too.
    EXPECT_LT(position("e"), position("deep.png"));

    // The filter also applies below the top. Only "b.txt" is dropped, while "d" and "e" stay
    // because they are folders, not because of their names.
    auto images = import.listImagesAndFolders(local(root.path()), true);
    auto const filtered = withoutDots(namesOf(waitFor(images).value()));
    EXPECT_EQ(std::set<std::string>(filtered.begin(), filtered.end()),
              (std::set<std::string>{"a.jpg", "c.jpg", "in-c.jpg", "d", "e", "deep.png"}));
}

// The future form helper takes the import object, its callback form, the request and the
// form's further arguments, and passes them on as given.
// Depth first, a wide tree is listed long before the depth limit is met: the folder cap ends it.
TEST_F(LocalFolder, ATreeOfMoreFoldersThanTheCapFailsWithAnErrorOfItsOwn) {
    // With the top folder and c.jpg, 2 + 8 + 8 * 8 = 74 folders.
    for (int i = 0; i < 8; ++i) {
        std::string const folder = root / ("f" + std::to_string(i));
        makeFolder(folder);
        for (int j = 0; j < 8; ++j) makeFolder(folder + "/g" + std::to_string(j));
    }
    // "." and ".." of each folder, a.jpg, b.txt, c.jpg, the f and the g folders.
    std::size_t const entries = 74 * 2 + 3 + 8 + 8 * 8;
    // Gives the caps to set, the number of listings that must have been started by the end, and
    // whether the result is the error or the full list.
    struct Case { ListingCaps caps; int listings; bool refused; };
    // Both caps are inclusive: 74 folders with 223 entries just pass. With 50 folders allowed, the
    // 51st listing is not started. With 222 entries allowed all 74 listings still run, because
    // each adds at least "." and "..", so at most 221 entries are held before the last one.
    Case const cases[] = {{ListingCaps{50, maximumListedEntries}, 50, true},
                          {ListingCaps{74, entries}, 74, false},
                          {ListingCaps{74, entries - 1}, 74, true},
                          {ListingCaps{}, 74, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.caps.folders) + " folders, " + std::to_string(c.caps.entries) + " entries");
        // A fresh engine for each case starts the count at zero.
        CountingEngine engine;
        FilesDelivery tree;
        listFilesRecursive(engine, local(root.path()), tree.onValue(), tree.onError(), c.caps);
        ASSERT_TRUE(quarn::testing::eventually([&] { return tree.count() > 0; }));
        EXPECT_EQ(engine.listings.load(), c.listings);
        if (c.refused) {
            EXPECT_EQ(tree.error(), errc::listing_too_large);
        } else {
            EXPECT_EQ(tree.value().size(), entries);
        }
        // The delivery object is declared after the engine and so destroyed before it; the threads
        // that call it must have ended by then.
        engine.cancel();  // waits for the listing threads
    }
}

TEST_F(LocalFolder, AFutureFormCallsItsCallbackFormWithTheRequestAndTheFurtherArguments) {
    testing::writeTextFile(root / "c.jpg/in-c.jpg", "");
    struct Case { bool recursive; std::set<std::string> names; };
    // The expected names differ with the flag, so the test notices if the helper loses it: only
    // the recursive listing reaches "in-c.jpg".
    Case const cases[] = {{false, {"a.jpg", "c.jpg"}}, {true, {"a.jpg", "c.jpg", "in-c.jpg"}}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.recursive ? "recursive" : "this folder only");
        // The result type is spelled out, and the helper picks the callback form from the
        // overloads that share this name. Request and flag follow in the order in which that form
        // takes them.
        auto future = detail::callbacksToFuture<Import, std::vector<FileObject>>(import, &Import::listImagesAndFolders,
                                                                                 local(root.path()), c.recursive);
        auto const names = withoutDots(namesOf(waitFor(future).value()));
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.names);
    }
    // Without further arguments the request is passed on alone.
    auto images = detail::callbacksToFuture<Import, std::vector<FileObject>>(import, &Import::listImages,
                                                                             local(root.path()));
    EXPECT_EQ(namesOf(waitFor(images).value()), std::vector<std::string>{"a.jpg"});
}

TEST_F(LocalFolder, CancelJoinsRunningLocalListingsSoEachHasReportedOnceWhenItReturns) {
    CurlEngine engine;
    std::vector<std::unique_ptr<FilesDelivery>> listings;
    for (int i = 0; i < 40; ++i) {
        // Each delivery object is allocated by itself, so its address stays the same when the
        // vector grows while listings are already calling back.
        listings.push_back(std::make_unique<FilesDelivery>());
        engine.listFiles(local(root.path()), listings.back()->onValue(), listings.back()->onError());
    }
    // Listings may be waiting, running or finished at this point. The counts below are read
    // without further waiting, which is only right because cancel joins the threads.
    engine.cancel();
    // Each listing either delivered its entries in time or was cancelled, never both,
    // and none calls back after cancel has returned.
    for (auto const& listing : listings) {
        // A count of 0 would mean a lost report, 2 a listing that was both delivered and
        // cancelled.
        EXPECT_EQ(listing->count(), 1);
    }
}

TEST(ImportFutures, ReadyAfterRunAndCancelledWithTheAbortedCode) {
    quarn::testing::ScratchDirectory root;
    testing::writeTextFile(root / "hello.txt", "hello");
    testing::HttpPeer peer(root.path());
    Import import;

    Request request;
    request.url = peer.url("hello.txt");
    auto download = import.downloadFile(request);
    // run() drives the transfer on this thread and returns when nothing is pending. The wait of
    // zero seconds only asks whether the future is ready.
    ASSERT_TRUE(quarn::testing::eventually([&] {
        import.run();
        return download.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(testing::text(download.get().value()), "hello");

    // This request has to be still open when cancel is called; one poll sets it going first.
    request.url = peer.url("stall");
    auto stalled = import.downloadFile(request);
    import.poll();
    import.cancel();
    auto const result = waitFor(stalled);
    // The first check goes through the condition shared by both categories. The second asks for
    // the very code, so curl's 42 has to reach the future unchanged.
    EXPECT_EQ(result.error(), errc::cancelled);
    EXPECT_EQ(result.error(), make_curl_error_code(42));
}

TEST(ImportFutures, DestroyingTheImportCancelsPendingOperations) {
    quarn::testing::ScratchDirectory root;
    testing::HttpPeer peer(root.path());
    // Declared outside the block, like the future, because both receive their result while the
    // Import is being destroyed.
    DataDelivery pending;
    std::future<Result<std::vector<std::uint8_t>>> future;
    {
        Import import;
        Request request;
        request.url = peer.url("stall");
        import.downloadFile(request, pending.onValue(), pending.onError());
        future = import.downloadFile(request);
        import.startRun();
    }
    // Read without waiting: the destructor has to stop the background thread and report every open
    // operation before it returns.
    EXPECT_EQ(pending.error(), std::errc::operation_canceled);
    EXPECT_EQ(waitFor(future).error(), std::errc::operation_canceled);
}

TEST(ImportFutures, TheFirstDeliveryWinsAndAZeroCodeIsRefused) {
    // The helper calls this function at once with its two callbacks, so the value 7 is stored
    // before the future is handed back.
    auto future = detail::callbacksToFuture<int>([](auto onValue, auto onError) {
        onValue(7);
        onError(make_curl_error_code(42));  // dropped
        onValue(8);                         // dropped
    });
    EXPECT_EQ(waitFor(future).value(), 7);

    // A zero code means success and would give a result with neither value nor error. The
    // exception passes through the starting function and out of the helper to its caller.
    EXPECT_THROW(detail::callbacksToFuture<int>([](auto, auto onError) { onError(std::error_code()); }),
                 std::invalid_argument);
}

TEST(ImportBackgroundThread, ACallbackThatThrowsIsLoggedAndTheThreadGoesOn) {
    quarn::testing::ScratchDirectory root;
    testing::writeTextFile(root / "hello.txt", "hello");
    testing::HttpPeer peer(root.path());
    testing::CapturedLog log;
    Import import;
    Request request;
    request.url = peer.url("hello.txt");
    import.downloadFile(request, [](std::vector<std::uint8_t>) { throw std::runtime_error("callback failure"); },
                        [](std::error_code) {});
    import.startRun();
    ASSERT_TRUE(quarn::testing::eventually([&] { return log.contains("callback failure"); }));
    // Nothing restarts the thread, so this second download can only complete if the same thread
    // survived the exception.
    auto after = import.downloadFile(request);
    EXPECT_EQ(testing::text(waitFor(after).value()), "hello");
}

TEST(RecursiveListing, TheFirstFailureEndsItWithOneReport) {
    quarn::testing::ScratchDirectory root;
    // Two sub-folders whose listings both fail (no listing text behind them).
    testing::writeTextFile(root / ".listing",
                           "drwxr-xr-x 2 u g 0 Jan 5 2019 x\r\n"
                           "drwxr-xr-x 2 u g 0 Jan 5 2019 y\r\n"
                           "-rw-r--r-- 1 u g 3 Jan 5 2019 a.jpg\r\n");
    testing::HttpPeer peer(root.path());
    // No Import is involved: the listing works on any Engine, and the test does the polling
    // itself.
    CurlEngine engine;
    FilesDelivery tree;
    Request request;
    request.url = peer.url("");
    listFilesRecursive(engine, request, tree.onValue(), tree.onError());
    // Polling goes on after the first report until the engine is idle, so that the failure of the
    // second folder has its chance to be reported wrongly.
    while (engine.poll() || tree.count() == 0) {
        engine.waitForActivity(std::chrono::milliseconds(10));
    }
    engine.cancel();  // nothing is left to report
    // Code 22 is curl's error for an HTTP error status. It reaches the caller as it came from the
    // sub-folder's listing.
    EXPECT_EQ(tree.error(), make_curl_error_code(22));
}

TEST(RecursiveListing, FoldersThatEachLinkToThemselvesTwiceEndAtTheDepthLimit) {
    quarn::testing::ScratchDirectory root;
    testing::HttpPeer peer(root.path());  // 40 ms per listing of "twoloops/"
    // Declared before import, which works on this engine and so must be destroyed first.
    CountingEngine engine;
    Import import(engine);
    FilesDelivery tree;
    Request request;
    request.url = peer.url("twoloops/");
    import.listFilesAndFolders(request, tree.onValue(), tree.onError(), true);
    import.startRun();
    // A hang guard: depth first, the limit is met after 33 listings of 40 ms.
    ASSERT_TRUE(quarn::testing::eventually([&] { return tree.count() > 0; }, std::chrono::seconds(60)));
    import.stopRun();
    EXPECT_EQ(tree.count(), 1);
    EXPECT_EQ(tree.error(), std::errc::too_many_symbolic_link_levels);
    // The top folder is listed at depth 0 and then one folder for each allowed level, 33 in all
    // with a limit of 32. Following both links everywhere would take 2^33 - 1 listings, so the
    // first path to reach the limit has to end the whole listing.
    EXPECT_EQ(engine.listings.load(), recursionLimit + 1);
}

// A peer that answers by depth, a thousand folders a level down to 30 levels and a thousand files
// there, is listed until the entries held pass the cap; the listing then fails with an error of
// its own.
TEST(RecursiveListing, APeerThatFansOutByDepthEndsAtTheEntryCap) {
    quarn::testing::ScratchDirectory root;
    testing::HttpPeer peer(root.path());
    CountingEngine engine;
    Import import(engine);
    FilesDelivery tree;
    Request request;
    request.url = peer.url("fanout/");
    import.listFilesAndFolders(request, tree.onValue(), tree.onError(), true);
    import.startRun();
    // A hang guard: depth first, 30 listings of 1001 entries and 70 of 1000 pass the cap.
    ASSERT_TRUE(quarn::testing::eventually([&] { return tree.count() > 0; }, std::chrono::seconds(60)));
    import.stopRun();
    EXPECT_EQ(tree.count(), 1);
    auto const error = tree.error();
    EXPECT_EQ(error, errc::listing_too_large);
    // The name is a char pointer; the std::string on the other side makes this compare the text
    // and not the addresses.
    EXPECT_EQ(error.category().name(), std::string("import"));
    EXPECT_EQ(error.message(), "Recursive listing stopped: more than 10000 folders or 100000 entries");
    // After 99 listings 30 * 1001 + 69 * 1000 = 99030 entries are held, and the 100th makes it
    // 100030, over 100000. The folder cap does not step in although some 30000 folders have been
    // seen, because it counts the folders listed, not those found.
    EXPECT_EQ(engine.listings.load(), 100);
}

// Lists "top/" (one folder, "sub") at the first poll; the listing of "top/sub" is refused at once,
// by throwing or by reporting through onError before listFiles returns.
class RefusingEngine final : public Engine {
public:
    explicit RefusingEngine(bool throws) : throws_(throws) {}
    void download(Request const&, std::function<void(std::vector<std::uint8_t>)> const&,
                  std::function<void(std::error_code)> const&) override {}
    void listFiles(Request const& request, std::function<void(std::vector<FileObject>)> const& onFiles,
                   std::function<void(std::error_code)> const& onError) override {
        if (request.url == "top/") {
            // Held back until poll, so listFilesRecursive has returned before the first result
            // arrives.
            pending_ = onFiles;
        } else if (throws_) {
            // This runs inside the callback that poll is calling, as the sub-listing is started
            // while the parent's entries are being handled.
            throw std::invalid_argument("refused");
        } else {
            onError(std::make_error_code(std::errc::permission_denied));
        }
    }
    bool poll() override {
        // The callback is taken out before it is called. It runs once, and a listing started from
        // within it finds the slot empty.
        if (auto onFiles = std::exchange(pending_, nullptr)) {
            onFiles({FileObject{"sub", "top/sub", {}, 0, true}});
        }
        return false;
    }
    void cancel() override {}

private:
    bool const throws_;
    std::function<void(std::vector<FileObject>)> pending_;
};

// A sub-listing that cannot start ends the listing with its code; the caller's own onError that
// throws meanwhile is not swallowed with it but leaves poll, as any callback's exception does.
TEST(RecursiveListing, ASubListingThatCannotStartEndsItAndTheCallersExceptionLeavesPoll) {
    for (bool throws : {true, false}) {
        SCOPED_TRACE(throws ? "start throws" : "start reports at once");
        RefusingEngine engine(throws);
        FilesDelivery tree;
        Request request;
        request.url = "top/";
        listFilesRecursive(engine, request, tree.onValue(), tree.onError());
        engine.poll();
        // One poll is enough, since the refusal happens inside it. A thrown std::invalid_argument
        // is turned into the matching standard code, and a reported code is passed on as it is.
        EXPECT_EQ(tree.error(), throws ? std::errc::invalid_argument : std::errc::permission_denied);

        // The first engine has already given out its one listing, so the second part needs a new
        // one.
        RefusingEngine again(throws);
        int calls = 0;
        listFilesRecursive(again, request, [](std::vector<FileObject>) {}, [&](std::error_code) {
            ++calls;
            throw std::runtime_error("caller's failure");
        });
        EXPECT_THROW(again.poll(), std::runtime_error);
        // The exception from onError must not be taken for another failure to start, which would
        // report a second time.
        EXPECT_EQ(calls, 1);
    }
}

// Each folder is listed at its name percent-encoded: "a%41" is not "aA", and "b?c" is no query.
TEST(RecursiveListing, ListsEachFolderByItsOwnName) {
    quarn::testing::ScratchDirectory root;
    testing::writeTextFile(root / ".listing",
                           "drwxr-xr-x 2 u g 0 Jan 5 2019 a%41\r\n"
                           "drwxr-xr-x 2 u g 0 Jan 5 2019 b?c\r\n"
                           "drwxr-xr-x 2 u g 0 Jan 5 2019 with space #1\r\n");
    // "aA" and "b" are decoys that the top listing does not mention. If a name were decoded or cut
    // at the question mark, their listings would be read and "in aA.jpg" or "in b.jpg" would turn
    // up in the result.
    for (char const* folder : {"a%41", "aA", "b?c", "b", "with space #1"}) {
        makeFolder(root / folder);
        testing::writeTextFile(root / (std::string(folder) + "/.listing"),
                               std::string("-rw-r--r-- 1 u g 3 Jan 5 2019 in ") + folder + ".jpg\r\n");
    }
    testing::HttpPeer peer(root.path());
    CurlEngine engine;
    FilesDelivery tree;
    Request request;
    request.url = peer.url("");
    listFilesRecursive(engine, request, tree.onValue(), tree.onError());
    // Everything runs on this thread: poll moves the transfers on, and the short wait keeps the
    // loop from spinning between them.
    ASSERT_TRUE(quarn::testing::eventually([&] {
        engine.poll();
        if (tree.count() > 0) return true;
        engine.waitForActivity(std::chrono::milliseconds(10));
        return false;
    }));
    // Keyed by name, so the order in which the sub-folders arrive does not matter.
    std::map<std::string, std::string> urls;
    for (auto const& file : tree.value()) urls[file.name] = file.url;
    // Addresses stay the folder's address followed by the name as listed.
    EXPECT_EQ(urls, (std::map<std::string, std::string>{
                        {"a%41", peer.url("a%41")},
                        {"b?c", peer.url("b?c")},
                        {"with space #1", peer.url("with space #1")},
                        {"in a%41.jpg", peer.url("a%41/in a%41.jpg")},
                        {"in b?c.jpg", peer.url("b?c/in b?c.jpg")},
                        {"in with space #1.jpg", peer.url("with space #1/in with space #1.jpg")},
                    }));
}

}  // namespace
}  // namespace quarn::import
