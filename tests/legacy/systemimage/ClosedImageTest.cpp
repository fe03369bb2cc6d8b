// An image that the application closes while its tree is served. The tree keeps the image's
// nodes (the parts only close them), so clients still find them; whatever a client asks of them
// afterwards, over a connection opened before the close or a new one, reaches nothing of the
// closed image: each node answers as a node whose object is gone.

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/resourcetree/ResourceServerTestSupport.h"
#include "tests/legacy/systemimage/PublishedImage.h"

namespace {

using VREX::CClientResourceTree;
using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;

using servertest::ConnectAsRoot;

// What a client asks of a node: a read, a write of a text, or a new instance of that name.
enum class Ask { Read, Write, Create };

unsigned AskOf(CResource& node, Ask ask, const char* text) {
    CResourceValue value;
    switch (ask) {
    case Ask::Read:
        return node.Get(value, nullptr);
    case Ask::Write: {
        const std::string narrow(text);
        return node.Set(CResourceValue(std::wstring(narrow.begin(), narrow.end()).c_str()), CResource::RES_WAIT_NONE, 0,
                        nullptr);
    }
    case Ask::Create: {
        CResource* made = nullptr;
        const unsigned status = node.Create(CResourcePath(text), &made, CResource::RES_WAIT_NONE, 0, nullptr);
        if (made != nullptr) {
            made->Close();
        }
        return status;
    }
    }
    return ERR_BAD_PARAMETER;
}

TEST(ClosedImage, ItsNodesAnswerAsGoneToEveryConnection) {
    servertest::LoopbackServer server;
    servertree_test::AsUser root(0, 0);
    auto container = std::make_unique<CSystemImageContainer>(&server.tree.tree);
    ASSERT_EQ(container->InitStandalone(), ERR_OK);
    // One node of each kind that reaches the image, with what it answers once the image is
    // gone; the wire carries every failure as one code (0xA5).
    struct Case {
        const char* node;
        Ask ask;
        const char* text;
        unsigned gone;
    };
    const Case cases[] = {
        {"measureFuncs.spot.1.active", Ask::Read, nullptr, ERR_NOT_FOUND},
        {"measureFuncs.mbox.1.x", Ask::Read, nullptr, ERR_NOT_FOUND},
        {"measureFuncs.gridCols", Ask::Read, nullptr, ERR_NOT_FOUND},
        {"measureFuncs.mbox.1.maxT", Ask::Read, nullptr, ERR_OK},  // a result the function writes: the node's own
        {"measureResult.mbox.1.maxT", Ask::Read, nullptr, ERR_BAD_POINTER},
        {"alarms.humidity.1.dewpoint", Ask::Read, nullptr, ERR_NOT_FOUND},
        {"basicImgData.objectParams.emissivity", Ask::Read, nullptr, ERR_NOT_FOUND},
        {"basicImgData.modCount", Ask::Read, nullptr, ERR_NOT_FOUND},
        {"distrCount", Ask::Read, nullptr, ERR_NOT_FOUND},
        {"unknownTags.tagInfo", Ask::Read, nullptr, ERR_OK},  // lists no record
        {"distanceInfo.scalar.1.active", Ask::Read, nullptr, ERR_NOT_FOUND},
        {"extSensors.general.1.active", Ask::Read, nullptr, ERR_NOT_FOUND},
        // Texts keep their own values: they are taken, and nobody is told.
        {"textComments.description", Ask::Write, "kept", ERR_OK},
        {"textComments.curr", Ask::Create, "7", ERR_OK},
    };
    auto before = ConnectAsRoot(server);
    std::vector<CResource*> held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        CResource* node = nullptr;
        ASSERT_EQ(before->OpenResource(CResourcePath((sitest::kPublishedImage + c.node).c_str()), &node, nullptr),
                  ERR_OK);
        held.push_back(node);
        if (c.ask == Ask::Read) {
            EXPECT_EQ(AskOf(*node, c.ask, c.text), ERR_OK);
        }
    }

    container.reset();  // the application closes the image

    auto after = ConnectAsRoot(server);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.node);
        const std::string path = sitest::kPublishedImage + c.node;
        const unsigned onTheWire = c.gone == ERR_OK ? ERR_OK : ERR_RES_OPERATION_FAILED;
        CResource* node = nullptr;
        ASSERT_EQ(after->OpenResource(CResourcePath(path.c_str()), &node, nullptr), ERR_OK);  // the tree keeps it
        EXPECT_EQ(AskOf(*node, c.ask, c.text), onTheWire);
        node->Close();
        if (c.ask != Ask::Create) {
            EXPECT_EQ(AskOf(*held[i], c.ask, c.text), onTheWire);
        }
        held[i]->Close();
        CResource* local = nullptr;
        ASSERT_EQ(server.tree.tree.OpenResource(CResourcePath(path.c_str()), &local, nullptr), ERR_OK);
        EXPECT_EQ(AskOf(*local, c.ask, c.ask == Ask::Create ? "8" : c.text), c.gone);
        local->Close();
    }
}

}  // namespace
