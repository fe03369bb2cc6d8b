// Network clients of a served image while the application refills it again and again, with and
// without text comment and visible parameter records: readers of the entries and of the change
// counters, writers of the entries, and a subscriber of a counter and of an entry. Every request
// is answered with an answer it may give, no counter goes back, and after the last refill the
// entries and the saved records are exactly the last image's. The program runs under
// ThreadSanitizer as well.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/FffTags.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/resourcetree/ResourceServerTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/Eventually.h"

namespace served_refills {
namespace {

using Image = CSystemImage;
using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;

const std::string kImage = ".image.sysimgInstances.main.";
const std::string kLabel = kImage + "textComments.curr.1.label";
const std::string kParam = kImage + "visibleParams.list.1.param";
const char* const kCounters[] = {"modCountTotal", "modCountRecall", "textComments.modCount", "visibleParams.modCount"};
constexpr int kReaders = 2;
constexpr int kWriters = 2;

// An image with one comment and one visible parameter; the comment names the round.
void FillImage(VREX::CImageBuffer& buffer, const std::string& comment) {
    sitest::addRecord(buffer, {FFF_TAG_TEXT_COMMENT, 1, 101,
                               sitest::textRecord("1 index\r\n1.label unicode \"" + comment + "\"\r\n")});
    sitest::addRecord(buffer, {FFF_TAG_VISIBLE_PARAMS, 1, 100,
                               sitest::textRecord("1 index\r\n1.param text \"basicImgData.objectParams.emissivity\"\r\n")});
}

TEST(ServedRefills, ClientsReadWriteAndSubscribeWhileTheImageIsRefilled) {
    servertest::LoopbackServer server;
    servertree_test::AsUser root(0, 0);
    auto container = std::make_unique<CSystemImageContainer>(&server.tree.tree);
    ASSERT_EQ(container->InitStandalone(), ERR_OK);

    std::atomic<bool> stop{false};
    std::mutex unexpectedMutex;
    std::vector<std::string> unexpected;  // guarded by unexpectedMutex
    const auto record = [&](const std::string& what, unsigned status) {
        std::scoped_lock lock(unexpectedMutex);
        char code[16];
        std::snprintf(code, sizeof code, "0x%X", status);
        unexpected.push_back(what + " answered " + code);
    };
    // An entry comes and goes with the refills: "not found", or gone between the client's open
    // and its request, are answers it may give.
    const auto checkEntry = [&](const std::string& what, unsigned status) {
        if (status != ERR_OK && status != ERR_NOT_FOUND && status != ERR_RES_NOT_IN_TREE) {
            record(what, status);
        }
    };
    std::vector<std::atomic<int>> rounds(kReaders + kWriters + 1);
    std::atomic<int> wentBack{0};
    std::vector<std::thread> clients;

    // Readers of the entries and of the counters, which never go back.
    for (int k = 0; k < kReaders; ++k) {
        clients.emplace_back([&, k] {
            auto client = servertest::ConnectAsRoot(server);
            std::vector<int> last(std::size(kCounters), 0);
            while (!stop.load()) {
                checkEntry("read label", servertest::ReadThrough(*client, kLabel));
                checkEntry("read param", servertest::ReadThrough(*client, kParam));
                for (std::size_t i = 0; i < std::size(kCounters); ++i) {
                    CResourceValue value;
                    const unsigned status = servertest::ReadThrough(*client, kImage + kCounters[i], &value);
                    if (status != ERR_OK) {
                        record(std::string("read ") + kCounters[i], status);
                    } else if (value.GetInt() < last[i]) {
                        ++wentBack;
                    } else {
                        last[i] = value.GetInt();
                    }
                }
                ++rounds[k];
            }
        });
    }
    // Writers of the entries and of the description.
    for (int k = 0; k < kWriters; ++k) {
        clients.emplace_back([&, k] {
            auto client = servertest::ConnectAsRoot(server);
            for (int i = 0; !stop.load(); ++i) {
                const std::wstring text = L"client " + std::to_wstring(k) + L" " + std::to_wstring(i);
                checkEntry("write label", servertest::WriteThrough(*client, kLabel, CResourceValue(text.c_str())));
                checkEntry("write param",
                           servertest::WriteThrough(*client, kParam, CResourceValue("gps.gpsData.altitude")));
                const unsigned described =
                    servertest::WriteThrough(*client, kImage + "textComments.description", CResourceValue(text.c_str()));
                if (described != ERR_OK) {
                    record("write description", described);
                }
                ++rounds[kReaders + k];
            }
        });
    }
    // A subscriber of the total change count and of the entry's parameter (which the refills
    // take away and bring back), subscribing and unsubscribing again and again.
    clients.emplace_back([&] {
        auto client = servertest::ConnectAsRoot(server);
        servertree_test::UdpReceiver receiver;
        CResource* total = nullptr;
        ASSERT_EQ(client->OpenResource(CResourcePath((kImage + "modCountTotal").c_str()), &total, nullptr), ERR_OK);
        while (!stop.load()) {
            const unsigned subscribed =
                total->AddSubscr(CResource::UDP_5MIN, 0, receiver.port(), 1, 0, CResource::NOREPLY, 0, 0, nullptr);
            if (subscribed != ERR_OK) {
                record("subscribe total", subscribed);
            }
            CResource* param = nullptr;
            if (client->OpenResource(CResourcePath(kParam.c_str()), &param, nullptr) == ERR_OK && param != nullptr) {
                // The entry may leave between the open and each request.
                param->AddSubscr(CResource::UDP_5MIN, 0, receiver.port(), 2, 0, CResource::NOREPLY, 0, 0, nullptr);
                param->RemoveSubscr(CResource::UDP_5MIN, 0, receiver.port(), 2, nullptr);
                param->Close();
            }
            std::int64_t seen = -1;
            for (std::vector<unsigned char> datagram = receiver.Next(100); datagram.size() >= 16;
                 datagram = receiver.Next(0)) {
                if (servertree_test::Be32(datagram, 8) == 1) {
                    const std::int64_t count = servertree_test::Be32(datagram, 12);
                    if (count < seen) {
                        ++wentBack;
                    }
                    seen = count;
                }
            }
            const unsigned removed = total->RemoveSubscr(CResource::UDP_5MIN, 0, receiver.port(), 1, nullptr);
            if (removed != ERR_OK) {
                record("unsubscribe total", removed);
            }
            ++rounds[kReaders + kWriters];
        }
        total->Close();
    });

    // The application refills the image, with records and without, until every client has
    // done some rounds during the refills.
    const auto allReached = [&](int target) {
        for (const auto& done : rounds) {
            if (done.load() < target) {
                return false;
            }
        }
        return true;
    };
    std::atomic<int> refills{0};
    std::atomic<bool> refilling{true};
    std::thread application([&] {
        servertree_test::AsUser user(0, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while ((refills.load() < 200 || !allReached(20)) && std::chrono::steady_clock::now() < deadline) {
            VREX::CImageBuffer buffer(0);
            if (refills.load() % 2 == 0) {
                FillImage(buffer, "round " + std::to_string(refills.load()));
            }
            EXPECT_EQ(container->RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
            ++refills;
        }
        refilling = false;
    });
    // Each refill answers (a refill that waits for a client that waits for it does not).
    for (int seen = -1; refilling.load(); seen = refills.load()) {
        if (!quarn::testing::eventually([&] { return refills.load() != seen || !refilling.load(); })) {
            ADD_FAILURE() << "no answer from the refill after " << seen << " refills";
            break;
        }
    }
    application.join();
    EXPECT_TRUE(allReached(20)) << refills.load() << " refills";
    stop = true;
    for (std::thread& client : clients) {
        client.join();
    }

    // The last image, with nobody writing: exactly its entries, and nothing of the others saved.
    VREX::CImageBuffer last(0);
    FillImage(last, "the last");
    ASSERT_EQ(container->RecallBuffer(last, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    auto client = servertest::ConnectAsRoot(server);
    CResourceValue label;
    EXPECT_EQ(servertest::ReadThrough(*client, kLabel, &label), ERR_OK);
    EXPECT_STREQ(label.GetUnicode(), L"the last");
    for (const char* entries : {"textComments.curr", "visibleParams.list"}) {
        CResource* node = nullptr;
        ASSERT_EQ(server.tree.tree.OpenResource(CResourcePath((kImage + entries).c_str()), &node, nullptr), ERR_OK);
        EXPECT_EQ(node->GetChildCount(), 1u) << entries;
        node->Close();
    }
    const std::string comments = sitest::savedRecordText(container->GetCurrentSysimg(), FFF_TAG_TEXT_COMMENT);
    EXPECT_NE(comments.find("the last"), std::string::npos) << comments;
    EXPECT_EQ(comments.find("round"), std::string::npos) << comments;
    EXPECT_EQ(comments.find("client"), std::string::npos) << comments;
    const std::string params = sitest::savedRecordText(container->GetCurrentSysimg(), FFF_TAG_VISIBLE_PARAMS);
    EXPECT_NE(params.find("emissivity"), std::string::npos) << params;
    EXPECT_EQ(params.find("altitude"), std::string::npos) << params;
    EXPECT_EQ(wentBack.load(), 0);
    for (const std::string& u : unexpected) {
        ADD_FAILURE() << u;
    }
    client.reset();
    server.Stop();
    container.reset();
}

}  // namespace
}  // namespace served_refills
