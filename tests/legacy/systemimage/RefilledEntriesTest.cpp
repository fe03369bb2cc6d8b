// The entries of the text comments ("curr") and of the visible parameters ("list") after a
// refill: exactly those of the new image, and the saved image carries nothing of the last one,
// whatever other holders keep open meanwhile (a reader's request holds its node open, a
// subscription keeps its node in the image root's list). A node still held stays readable for
// its holder until it lets go; everything else done through it is answered as done to a node
// that left the image. The new image's visible parameters are judged on the new image.

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/FffTags.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourceServerTask.h"
#include "legacy/resourcetree/ChRootResourceTree.h"
#include "legacy/resourcetree/ResRequests.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CSystemImageRoot.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/legacy/systemimage/PublishedImage.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace refilled_entries {
namespace {

using Image = CSystemImage;
using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;

const std::string& kImage = sitest::kPublishedImage;

CSystemImageRoot& RootOf(sitest::PublishedImage& published) {
    auto* root = dynamic_cast<CSystemImageRoot*>(published.image().GetTopNode());
    EXPECT_NE(root, nullptr);
    return *root;
}

// The last image: two comments and one visible parameter.
void AddLastRecords(VREX::CImageBuffer& buffer) {
    sitest::addRecord(buffer, {FFF_TAG_TEXT_COMMENT, 1, 101,
                               sitest::textRecord("1 index\r\n1.label unicode \"last one\"\r\n"
                                                  "2 index\r\n2.label unicode \"last two\"\r\n",
                                                  2)});
    sitest::addRecord(buffer, {FFF_TAG_VISIBLE_PARAMS, 1, 100,
                               sitest::textRecord("1 index\r\n1.param text \"gps.gpsData.altitude\"\r\n")});
}

// The next image: one comment and one visible parameter, under other numbers.
void AddNextRecords(VREX::CImageBuffer& buffer) {
    sitest::addRecord(buffer, {FFF_TAG_TEXT_COMMENT, 1, 101, sitest::textRecord("3 index\r\n3.label unicode \"next\"\r\n")});
    sitest::addRecord(buffer, {FFF_TAG_VISIBLE_PARAMS, 1, 100,
                               sitest::textRecord("5 index\r\n5.param text \"basicImgData.objectParams.emissivity\"\r\n")});
}

TEST(RefilledEntries, ARefillLeavesExactlyTheNewEntriesWhateverIsHeldOpen) {
    struct Case {
        const char* holder;
        std::string path;     // the node held open over the refills
        bool subscribed;      // held by a subscription (the root's list) instead of an open
    };
    const Case cases[] = {
        {"a reader of a comment", kImage + "textComments.curr.1.label", false},
        {"a reader of a comment entry", kImage + "textComments.curr.2", false},
        {"a reader of a visible parameter", kImage + "visibleParams.list.1.param", false},
        {"a subscriber of a visible parameter", kImage + "visibleParams.list.1.param", true},
        {"a reader of the comments' registry copy", "registry.image.sysimg.textComments.curr.1.label", false},
        {"a reader of the parameters' registry copy", "registry.image.sysimg.visibleParams.list.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        sitest::PublishedImage published;
        ASSERT_EQ(published.init(), ERR_OK);
        VREX::CImageBuffer last(0);
        AddLastRecords(last);
        ASSERT_EQ(published.container->RecallBuffer(last, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
        CResource* held = published.open(c.path);
        ASSERT_NE(held, nullptr);
        CResourceValue before;
        ASSERT_EQ(held->Get(before, nullptr), ERR_OK);
        servertree_test::TestQueue queue(L"refilledentries");
        if (c.subscribed) {
            ASSERT_EQ(held->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr),
                      ERR_OK);
            held->Close();
        }

        VREX::CImageBuffer next(0);
        AddNextRecords(next);
        ASSERT_EQ(published.container->RecallBuffer(next, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
        EXPECT_EQ(published.childNames(kImage + "textComments.curr"), std::vector<std::string>{"3"});
        EXPECT_EQ(published.childNames(kImage + "visibleParams.list"), std::vector<std::string>{"5"});
        const std::string comments = sitest::savedRecordText(published.image(), FFF_TAG_TEXT_COMMENT);
        EXPECT_NE(comments.find("next"), std::string::npos) << comments;
        EXPECT_EQ(comments.find("last"), std::string::npos) << comments;
        const std::string params = sitest::savedRecordText(published.image(), FFF_TAG_VISIBLE_PARAMS);
        EXPECT_NE(params.find("emissivity"), std::string::npos) << params;
        EXPECT_EQ(params.find("altitude"), std::string::npos) << params;

        // An image without comments or parameters leaves none.
        VREX::CImageBuffer empty(0);
        ASSERT_EQ(published.container->RecallBuffer(empty, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
        EXPECT_EQ(published.childNames(kImage + "textComments.curr"), std::vector<std::string>{});
        EXPECT_EQ(published.childNames(kImage + "visibleParams.list"), std::vector<std::string>{});
        EXPECT_EQ(sitest::savedRecordText(published.image(), FFF_TAG_TEXT_COMMENT), "");
        EXPECT_EQ(sitest::savedRecordText(published.image(), FFF_TAG_VISIBLE_PARAMS), "");

        if (c.subscribed) {
            EXPECT_EQ(RootOf(published).GetSubscribedCount(), 0u);
        } else {
            // The holder still reads what it held, out of the image, and lets go; what it writes
            // there changes nothing the image counts.
            CResourceValue after;
            EXPECT_EQ(held->Get(after, nullptr), ERR_OK);
            EXPECT_EQ(after.Compare(before), ERR_OK);
            unsigned int status = 0;
            const int changes = published.read(kImage + "modCountTotal", status).GetInt();
            held->Set(before, CResource::RES_WAIT_NONE, 0, nullptr);
            EXPECT_EQ(published.read(kImage + "modCountTotal", status).GetInt(), changes);
            EXPECT_EQ(held->Close(), ERR_OK);
        }
    }
}

// Each operation on an entry that a refill took out of the image while it was held open: a read
// gives what it held, a comment's text is taken without effect, and everything else is answered
// as done to a node that left the image. None of them counts a change of the image or lists a
// node with the image root.
TEST(RefilledEntries, AnEntryTakenOutWhileHeldAnswersAsOneThatLeftTheImage) {
    servertree_test::UdpReceiver receiver;
    const unsigned short port = receiver.port();
    const auto subscribe = [port](CResource& node) {
        return node.AddSubscr(CResource::UDP_5MIN, 0, port, 1, 0, CResource::NOREPLY, 0, 0, nullptr);
    };
    const auto unsubscribe = [port](CResource& node) {
        return node.RemoveSubscr(CResource::UDP_5MIN, 0, port, 1, nullptr);
    };
    struct Case {
        const char* operation;
        std::string path;  // held open over the refill
        bool subscribedBefore;
        std::function<unsigned(CResource&)> op;
        unsigned expected;
    };
    const Case cases[] = {
        {"read a comment", kImage + "textComments.curr.1.label", false,
         [](CResource& node) {
             CResourceValue value;
             return node.Get(value, nullptr);
         },
         ERR_OK},
        {"write a comment", kImage + "textComments.curr.1.label", false,
         [](CResource& node) {
             return node.Set(CResourceValue(L"written"), CResource::RES_WAIT_NONE, 0, nullptr);
         },
         ERR_OK},
        {"write a visible parameter", kImage + "visibleParams.list.1.param", false,
         [](CResource& node) {
             return node.Set(CResourceValue("basicImgData.objectParams.emissivity"), CResource::RES_WAIT_NONE, 0,
                             nullptr);
         },
         ERR_RES_NOT_IN_TREE},
        {"subscribe to a visible parameter", kImage + "visibleParams.list.1.param", false, subscribe,
         ERR_RES_NOT_IN_TREE},
        {"subscribe to a comment", kImage + "textComments.curr.1.label", false, subscribe, ERR_RES_NOT_IN_TREE},
        {"unsubscribe what was subscribed before", kImage + "visibleParams.list.1.param", true, unsubscribe, ERR_OK},
        {"unsubscribe what never was", kImage + "visibleParams.list.1.param", false, unsubscribe,
         ERR_RES_SUBSCRIBER_NOT_FOUND},
        {"open a child of an entry", kImage + "textComments.curr.1", false,
         [](CResource& node) {
             CResource* child = nullptr;
             const unsigned status = node.OpenChild(CResourcePath("label"), &child, nullptr);
             if (child != nullptr) {
                 child->Close();
             }
             return status;
         },
         ERR_RES_NOT_IN_TREE},
        {"walk up from a comment", kImage + "textComments.curr.1.label", false,
         [](CResource& node) {
             CResource* parent = nullptr;
             const unsigned status = node.OpenParent(&parent, nullptr);
             if (parent != nullptr) {
                 parent->Close();
             }
             return status;
         },
         ERR_RES_NOT_IN_TREE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        sitest::PublishedImage published;
        ASSERT_EQ(published.init(), ERR_OK);
        VREX::CImageBuffer last(0);
        AddLastRecords(last);
        ASSERT_EQ(published.container->RecallBuffer(last, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
        CResource* held = published.open(c.path);
        ASSERT_NE(held, nullptr);
        if (c.subscribedBefore) {
            ASSERT_EQ(subscribe(*held), ERR_OK);
        }
        VREX::CImageBuffer next(0);
        AddNextRecords(next);
        ASSERT_EQ(published.container->RecallBuffer(next, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
        unsigned int status = 0;
        const int changes = published.read(kImage + "modCountTotal", status).GetInt();

        EXPECT_EQ(c.op(*held), c.expected);
        EXPECT_EQ(published.read(kImage + "modCountTotal", status).GetInt(), changes);
        EXPECT_EQ(RootOf(published).GetSubscribedCount(), 0u);
        EXPECT_EQ(sitest::savedRecordText(published.image(), FFF_TAG_TEXT_COMMENT).find("written"), std::string::npos);
        EXPECT_EQ(held->Close(), ERR_OK);
    }
}

// The whole of a tree, seen by a server task: the application refills the image once, just after
// the task has opened the node of the next request (the task holds it for the request).
class RefillAfterOpen : public VREX::ChRootResourceTree {
public:
    RefillAfterOpen(sitest::PublishedImage& published, VREX::CImageBuffer& next)
        : ChRootResourceTree(CResourcePath("."), &published.tree), mPublished(published), mNext(next) {}
    using ChRootResourceTree::OpenResource;
    unsigned int OpenResource(const CResourcePath& path, CResource** node, const USER_IDENT_T* ident) override {
        const unsigned int status = ChRootResourceTree::OpenResource(path, node, ident);
        if (status == ERR_OK && !mRefilled) {
            mRefilled = true;
            refilled = mPublished.container->RecallBuffer(mNext, Image::SYSIMG_TYPE_MAIN, false);
        }
        return status;
    }
    unsigned int refilled = ERR_NOT_FOUND;

private:
    sitest::PublishedImage& mPublished;
    VREX::CImageBuffer& mNext;
    bool mRefilled = false;
};

// A network client subscribes to an entry that the refill takes out between the server's open
// and the subscription: the request is answered as one for a node that left the image, and the
// node keeps no subscription (nobody would ever hear of it again).
TEST(RefilledEntries, AServedSubscriptionToAnEntryTakenOutAfterItsOpenAnswersAsOneThatLeftTheImage) {
    servertree_test::UdpReceiver receiver;
    struct Case {
        const char* what;
        std::string path;
        unsigned char transport;  // 0: value subscription, 0x10: information subscription
    };
    const Case cases[] = {
        {"a comment's entry", kImage + "textComments.curr.1", 0},
        {"a visible parameter's entry", kImage + "visibleParams.list.1", 0},
        {"a visible parameter's entry, for information", kImage + "visibleParams.list.1", 0x10},
        {"a visible parameter", kImage + "visibleParams.list.1.param", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sitest::PublishedImage published;
        ASSERT_EQ(published.init(), ERR_OK);
        VREX::CImageBuffer last(0);
        AddLastRecords(last);
        ASSERT_EQ(published.container->RecallBuffer(last, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
        // Held by the test as well, to look at it once it has left the image.
        CResource* held = published.open(c.path);
        ASSERT_NE(held, nullptr);

        VREX::CImageBuffer next(0);
        AddNextRecords(next);
        RefillAfterOpen view(published, next);
        VREX::CResourceServerTask task;
        task.SetTree(&view);
        ASSERT_EQ(task.InitReplyBuffer(), ERR_OK);
        VREX::ResWire::AddSubscrRequest request;
        request.subscriptionId = 7;
        request.port = receiver.port();
        request.kind = 1;
        request.transport = c.transport;
        request.path = c.path;
        VREX::ResWire::Bytes bytes;
        ASSERT_EQ(request.Encode(bytes), ERR_OK);
        const CResource::USER_IDENT_T ident{0, static_cast<unsigned int>(servertree_test::UdpReceiver::address())};
        task.ProcessData(bytes.data(), static_cast<unsigned int>(bytes.size()), &ident);
        EXPECT_EQ(view.refilled, ERR_OK);

        EXPECT_EQ(task.ReplyContent(), (VREX::ResWire::Bytes{0xFF, 0xA5, 0xAB, 0x01, 0x00, 0x04}));
        EXPECT_EQ(held->GetNumSubscr(), 0u);
        EXPECT_EQ(RootOf(published).GetSubscribedCount(), 0u);
        EXPECT_EQ(held->Close(), ERR_OK);
    }
}

// A client subscribes to the entries and unsubscribes again and again (the comment's text takes
// no subscription, the parameter does) while the application refills the image: once no
// subscription is left, the image root lists no node, whatever the refills took out meanwhile.
TEST(RefilledEntries, OnceNoSubscriptionIsLeftTheRootListsNoNodeWhateverTheRefillsTookOut) {
    sitest::PublishedImage published;
    ASSERT_EQ(published.init(), ERR_OK);
    servertree_test::UdpReceiver receiver;
    const unsigned short port = receiver.port();
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread client([&] {
        servertree_test::AsUser user(0, 0);
        while (!stop.load()) {
            for (const char* path : {"textComments.curr.1.label", "visibleParams.list.1.param"}) {
                CResource* node = published.open(kImage + path);
                if (node == nullptr) {
                    continue;
                }
                if (node->AddSubscr(CResource::UDP_5MIN, 0, port, 1, 0, CResource::NOREPLY, 0, 0, nullptr) == ERR_OK) {
                    node->RemoveSubscr(CResource::UDP_5MIN, 0, port, 1, nullptr);
                }
                node->Close();
            }
            ++rounds;
        }
    });
    for (int i = 0; i < 400 || rounds.load() < 100; ++i) {
        VREX::CImageBuffer buffer(0);
        if (i % 2 == 0) {
            AddLastRecords(buffer);
        } else {
            sitest::addRecord(buffer, {FFF_TAG_TEXT_COMMENT, 1, 101, sitest::textRecord("1 index\r\n1.label unicode \"x\"\r\n")});
            sitest::addRecord(buffer, {FFF_TAG_VISIBLE_PARAMS, 1, 100,
                                       sitest::textRecord("1 index\r\n1.param text \"gps.gpsData.altitude\"\r\n")});
        }
        ASSERT_EQ(published.container->RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    }
    stop = true;
    client.join();
    EXPECT_EQ(RootOf(published).GetSubscribedCount(), 0u);
}

// The visible parameters of a refill are judged on the image they come with, once its text
// comments are in: a parameter naming the new image's own comment is taken, one naming a comment
// that only the last image had is not, so the same records give the same parameters whatever
// was loaded before.
TEST(RefilledEntries, VisibleParametersAreJudgedOnTheImageTheyComeWith) {
    const std::string named = "textComments.curr.1.label";
    struct Case {
        const char* what;
        bool lastHasComment;
        bool nextHasComment;
    };
    const Case cases[] = {
        {"the new image brings the comment", false, true},
        {"both images have it", true, true},
        {"only the last image had it", true, false},
        {"neither has it", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sitest::PublishedImage published;
        ASSERT_EQ(published.init(), ERR_OK);
        const auto comment = [](VREX::CImageBuffer& buffer, const char* text) {
            sitest::addRecord(buffer, {FFF_TAG_TEXT_COMMENT, 1, 101,
                                       sitest::textRecord(std::string("1 index\r\n1.label unicode \"") + text + "\"\r\n")});
        };
        VREX::CImageBuffer last(0);
        if (c.lastHasComment) {
            comment(last, "last");
        }
        ASSERT_EQ(published.container->RecallBuffer(last, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
        VREX::CImageBuffer next(0);
        if (c.nextHasComment) {
            comment(next, "next");
        }
        sitest::addRecord(next, {FFF_TAG_VISIBLE_PARAMS, 1, 100,
                                 sitest::textRecord("1 index\r\n1.param text \"" + named + "\"\r\n")});
        ASSERT_EQ(published.container->RecallBuffer(next, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
        unsigned int status = 0;
        const CResourceValue param = published.read(kImage + "visibleParams.list.1.param", status);
        EXPECT_EQ(status, ERR_OK);
        EXPECT_STREQ(param.GetAscii(), c.nextHasComment ? named.c_str() : "");
    }
}

}  // namespace
}  // namespace refilled_entries
