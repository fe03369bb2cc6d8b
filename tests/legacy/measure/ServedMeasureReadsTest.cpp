// Network clients that read the measurement nodes of a served image while the application loads
// the image, and while it flips a box with a free-form mask. A function's node answers with its
// own function, once that is in its part's list, or as a node whose function is not there; what
// a part's Init sets up is set before its nodes use it, or under the image lock; a read of the
// box's mask changes nothing of the box. Nothing runs on freed memory and no two
// threads touch shared state unguarded (the program runs under ThreadSanitizer as well).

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

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CVisualMarkerData.h"
#include "tests/legacy/resourcetree/ResourceServerTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/Eventually.h"

namespace served_measure_reads {
namespace {

using Bytes = std::vector<unsigned char>;
using VREX::CResourceValue;

constexpr auto kMain = CSystemImage::SYSIMG_TYPE_MAIN;
const std::string kImage = ".image.sysimgInstances.main.";
constexpr int kReaders = 3;

// What the clients read that the test does not allow, with the answer.
class Unexpected {
public:
    void Add(const std::string& what) {
        std::scoped_lock lock(mMutex);
        mSeen.push_back(what);
    }
    void Report() {
        std::scoped_lock lock(mMutex);
        for (const std::string& what : mSeen) {
            ADD_FAILURE() << what;
        }
        mSeen.clear();
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mSeen;  // guarded by mMutex
};

std::string Hex(unsigned status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", status);
    return text;
}

bool AllReached(const std::vector<std::atomic<int>>& rounds, int target) {
    for (const auto& done : rounds) {
        if (done.load() < target) {
            return false;
        }
    }
    return true;
}

// A node of an entry of each list the image builds at its load: the first spot, a box made after
// it, the first spot's result, the first measurement-function alarm, visual marker, distance
// source and sensor reading.
const char* const kFunctionNodes[] = {"measureFuncs.spot.1.active",     "measureFuncs.mbox.2.x",
                                      "measureResult.spot.1.valueValid", "alarms.measfunc.1.active",
                                      "visualMarkers.spot.1.active",     "distanceInfo.scalar.1.active",
                                      "extSensors.general.1.active"};

// Records of parts whose Init sets what a read of the record uses after it made the record's
// node: their answers during the load are not checked (an image still loading may give an empty
// record), only that the read takes nothing from the load unguarded.
const char* const kRecords[] = {"textComments.rawData", "visibleParams.rawData"};

struct Answer {
    std::size_t node;
    unsigned status;
    int value;
};

// Three clients read function nodes and the text parts' records over and over while the
// application loads an image: they find the nodes as the load makes them, while the load still
// puts functions into the lists where the nodes look them up and sets up the parts. Each load is
// on a fresh served tree; every answer of a function node is its value in the loaded image, or
// that of a node whose function is not (yet) there.
TEST(ServedMeasureReads, FunctionNodesAnswerWithTheirOwnFunctionWhileTheImageLoads) {
    constexpr int kLoads = 20;
    // Visual markers exist only where a count is set (the process-wide count is given back).
    const std::uint16_t markerSpots = CVisualMarkerData::GetNumFun(VMARKER_SPOT);
    CVisualMarkerData::SetNumFun(VMARKER_SPOT, 2);
    struct GiveBack {
        std::uint16_t spots;
        ~GiveBack() { CVisualMarkerData::SetNumFun(VMARKER_SPOT, spots); }
    } giveBack{markerSpots};
    for (int load = 0; load < kLoads; ++load) {
        SCOPED_TRACE("load " + std::to_string(load));
        servertest::LoopbackServer server;
        servertree_test::AsUser root(0, 0);
        std::atomic<bool> loaded{false};
        std::atomic<bool> stop{false};
        std::vector<std::atomic<int>> roundsAfterLoad(kReaders);
        std::vector<std::atomic<int>> rounds(kReaders);
        std::vector<std::vector<Answer>> answers(kReaders);  // each written by its reader only
        std::vector<std::thread> readers;
        for (int k = 0; k < kReaders; ++k) {
            readers.emplace_back([&, k] {
                auto client = servertest::ConnectAsRoot(server);
                while (!stop.load()) {
                    const bool after = loaded.load();
                    for (std::size_t i = 0; i < std::size(kFunctionNodes); ++i) {
                        CResourceValue value;
                        const unsigned status = servertest::ReadThrough(*client, kImage + kFunctionNodes[i], &value);
                        if (status != ERR_NOT_FOUND) {
                            answers[k].push_back({i, status, status == ERR_OK ? value.GetInt() : 0});
                        }
                    }
                    for (const char* record : kRecords) {
                        CResourceValue bytes(CResourceValue::VALUE_TYPE_TRANSPARENT);
                        bytes.SetCopyType(CResourceValue::COPY_TYPE_COPY);
                        servertest::ReadThrough(*client, kImage + record, &bytes);
                    }
                    ++rounds[k];
                    if (after) {
                        ++roundsAfterLoad[k];
                    }
                }
            });
        }
        ASSERT_TRUE(quarn::testing::eventually([&] { return AllReached(rounds, 1); }));
        auto container = std::make_unique<CSystemImageContainer>(&server.tree.tree);
        ASSERT_EQ(container->InitStandalone(), ERR_OK);
        loaded = true;
        EXPECT_TRUE(quarn::testing::eventually([&] { return AllReached(roundsAfterLoad, 3); }));
        stop = true;
        for (std::thread& reader : readers) {
            reader.join();
        }

        // The loaded image's values, read alone.
        std::vector<int> expected;
        {
            auto client = servertest::ConnectAsRoot(server);
            for (const char* node : kFunctionNodes) {
                CResourceValue value;
                ASSERT_EQ(servertest::ReadThrough(*client, kImage + node, &value), ERR_OK) << node;
                expected.push_back(value.GetInt());
            }
        }
        int answered = 0;
        for (const std::vector<Answer>& own : answers) {
            for (const Answer& a : own) {
                // A node whose function is not in its list (yet): "not found" from a function
                // or alarm node (the wire's failure, 0xA5), "bad pointer" from a result node.
                const bool absent = a.status == ERR_RES_OPERATION_FAILED || a.status == ERR_BAD_POINTER;
                if (a.status == ERR_OK) {
                    ++answered;
                }
                if (!(absent || (a.status == ERR_OK && a.value == expected[a.node]))) {
                    ADD_FAILURE() << kFunctionNodes[a.node] << " answered " << Hex(a.status) << " with " << a.value
                                  << " (the image has " << expected[a.node] << ")";
                }
            }
        }
        EXPECT_GT(answered, 0);
        server.Stop();
        container.reset();
    }
}

const std::string kMask = "measureFuncs.mbox.1.freeFormMask";

// Box 1, active in a frame of 64 x 48 pixels, with a free-form mask that no mirror keeps.
CMBox* MaskedBox(CSystemImageContainer& container) {
    CMeasureData* data = container.GetMeasureData(kMain);
    VREX::CVrexRect frame;
    frame.Set(0, 0, 63, 47);
    data->SetFramebufRect(frame);
    bool active = false;
    CMBox* box = data->GetMBox(1, active);
    if (box == nullptr) {
        return nullptr;
    }
    box->SetActive(true);
    EXPECT_EQ(box->SetPos(4, 4, 12, 6), ERR_OK);
    Bytes mask((12 * 6 + 7) / 8);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        mask[i] = static_cast<unsigned char>(0x31 + 7 * i);
    }
    EXPECT_EQ(box->SetFreeFormMask(mask.data(), static_cast<unsigned int>(mask.size())), ERR_OK);
    return box;
}

// A binary node's value as the wire hands it over.
Bytes BytesThrough(VREX::CResourceTree& client, const std::string& node, unsigned& status) {
    CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
    value.SetCopyType(CResourceValue::COPY_TYPE_COPY);
    status = servertest::ReadThrough(client, kImage + node, &value);
    char* bytes = nullptr;
    unsigned size = 0;
    unsigned revision = 0;
    value.GetTransparent(&bytes, size, revision, CResourceValue::COPY_TYPE_COPY);
    Bytes copy(bytes, bytes + size);
    delete[] bytes;
    return copy;
}

// The application mirrors the measurement functions again and again (the box's mask with them),
// while clients read the box's mask and the part's record, which carries the mask too. A
// mirrored map's packed mask is made anew; a read that made it would write the box under the
// image's read lock, which the readers share. Every mask read is the mask or its mirror.
TEST(ServedMeasureReads, ReadingABoxMaskChangesNothingOfTheBox) {
    servertest::LoopbackServer server;
    servertree_test::AsUser root(0, 0);
    auto container = std::make_unique<CSystemImageContainer>(&server.tree.tree);
    ASSERT_EQ(container->InitStandalone(), ERR_OK);
    CMeasureData* data = container->GetMeasureData(kMain);
    container->WriteLock(kMain);
    CMBox* box = MaskedBox(*container);
    container->WriteUnlock(kMain);
    ASSERT_NE(box, nullptr);

    auto client = servertest::ConnectAsRoot(server);
    unsigned status = 0;
    const Bytes mask = BytesThrough(*client, kMask, status);
    ASSERT_EQ(status, ERR_OK);
    container->WriteLock(kMain);
    data->SetFlip(1);
    container->WriteUnlock(kMain);
    const Bytes mirrored = BytesThrough(*client, kMask, status);
    ASSERT_EQ(status, ERR_OK);
    ASSERT_EQ(mask.size(), 9u);
    ASSERT_NE(mask, mirrored);

    Unexpected unexpected;
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> rounds(kReaders);
    std::vector<std::thread> readers;
    for (int k = 0; k < kReaders; ++k) {
        readers.emplace_back([&, k] {
            auto own = servertest::ConnectAsRoot(server);
            while (!stop.load()) {
                unsigned read = 0;
                const Bytes bytes = BytesThrough(*own, kMask, read);
                if (read != ERR_OK || (bytes != mask && bytes != mirrored)) {
                    unexpected.Add("mask read " + Hex(read) + ", " + std::to_string(bytes.size()) +
                                   " bytes");
                }
                if (BytesThrough(*own, "measureFuncs.rawData", read).empty() || read != ERR_OK) {
                    unexpected.Add("record read " + Hex(read));
                }
                ++rounds[k];
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);  // hang guard
    int flips = 0;
    while ((flips < 400 || !AllReached(rounds, 50)) && std::chrono::steady_clock::now() < deadline) {
        container->WriteLock(kMain);
        data->SetFlip(1);
        container->WriteUnlock(kMain);
        ++flips;
        std::this_thread::yield();
    }
    EXPECT_TRUE(AllReached(rounds, 50)) << flips << " flips";
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    unexpected.Report();
    client.reset();
    server.Stop();
    container.reset();
}

}  // namespace
}  // namespace served_measure_reads
