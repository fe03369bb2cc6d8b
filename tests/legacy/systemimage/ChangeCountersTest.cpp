// The image's change counters under writers on several threads: every change counts once in its
// part's "modCount" and in the image's "modCountTotal" and "modCountRecall", and a reader never
// sees a counter go back while the image stays loaded.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CTextCommentData.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/legacy/systemimage/PublishedImage.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace change_counters {
namespace {

using VREX::CResource;
using VREX::CResourceValue;

const std::string& kImage = sitest::kPublishedImage;

std::int64_t Counted(CResource& counter) {
    CResourceValue value;
    EXPECT_EQ(counter.Get(value, nullptr), ERR_OK);
    return value.GetInt();
}

// Two writers change two text comment entries at once while a reader watches the counters.
TEST(ChangeCounters, ConcurrentChangesEachCountOnceAndNoReaderSeesACounterGoBack) {
    sitest::PublishedImage published;
    ASSERT_EQ(published.init(), ERR_OK);
    CResourceValue record = sitest::transparentValue(sitest::textRecord("1 index\r\n2 index\r\n", 2), 101);
    ASSERT_EQ(published.image().GetTextCommentData()->InsertDataBlock(record, CSystemImagePart::LOCK_NOTIFY_NONE),
              ERR_OK);
    std::vector<CResource*> counters;
    for (const char* path : {"modCountTotal", "modCountRecall", "textComments.modCount"}) {
        counters.push_back(published.open(kImage + path));
        ASSERT_NE(counters.back(), nullptr) << path;
    }
    std::vector<std::int64_t> before;
    for (CResource* counter : counters) {
        before.push_back(Counted(*counter));
    }
    constexpr int kWritesEach = 20000;
    std::atomic<int> writing{2};
    std::atomic<int> wentBack{0};
    std::thread reader([&] {
        servertree_test::AsUser root(0, 0);
        std::vector<std::int64_t> last = before;
        while (writing.load() != 0) {
            for (std::size_t i = 0; i < counters.size(); ++i) {
                const std::int64_t now = Counted(*counters[i]);
                if (now < last[i]) {
                    ++wentBack;
                }
                last[i] = now;
            }
        }
    });
    std::vector<std::thread> writers;
    for (const char* entry : {"1", "2"}) {
        writers.emplace_back([&, entry] {
            servertree_test::AsUser root(0, 0);
            CResource* label = published.open(kImage + "textComments.curr." + entry + ".label");
            EXPECT_NE(label, nullptr) << entry;
            for (int i = 0; label != nullptr && i < kWritesEach; ++i) {
                const CResourceValue text(i % 2 == 0 ? L"even" : L"odd");
                EXPECT_EQ(label->Set(text, CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
            }
            if (label != nullptr) {
                label->Close();
            }
            --writing;
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    reader.join();
    EXPECT_EQ(wentBack.load(), 0);
    const char* names[] = {"modCountTotal", "modCountRecall", "textComments.modCount"};
    for (std::size_t i = 0; i < counters.size(); ++i) {
        EXPECT_EQ(Counted(*counters[i]), before[i] + 2 * kWritesEach) << names[i];
        counters[i]->Close();
    }
}

// A change counts whoever makes it: user 3 (in the image owner's group 0) may write a comment,
// which the counters, read-only to it, count all the same.
TEST(ChangeCounters, AChangeCountsWhoeverMadeIt) {
    sitest::PublishedImage published;
    ASSERT_EQ(published.init(), ERR_OK);
    CResourceValue record = sitest::transparentValue(sitest::textRecord("1 index\r\n"), 101);
    ASSERT_EQ(published.image().GetTextCommentData()->InsertDataBlock(record, CSystemImagePart::LOCK_NOTIFY_NONE),
              ERR_OK);
    CResource* total = published.open(kImage + "modCountTotal");
    CResource* label = published.open(kImage + "textComments.curr.1.label");
    ASSERT_NE(total, nullptr);
    ASSERT_NE(label, nullptr);
    const std::int64_t before = Counted(*total);
    {
        servertree_test::AsUser member(3, 0);
        EXPECT_EQ(label->Set(CResourceValue(L"by a member"), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    }
    EXPECT_EQ(Counted(*total), before + 1);
    label->Close();
    total->Close();
}

// The part's own count, without a tree (where nothing else is counted): two threads report
// changes as fast as they can.
TEST(ChangeCounters, APartCountsEveryChangeReportedFromSeveralThreads) {
    CSystemImageContainer container(nullptr);
    ASSERT_EQ(container.InitStandalone(), ERR_OK);
    CSystemImagePart& part = *container.GetCurrentSysimg().GetTextCommentData();
    const std::uint32_t before = part.GetChangeCounter();
    constexpr std::uint32_t kChangesEach = 1000000;
    std::vector<std::thread> reporters;
    for (int k = 0; k < 2; ++k) {
        reporters.emplace_back([&part] {
            for (std::uint32_t i = 0; i < kChangesEach; ++i) {
                part.Updated(nullptr);
            }
        });
    }
    for (std::thread& reporter : reporters) {
        reporter.join();
    }
    EXPECT_EQ(part.GetChangeCounter(), before + 2 * kChangesEach);
}

}  // namespace
}  // namespace change_counters
