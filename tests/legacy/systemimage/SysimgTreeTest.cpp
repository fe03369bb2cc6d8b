// The system image published in a server tree: the image subtree, field and standard nodes,
// subscription bookkeeping and difference refreshes.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/detail/PeerLogin.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CFrameBufferNode.h"
#include "legacy/systemimage/CFusionData.h"
#include "legacy/systemimage/CGWESPixelData.h"
#include "legacy/systemimage/CResSysimgBase.h"
#include "legacy/systemimage/CResSysimgNodes.h"
#include "legacy/systemimage/CResSysimgPartNodes.h"
#include "legacy/systemimage/CResVisibleParam.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/CSystemImageRoot.h"
#include "legacy/systemimage/detail/FollowedNodes.h"
#include "legacy/supervisor/AppDirectories.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using VREX::CServerResourceTree;

// A server tree with a standalone image published in it, the base of most tests here. The
// container works on the tree through its address, so `tree` must stay declared before `container`
// and outlive it.
struct TreeImage {
    CServerResourceTree tree;
    std::unique_ptr<CSystemImageContainer> container;
    TreeImage() : container(std::make_unique<CSystemImageContainer>(&tree)) {
        // A failed start is recorded but does not stop the test, because gtest's ASSERT macros
        // cannot be used in a constructor.
        EXPECT_EQ(container->InitStandalone(), ERR_OK);
    }
    ~TreeImage() { container.reset(); }

    // Gives the node at the path, or null when the tree cannot open it for whatever reason. A node
    // that is returned carries an open reference, which the caller gives back with Close.
    CResource* Open(const char* path) {
        CResource* node = nullptr;
        return tree.OpenResource(CResourcePath(path), &node, nullptr) == ERR_OK ? node : nullptr;
    }
};

TEST(SysimgTree, InitStandaloneBuildsTheImageSubtree) {
    // The user is set before the image is built, because nodes belong to whoever makes them. Being
    // declared first, it also stays in force until the image is gone again.
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    for (const char* path : {"registry", "image.framegrab.ir.bufferFFF", "image.framegrab.ir.buffer",
                             "image.framegrab.visual.bufferFFF", "image.sysimgInstances.main.modCountTotal",
                             "image.sysimgInstances.main.distrCount", "image.sysimgInstances.main.basicImgData.rawData",
                             "image.sysimgInstances.main.palette.modCount"}) {
        SCOPED_TRACE(path);
        CResource* node = image.Open(path);
        ASSERT_NE(node, nullptr);
        node->Close();
    }
    EXPECT_NE(image.container->GetCurrentSysimg().GetTopNode(), nullptr);
}

TEST(SysimgTree, TheImageShadowLeadsToTheSameNodes) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    for (const char* field : {"basicImgData.objectParams.emissivity", "jpegMeta.jpegData.imageID", "modCountTotal",
                              "palette.rawData"}) {
        SCOPED_TRACE(field);
        CResource* viaShadow = image.Open((std::string("image.sysimg.") + field).c_str());
        CResource* direct = image.Open((std::string("image.sysimgInstances.main.") + field).c_str());
        // Comparing addresses shows that the shadow path resolves to the very node of the main
        // instance and not to a copy with equal contents. Both opens took a reference on that one
        // node, so it is closed twice.
        ASSERT_NE(viaShadow, nullptr);
        EXPECT_EQ(viaShadow, direct);
        viaShadow->Close();
        direct->Close();
    }
    CResource* emissivity = image.Open("image.sysimg.basicImgData.objectParams.emissivity");
    ASSERT_NE(emissivity, nullptr);
    // A write through the shadow path must land in the main image's own record, which is read
    // below without going through the tree. 0.25 has an exact float form, so the double written
    // and the float stored agree.
    ASSERT_EQ(emissivity->Set(CResourceValue(0.25), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    emissivity->Close();
    EXPECT_FLOAT_EQ(image.container->GetBasicImageData(CSystemImage::SYSIMG_TYPE_MAIN)->GetObjectParameters()->emissivity,
                    0.25f);
    // The shadow passes on a failed lookup as well: an unknown field below it opens nothing.
    EXPECT_EQ(image.Open("image.sysimg.basicImgData.noSuchField"), nullptr);
}

TEST(SysimgTree, FolderAndIndexSubscriptionsAreRefusedOutsideTheMeasureGroup) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    auto* top = dynamic_cast<CSystemImageRoot*>(image.container->GetCurrentSysimg().GetTopNode());
    ASSERT_NE(top, nullptr);
    // One node to try: its type, the group that makes it, the answer its subscription should get,
    // and whether the root should list it afterwards. Accepted and listed are separate questions:
    // the measure group's folder is accepted but stays out of the root's list, while the value
    // node is accepted and listed.
    struct Case {
        const char* name;
        CResource::RES_TYPE_T type;
        unsigned short group;
        unsigned status;
        bool listed;
    };
    const Case cases[] = {
        {"entry", CResource::RES_TYPE_ENTRY, 0, ERR_RES_WRONG_TYPE, false},
        {"index", CResource::RES_TYPE_INDEX, 0, ERR_RES_WRONG_TYPE, false},
        {"measureEntry", CResource::RES_TYPE_ENTRY, CResSysimgBase::kMeasureGroup, ERR_OK, false},
        {"value", CResource::RES_TYPE_VALUE, 0, ERR_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CResSysimgBase* node = nullptr;
        {
            // The inner block limits the other group to the making of the node. Adding,
            // subscribing and closing run as root again, so the outcome depends on the node's
            // group and not on who subscribes.
            servertree_test::AsUser owner(0, c.group);  // nodes belong to the group that makes them
            // Value nodes are built from a value and the others from a type, so the type in the
            // table selects the constructor.
            node = c.type == CResource::RES_TYPE_VALUE
                       ? new CResSysimgBase(c.name, CResourceValue(1), 0x80004000)
                       : new CResSysimgBase(c.name, c.type, 0x80004000);
        }
        ASSERT_EQ(CSystemImagePart::AddNode(top, node), ERR_OK);
        node->Open();
        EXPECT_EQ(node->AddSubscr(CResource::QUEUE_FOREVER, 1, 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr), c.status);
        // A refused subscription must leave no trace in the node's count either.
        EXPECT_EQ(node->GetNumSubscr(), c.status == ERR_OK ? 1u : 0u);
        EXPECT_EQ(top->IsSubscribed(node), c.listed);
        if (c.status == ERR_OK) {
            // A subscription is taken away by the same kind, queue and number it was made with;
            // for the value node this must also clear its place in the root's list.
            EXPECT_EQ(node->RemoveSubscr(CResource::QUEUE_FOREVER, 1, 0, 1, nullptr), ERR_OK);
            EXPECT_FALSE(top->IsSubscribed(node));
        }
        node->Close();
    }
}

TEST(SysimgTree, SubscribedNodesAreInTheRootListWhileTheyHaveSubscribers) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    // A real queue this time, declared after the image so that it is destroyed before it. The
    // subscription is taken off again before either goes.
    servertree_test::TestQueue queue(L"sysimgtree1");
    CResource* node = image.Open("image.sysimgInstances.main.modCountTotal");
    ASSERT_NE(node, nullptr);
    auto* top = dynamic_cast<CSystemImageRoot*>(image.container->GetCurrentSysimg().GetTopNode());
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(node->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 7, 0, CResource::NOREPLY, 0, 0, nullptr), ERR_OK);
    // The list belongs to the image's top node and is kept up by the subscribe and unsubscribe
    // calls of the nodes below it: the first subscriber puts the node in, and the loss of the last
    // one takes it out.
    EXPECT_TRUE(top->IsSubscribed(node));
    EXPECT_EQ(node->RemoveSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 7, nullptr), ERR_OK);
    EXPECT_FALSE(top->IsSubscribed(node));
    node->Close();
}

}  // namespace

namespace {

// Writes without waiting and without naming a user, and hands back the node's own status so that
// the tests can compare refusals exactly.
unsigned Write(CResource* node, const CResourceValue& value) {
    return node->Set(value, CResource::RES_WAIT_NONE, 0, nullptr);
}

// Writes value to the node at path (when given) and reads the node back: the write's status and the value after.
std::pair<unsigned, CResourceValue> WriteAndReadBack(CServerResourceTree& tree, const std::string& path,
                                                     const CResourceValue* value) {
    CResource* node = nullptr;
    EXPECT_EQ(tree.OpenResource(CResourcePath(path.c_str()), &node, nullptr), ERR_OK) << path;
    // The failure is already recorded above. An error status and an empty value let the caller's
    // remaining checks run without touching a null node.
    if (node == nullptr) {
        return {ERR_BAD_POINTER, CResourceValue()};
    }
    // Without a value nothing is written and the status is ERR_OK, which makes the helper a plain
    // read.
    const unsigned status = value != nullptr ? Write(node, *value) : ERR_OK;
    CResourceValue after;
    // The read is done even after a refused write, since that is how the callers see whether the
    // old value was kept.
    EXPECT_EQ(node->Get(after, nullptr), ERR_OK) << path;
    node->Close();
    return {status, after};
}

// Reads an integer node such as a change counter. A node that does not open is recorded as a
// failure and gives -1.
int ReadInt(TreeImage& image, const char* path) {
    CResource* node = image.Open(path);
    CResourceValue value;
    EXPECT_NE(node, nullptr) << path;
    if (node == nullptr) {
        return -1;
    }
    EXPECT_EQ(node->Get(value, nullptr), ERR_OK);
    node->Close();
    return value.GetInt();
}

TEST(SysimgTreeFields, RepeatedWritesCountOnceUnlessTheFieldAlwaysCounts) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    // The field to write, the counter that should notice it, and by how much that counter should
    // move after two equal writes. The first case watches the part's own counter, the second the
    // total of the image.
    struct Case {
        const char* path;
        const char* counter;
        CResourceValue value;
        int changes;  // after writing the value twice
    };
    const Case cases[] = {
        {"image.sysimgInstances.main.basicImgData.objectParams.emissivity",
         "image.sysimgInstances.main.basicImgData.modCount", CResourceValue(0.5), 1},
        // "low" carries the always-changed flag: both writes count.
        {"image.sysimgInstances.main.basicImgData.extraInfo.low", "image.sysimgInstances.main.modCountTotal",
         CResourceValue(1234), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CResource* node = image.Open(c.path);
        ASSERT_NE(node, nullptr);
        // Only the difference is compared, so the count the fresh image starts with does not
        // matter. With a start of n the emissivity must end at n+1, because the second 0.5 equals
        // what is stored, and "low" at n+2. The first case also needs a value that differs from
        // the fresh image's emissivity.
        const int before = ReadInt(image, c.counter);
        EXPECT_EQ(Write(node, c.value), ERR_OK);
        EXPECT_EQ(Write(node, c.value), ERR_OK);
        EXPECT_EQ(ReadInt(image, c.counter), before + c.changes);
        CResourceValue value;
        ASSERT_EQ(node->Get(value, nullptr), ERR_OK);
        // Compare answers with a status, and ERR_OK means equal.
        EXPECT_EQ(value.Compare(c.value), ERR_OK);
        node->Close();
    }
    // The record itself is checked too, because the node's read alone would not show that the
    // write reached the part's data.
    EXPECT_FLOAT_EQ(image.container->GetBasicImageData(CSystemImage::SYSIMG_TYPE_MAIN)->GetObjectParameters()->emissivity,
                    0.5f);
}

// A text field's node carries the field's length (its size less the terminating zero) as the
// length limit of its value; a numeric field's carries no limits.
TEST(SysimgTreeFields, ATextFieldsValueCarriesItsLengthLimit) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    // Reads a field of the main image by its short path. When the node does not open, the failure
    // is recorded and an empty value goes back.
    const auto read = [&image](const char* path) {
        CResourceValue value;
        CResource* node = image.Open((std::string("image.sysimgInstances.main.") + path).c_str());
        EXPECT_NE(node, nullptr) << path;
        if (node != nullptr) {
            EXPECT_EQ(node->Get(value, nullptr), ERR_OK) << path;
            node->Close();
        }
        return value;
    };
    struct Case {
        const char* path;
        unsigned int limit;
    };
    const Case cases[] = {
        {"basicImgData.calibInfo.cameraName", 31},
        {"basicImgData.calibInfo.arcVer", 7},
        {"jpegMeta.jpegData.imageID", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        unsigned int limit = 0;
        // GetLimits has one form for texts, which gives a length, and one for numbers, which gives
        // a minimum and a maximum. A limit of 31 for the camera name means a field of 32 bytes
        // with its terminating zero.
        EXPECT_EQ(read(c.path).GetLimits(limit), ERR_OK);
        EXPECT_EQ(limit, c.limit);
    }
    double minimum = 0.0;
    double maximum = 0.0;
    // A value without limits answers ERR_UNSUPPORTED here; it does not report the two zeros as a
    // range.
    EXPECT_EQ(read("basicImgData.objectParams.emissivity").GetLimits(minimum, maximum), ERR_UNSUPPORTED);
}

TEST(SysimgTreeFields, HexadecimalFieldsRefuseBadTextsButStoreThemAndByteFieldsStoreNothing) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    CResource* id = image.Open("image.sysimgInstances.main.jpegMeta.jpegData.imageID");
    ASSERT_NE(id, nullptr);
    // A text to write, the answer to it, and what the field holds afterwards. The last two are
    // independent: a refused text is still stored, cut to the 32 characters of the field.
    struct Case {
        const char* text;
        unsigned status;
        const char* stored;
    };
    const std::string hex32(32, 'a');
    const Case cases[] = {
        {"0123456789abcdef0123456789ABCDEF", ERR_OK, "0123456789abcdef0123456789ABCDEF"},
        {"0123456789abcdef0123456789ABCDEFx", ERR_BAD_DATA, "0123456789abcdef0123456789ABCDEF"},  // 33: cut to 32
        // 33 digits: longer than the field, refused, and stored cut to its first 32.
        {"fedcba9876543210fedcba9876543210f", ERR_BAD_DATA, "fedcba9876543210fedcba9876543210"},
        {"12ab", ERR_BAD_DATA, "12ab"},                                                           // too short
        {"0123456789abcdef0123456789ABCDEg", ERR_BAD_DATA, "0123456789abcdef0123456789ABCDEg"},   // not a digit
    };
    // Each text differs from the one before it: an accepted one tells the part, a refused one
    // does not.
    const auto changes = [&] {
        return image.container->GetCurrentSysimg().GetPart(CSystemImage::SYSIMG_JPEG_META)->GetChangeCounter();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto before = changes();
        EXPECT_EQ(Write(id, CResourceValue(c.text)), c.status);
        // The counter has to move exactly when the text was accepted. A refused text that changes
        // the stored characters, such as "12ab", must therefore leave the counter alone.
        EXPECT_EQ(changes() != before, c.status == ERR_OK);
        CResourceValue value;
        ASSERT_EQ(id->Get(value, nullptr), ERR_OK);
        EXPECT_STREQ(value.GetAscii(), c.stored);
    }
    id->Close();

    CResource* chunk = image.Open("image.sysimgInstances.main.altColorScheme.altColorSchemeData.colorDistr");
    ASSERT_NE(chunk, nullptr);
    char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    CResourceValue short10(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    short10.Set(ten, sizeof ten, CResourceValue::COPY_TYPE_COPY, 0);
    // A byte field takes blocks of its full size: 10 bytes for a field of 32 are refused, where a
    // short text in a hexadecimal field would still have been stored.
    EXPECT_EQ(Write(chunk, short10), ERR_BAD_DATA);
    char full[32];
    for (int i = 0; i < 32; ++i) {
        // The bytes run from 1 to 32, all different and none zero, so a shifted, shortened or
        // cleared copy would fail the comparison below.
        full[i] = static_cast<char>(i + 1);
    }
    CResourceValue block(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    block.Set(full, sizeof full, CResourceValue::COPY_TYPE_COPY, 0);
    EXPECT_EQ(Write(chunk, block), ERR_OK);
    CResourceValue read;
    ASSERT_EQ(chunk->Get(read, nullptr), ERR_OK);
    ASSERT_EQ(read.GetSize(), 32u);
    EXPECT_EQ(read.Compare(block), ERR_OK);
    chunk->Close();
}

TEST(SysimgTreeFields, FrameBufferViewSkipsTheGeometryHeader) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    // The two nodes look at the same frame: the first holds the whole block with its geometry
    // header, the second gives what follows the header. The view has nothing of its own, so each
    // write to the first shows in the next read of the second.
    CResource* frame = image.Open("image.framegrab.ir.bufferFFF");
    CResource* view = image.Open("image.framegrab.ir.buffer");
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(view, nullptr);
    struct Case {
        unsigned size;
        unsigned status;
        unsigned tail;
    };
    // The header takes 32 bytes. A block of 20 ends inside it and cannot be viewed, one of 32
    // gives an empty tail, which is still a success, and one of 40 leaves 40 - 32 = 8 bytes.
    for (const Case& c : {Case{20, ERR_BAD_OFFSET, 0}, Case{32, ERR_OK, 0}, Case{40, ERR_OK, 8}}) {
        SCOPED_TRACE(c.size);
        std::vector<char> bytes(c.size, 7);
        CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        value.Set(bytes.data(), c.size, CResourceValue::COPY_TYPE_COPY, 100);
        // The frame node accepts even the block that is too short; the error comes up only when
        // the view is read.
        ASSERT_EQ(Write(frame, value), ERR_OK);
        CResourceValue tail;
        EXPECT_EQ(view->Get(tail, nullptr), c.status);
        if (c.status == ERR_OK) {
            EXPECT_EQ(tail.GetSize(), c.tail);
        }
    }
    frame->Close();
    view->Close();
}

}  // namespace

namespace {

TEST(SysimgTreePartNodes, PaletteLoadTakesBareNamesFromThePaletteFoldersAndKeepsPresentationSettings) {
    servertree_test::AsUser root(0, 0);
    quarn::testing::ScratchDirectory palettes;
    quarn::testing::ScratchDirectory elsewhere;
    // The system path leads to the first scratch folder, where a palette can be found by its name.
    // The second folder is not on any palette path, so its file can be reached only by a name that
    // holds a path.
    setSysPath(palettes.path().c_str());
    std::ofstream(palettes / "iron.pal") << "[noOfColors]\n2\n[palette]\n10,20,30\n40,50,60\n";
    // This palette has a single colour. If it were loaded after all, the colours would shrink to 3
    // bytes instead of the 6 of iron.pal, and the size check would notice.
    std::ofstream(elsewhere / "outside.pal") << "[noOfColors]\n1\n[palette]\n1,2,3\n";
    TreeImage image;
    CResource* reversed = image.Open("image.sysimgInstances.main.palette.paletteData.reversed");
    CResource* load = image.Open("image.sysimgInstances.main.palette.readFile");
    CResource* colors = image.Open("image.sysimgInstances.main.palette.paletteData.colors");
    ASSERT_NE(reversed, nullptr);
    ASSERT_NE(load, nullptr);
    ASSERT_NE(colors, nullptr);
    // The reversed setting is switched on before any palette is loaded, so that the loop can tell
    // a kept setting from a fresh one.
    ASSERT_EQ(Write(reversed, CResourceValue(1)), ERR_OK);
    struct Case {
        std::string name;
        unsigned status;
        unsigned colours;  // of the palette afterwards
    };
    // The order matters. The default palette with its 224 colours comes between the two loads of
    // iron.pal, so the second load visibly changes the size from 672 to 6 bytes. Every row after
    // that is refused and must leave those 2 colours in place.
    const Case cases[] = {
        {"iron", ERR_OK, 2},
        {"(default)", ERR_OK, 224},
        {"iron.pal", ERR_OK, 2},
        {elsewhere / "outside.pal", ERR_CANT_READ_FILE, 2},  // a path, not a name
        {"../" + std::filesystem::path(elsewhere.path()).filename().string() + "/outside", ERR_CANT_READ_FILE, 2},
        {"..", ERR_CANT_READ_FILE, 2},
        {"sub\\iron", ERR_CANT_READ_FILE, 2},
        {"missing", ERR_CANT_READ_FILE, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write(load, CResourceValue(c.name.c_str())), c.status);
        CResourceValue value;
        ASSERT_EQ(colors->Get(value, nullptr), ERR_OK);
        // Each colour takes three bytes, so 2 colours are 6 bytes and 224 are 672.
        EXPECT_EQ(value.GetSize(), 3 * c.colours);
        EXPECT_EQ(value.GetRevision(), 105u);
        ASSERT_EQ(reversed->Get(value, nullptr), ERR_OK);
        EXPECT_EQ(value.GetInt(), 1);  // survives every change of palette
    }
    CResourceValue name;
    // The node reads back the name as it was written, here with its extension. The five refused
    // names that followed did not replace it.
    ASSERT_EQ(load->Get(name, nullptr), ERR_OK);
    EXPECT_STREQ(name.GetAscii(), "iron.pal");  // the last name taken
    for (CResource* node : {reversed, load, colors}) {
        node->Close();
    }
}

// A folder below the root of a tree, with the given nodes in it.
void AddFolder(CServerResourceTree& tree, const char* name, std::initializer_list<VREX::CServerResource*> nodes) {
    // Takes over the given nodes by adding them to the tree; the callers create them with new and
    // never delete them. Both the root and the new folder are held open while nodes are added, and
    // released at the end.
    CResource* rootNode = tree.OpenRoot();
    auto* folder = new VREX::CServerResource(name, CResource::RES_TYPE_ENTRY, CResource::RES_ATTR_ADD_DEFAULTS);
    EXPECT_EQ(CSystemImagePart::AddNode(static_cast<VREX::CServerResource*>(rootNode), folder), ERR_OK);
    folder->Open();
    for (VREX::CServerResource* node : nodes) {
        EXPECT_EQ(CSystemImagePart::AddNode(folder, node), ERR_OK);
    }
    folder->Close();
    rootNode->Close();
}

// The palette goes through the sibling "rawData"; without one the write answers why it could not
// be opened, and keeps the name it had.
TEST(SysimgTreePartNodes, PaletteLoadWithoutARawDataSiblingAnswersWhyItCannotBeOpened) {
    servertree_test::AsUser root(0, 0);
    CServerResourceTree tree;
    // No image is needed: the load node looks for its neighbour by name inside its own folder, so
    // a folder with nothing else in it is enough to make that lookup fail.
    AddFolder(tree, "palette", {new CResSysimgPaletteLoad("readFile")});
    CResource* load = nullptr;
    ASSERT_EQ(tree.OpenResource(CResourcePath("palette.readFile"), &load, nullptr), ERR_OK);
    // The answer is the error of the failed open itself, passed on by the write and not turned
    // into a general one.
    EXPECT_EQ(Write(load, CResourceValue("(default)")), ERR_RES_NO_SUCH_CHILD);
    CResourceValue name;
    ASSERT_EQ(load->Get(name, nullptr), ERR_OK);
    EXPECT_STREQ(name.GetAscii(), "(default)");
    load->Close();
}

// A reset cache stores its flag only once the target took the copy or the reset value: a target
// that refuses leaves the flag as it was and the write answers the refusal.
TEST(SysimgTreePartNodes, AResetCacheWhoseTargetRefusesKeepsItsFlag) {
    servertree_test::AsUser root(0, 0);
    CServerResourceTree tree;
    constexpr unsigned int kAttr = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_NO_LOCK;
    // The cache nodes name their target, then their source, then the value to reset to. Source and
    // first target are doubles and the second target is an integer, so one cache can copy and the
    // other cannot. The source holds 0.5 and the reset value is 1.0, which keeps the two apart in
    // the target.
    AddFolder(tree, "caches",
              {new VREX::CServerResource("source", CResourceValue(0.5), CResource::RES_ATTR_ADD_DEFAULTS),
               new VREX::CServerResource("doubleTarget", CResourceValue(1.0), CResource::RES_ATTR_ADD_DEFAULTS),
               new VREX::CServerResource("intTarget", CResourceValue(1), CResource::RES_ATTR_ADD_DEFAULTS),
               new CResImgsValueResetCache("copiesToDouble", kAttr, "doubleTarget", "source", CResourceValue(1.0)),
               new CResImgsValueResetCache("copiesToInt", kAttr, "intTarget", "source", CResourceValue(1.0))});
    // A cache to switch on, the answer expected from the write, and the flag it should read back
    // afterwards.
    struct Case {
        const char* cache;
        const char* target;
        unsigned status;
        bool flag;  // read back afterwards
    };
    const Case cases[] = {{"copiesToDouble", "doubleTarget", ERR_OK, true},
                          {"copiesToInt", "intTarget", ERR_RES_WRONG_TYPE, false}};
    const CResourceValue on(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cache);
        // Writing true asks for the copy from source to target. For the integer target the double
        // is refused with ERR_RES_WRONG_TYPE, and the flag, false until then, must still be false.
        const auto [status, flag] = WriteAndReadBack(tree, std::string("caches.") + c.cache, &on);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(flag.GetBool(), c.flag);
    }
    // The target began at 1.0, which is also the reset value, so 0.5 can only have come from the
    // source.
    EXPECT_DOUBLE_EQ(WriteAndReadBack(tree, "caches.doubleTarget", nullptr).second.GetDouble(), 0.5);
}

// A value cache mirrors a write to its target while its enable sibling is true; a target that refuses the value
// makes the write fail, and the cache keeps its value.
TEST(SysimgTreePartNodes, AValueCacheWhoseTargetRefusesKeepsItsValue) {
    servertree_test::AsUser root(0, 0);
    CServerResourceTree tree;
    constexpr unsigned int kAttr = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_NO_LOCK;
    // Here the fourth argument of a cache names the switch that enables the mirroring, and the
    // last is the value it starts with. The switch is true throughout, so every write is passed
    // on, and only the type of the target decides how it ends.
    AddFolder(tree, "caches",
              {new VREX::CServerResource("enabled", CResourceValue(true), CResource::RES_ATTR_ADD_DEFAULTS),
               new VREX::CServerResource("doubleTarget", CResourceValue(1.0), CResource::RES_ATTR_ADD_DEFAULTS),
               new VREX::CServerResource("intTarget", CResourceValue(1), CResource::RES_ATTR_ADD_DEFAULTS),
               new CResImgsValueCache("mirrorsToDouble", kAttr, "doubleTarget", "enabled", CResourceValue(1.0)),
               new CResImgsValueCache("mirrorsToInt", kAttr, "intTarget", "enabled", CResourceValue(1.0))});
    struct Case {
        const char* cache;
        unsigned status;
        double kept;  // the cache's value afterwards
    };
    const Case cases[] = {{"mirrorsToDouble", ERR_OK, 0.5}, {"mirrorsToInt", ERR_RES_WRONG_TYPE, 1.0}};
    const CResourceValue half(0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cache);
        // Both caches start at 1.0 and are given 0.5. The one with the double target ends at 0.5;
        // the one with the integer target must answer the refusal and still read 1.0.
        const auto [status, kept] = WriteAndReadBack(tree, std::string("caches.") + c.cache, &half);
        EXPECT_EQ(status, c.status);
        EXPECT_DOUBLE_EQ(kept.GetDouble(), c.kept);
    }
    // The cache's own value could be right without the target having been written, so the target
    // is read as well.
    EXPECT_DOUBLE_EQ(WriteAndReadBack(tree, "caches.doubleTarget", nullptr).second.GetDouble(), 0.5);
}

TEST(SysimgTreePartNodes, ColourMaskAndOverlayPixels) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    CResource* mask = image.Open("image.sysimgInstances.main.altColorScheme.altColorSchemeData.pixelMask");
    ASSERT_NE(mask, nullptr);
    char header[32] = {};
    CResourceValue small(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    small.Set(header, sizeof header, CResourceValue::COPY_TYPE_COPY, 100);
    // The part's counter is taken before the write, because the status alone cannot tell an
    // ignored block from a stored one: both answer ERR_OK.
    const auto before = image.container->GetCurrentSysimg().GetPart(CSystemImage::SYSIMG_ALT_COLOR_SCHEME)->GetChangeCounter();
    EXPECT_EQ(Write(mask, small), ERR_OK);  // accepted and ignored
    EXPECT_EQ(image.container->GetCurrentSysimg().GetPart(CSystemImage::SYSIMG_ALT_COLOR_SCHEME)->GetChangeCounter(),
              before);
    mask->Close();

    CResource* overlay = image.Open("image.sysimgInstances.main.irImageOverlay.imageOverlayData.overlayPixels");
    ASSERT_NE(overlay, nullptr);
    CResourceValue none;
    // Only failure is required here, not a particular error.
    EXPECT_NE(overlay->Get(none, nullptr), ERR_OK);  // no block yet
    overlay->Close();
}

// The open references a node holds, found by trying counts (the node tells only whether it has
// a given one).
unsigned int OpenCount(const VREX::CServerResource& node) {
    // Tries 0, 1, 2 and so on until the node agrees: a node held twice says no to 0 and 1 and yes
    // to 2. The search ends at 64, which is then returned, so that a wrong count cannot loop
    // forever.
    unsigned int count = 0;
    while (count < 64 && !node.IsResourceOpenCount(count)) {
        ++count;
    }
    return count;
}

// Each kind of part gives back the folder of its field nodes as its kind does: at once (fusion,
// voice comments), at its Unload, once, or only when it is destroyed (the basic-data extra
// information and the alternative colour scheme).
TEST(SysimgTreePartNodes, EachPartGivesBackItsFieldFolderWhenItsKindDoes) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    // When a part lets go of its field folder: it holds none once it is set up, it holds one until
    // its first Unload, or it keeps it through every Unload until the part itself is destroyed.
    enum class Held { never, untilUnload, untilDestroyed };
    struct Row {
        const char* folder;
        CSystemImage::SYSIMG_PART_NAME_T part;
        Held held;
    };
    const Row rows[] = {
        // The basic data gives back what building the folder left it at once; it holds each
        // sub-record folder once through its own handle until Unload.
        {"basicImgData.presentParams", CSystemImage::SYSIMG_BASIC_IMG_DATA, Held::untilUnload},
        {"fusion.fusionData", CSystemImage::SYSIMG_FUSION, Held::never},
        {"voiceComments.voiceCommentData", CSystemImage::SYSIMG_VOICE_COMMENTS, Held::never},
        {"irPixels.geometricInfo", CSystemImage::SYSIMG_IR_PIXELS, Held::untilUnload},
        {"visualPixels.geometricInfo", CSystemImage::SYSIMG_VISUAL_PIXELS, Held::untilUnload},
        {"palette.paletteData", CSystemImage::SYSIMG_PALETTE, Held::untilUnload},
        {"jpegMeta.jpegData", CSystemImage::SYSIMG_JPEG_META, Held::untilUnload},
        {"gps.gpsData", CSystemImage::SYSIMG_GPS, Held::untilUnload},
        {"gimbal.gimbalData", CSystemImage::SYSIMG_GIMBAL, Held::untilUnload},
        {"fusion.extraInfo", CSystemImage::SYSIMG_FUSION_EXTRA_INFO, Held::untilUnload},
        {"irImageOverlay.imageOverlayData", CSystemImage::SYSIMG_IR_IMAGE_OVERLAY, Held::untilUnload},
        {"visualImageOverlay.imageOverlayData", CSystemImage::SYSIMG_VISUAL_IMAGE_OVERLAY, Held::untilUnload},
        {"basicImgData.extraInfo", CSystemImage::SYSIMG_BASIC_IMG_EXTRA_INFO, Held::untilDestroyed},
        {"altColorScheme.altColorSchemeData", CSystemImage::SYSIMG_ALT_COLOR_SCHEME, Held::untilDestroyed},
    };
    // The folders stay open across the whole test. This keeps the nodes valid after their parts
    // are gone, so that their counts can still be read at the end.
    std::vector<VREX::CServerResource*> folders;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        const std::string path = std::string("image.sysimgInstances.main.") + row.folder;
        auto* folder = dynamic_cast<VREX::CServerResource*>(image.Open(path.c_str()));
        ASSERT_NE(folder, nullptr);
        folders.push_back(folder);
        // The test's own open always counts as one. A part that holds its folder makes it two.
        EXPECT_EQ(OpenCount(*folder), row.held == Held::never ? 1u : 2u);  // this test's open, and the part's
        CSystemImagePart* part = image.container->GetCurrentSysimg().GetPart(row.part);
        ASSERT_NE(part, nullptr);
        // Unload runs twice to show that the reference is given back once. If the second call
        // released it again, the count would fall below the test's own 1. Folders kept until
        // destruction must stay at 2 both times.
        for (int unload = 0; unload < 2; ++unload) {
            EXPECT_EQ(part->Unload(), ERR_OK);
            EXPECT_EQ(OpenCount(*folder), row.held == Held::untilDestroyed ? 2u : 1u);
        }
    }
    EXPECT_EQ(image.container->GetCurrentSysimg().Unload(), ERR_OK);  // the parts are destroyed
    for (VREX::CServerResource* folder : folders) {
        // Whatever the kind of part, only the test's reference may be left now, including on the
        // folders that stood at 2 after both unloads.
        EXPECT_EQ(OpenCount(*folder), 1u);
        folder->Close();
    }
}

// The comment parts' Unload lets go of what their records need and nothing more: the parts stay
// initialised and keep their folders until they are destroyed.
TEST(SysimgTreePartNodes, TheCommentPartsStayInitialisedWithTheirFoldersThroughUnload) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    for (const auto part : {CSystemImage::SYSIMG_TEXT_COMMENTS, CSystemImage::SYSIMG_VOICE_COMMENTS}) {
        SCOPED_TRACE(part);
        CSystemImagePart* object = image.container->GetCurrentSysimg().GetPart(part);
        ASSERT_NE(object, nullptr);
        VREX::CServerResource* folder = object->GetPartNode();
        ASSERT_NE(folder, nullptr);
        // The count is measured and not assumed, since only its staying the same matters here.
        const unsigned int held = OpenCount(*folder);
        EXPECT_EQ(object->Unload(), ERR_OK);
        EXPECT_TRUE(object->IsInitialized());
        EXPECT_EQ(OpenCount(*folder), held);
        // The part must still point to the same folder object, not to a newly made one with the
        // same name.
        EXPECT_EQ(object->GetPartNode(), folder);
    }
}

TEST(SysimgTreePartNodes, AGwesPixelPartLetsGoOfItsGeometryFolderAtUnload) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    auto* imageNode = dynamic_cast<VREX::CServerResource*>(image.Open("image.sysimgInstances.main"));
    ASSERT_NE(imageNode, nullptr);
    // This part is set up by hand: its folder is added below the main image first, because Init is
    // given the folder in which the part builds its nodes.
    auto* partNode = new VREX::CServerResource(CResourcePath("irGwesPixels"), CResource::RES_TYPE_ENTRY, 0x44003);
    ASSERT_EQ(CSystemImagePart::AddNode(imageNode, partNode), ERR_OK);
    imageNode->Close();
    CFrameBufferNode frameBuffer;
    // The frame buffer is a local object that the part only refers to. It is opened before the
    // part exists and closed after the inner block has destroyed the part, and this order has to
    // be kept.
    frameBuffer.Open();
    CSystemImage::SYSIMG_FRAMEBUF_T described;
    described.present = 1;
    described.nodes[0] = &frameBuffer;
    {
        CGWESPixelData part;
        ASSERT_EQ(part.Init(CSystemImage::SYSIMG_IR_GWES_PIXELS, partNode, 0, described,
                            &image.container->GetCurrentSysimg(), image.container.get(), CSystemImage::SYSIMG_TYPE_MAIN),
                  ERR_OK);
        auto* folder =
            dynamic_cast<VREX::CServerResource*>(image.Open("image.sysimgInstances.main.irGwesPixels.geometricInfo"));
        ASSERT_NE(folder, nullptr);
        // The same counting as for the other parts: one reference is the test's and one the
        // part's. The first Unload takes it from 2 to 1, and the second must leave it at 1.
        EXPECT_EQ(OpenCount(*folder), 2u);
        EXPECT_EQ(part.Unload(), ERR_OK);
        EXPECT_EQ(OpenCount(*folder), 1u);
        EXPECT_EQ(part.Unload(), ERR_OK);
        EXPECT_EQ(OpenCount(*folder), 1u);
        folder->Close();
    }
    frameBuffer.Close();
}

TEST(SysimgTreePartNodes, VisibleParamAcceptsOnlyValueNodesBelowTheImage) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    VREX::CServerResource* top = image.container->GetCurrentSysimg().GetTopNode();
    // The list of visible parameters is built as a separate entry below the image's top node.
    // Creating the child "1" in it brings along the "param" node, which checks the paths written
    // to it.
    auto* entry = new CResVisibleParamsEntry("params", image.container.get(), CSystemImage::SYSIMG_TYPE_MAIN);
    ASSERT_EQ(CSystemImagePart::AddNode(top, entry), ERR_OK);
    entry->Open();
    CResource* instance = nullptr;
    ASSERT_EQ(entry->Create(CResourcePath("1"), &instance, CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    CResource* param = nullptr;
    ASSERT_EQ(instance->OpenChild(CResourcePath("param"), &param, nullptr), ERR_OK);
    param->Open();
    // The subscriber is attached before the first write, so that each row of the table can check
    // how many messages its own write caused.
    servertree_test::Subscribed subscriber(param, L"stwvparam");
    struct Case {
        const char* path;
        unsigned status;
        std::size_t told;  // notifications of the node's subscriber
    };
    // Accepted paths are relative to the image and must end at a value node. Folders, unknown
    // names, the empty text and paths with an empty step, at the front or in the middle, are
    // refused, and a refused write tells nobody.
    const Case cases[] = {
        {"basicImgData.objectParams.emissivity", ERR_OK, 1},
        {"basicImgData.objectParams.emissivity", ERR_OK, 1},  // the same text again: told again
        {"basicImgData.objectParams", ERR_BAD_DATA, 0},  // a folder
        {"..framegrab.ir.bufferFFF", ERR_BAD_DATA, 0},
        {"basicImgData..objectParams.emissivity", ERR_BAD_DATA, 0},
        {"nothing.here", ERR_BAD_DATA, 0},
        {"", ERR_BAD_DATA, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Write(param, CResourceValue(c.path)), c.status);
        EXPECT_EQ(subscriber.Told(), c.told);
    }
    CResourceValue value;
    ASSERT_EQ(param->Get(value, nullptr), ERR_OK);
    // The five refusals after the last accepted path must not have replaced it.
    EXPECT_STREQ(value.GetAscii(), "basicImgData.objectParams.emissivity");
    param->Close();
    instance->Close();
    entry->Close();
}

}  // namespace

namespace {

// The bytes of a transparent value.
std::vector<char> BytesOf(CResourceValue value) {
    // The bytes are taken by reference and belong to the value, so they are copied into the vector
    // while the parameter is still alive. A value without data gives an empty vector.
    char* data = nullptr;
    unsigned size = 0;
    unsigned revision = 0;
    value.GetTransparent(&data, size, revision, CResourceValue::COPY_TYPE_REFERENCE);
    return data != nullptr ? std::vector<char>(data, data + size) : std::vector<char>();
}

// Shortens the way to a part of the current image. Meant for parts that the standalone image has,
// since it hands out a reference and has no way to report a missing one.
CSystemImagePart& PartOf(TreeImage& image, CSystemImage::SYSIMG_PART_NAME_T part) {
    return *image.container->GetCurrentSysimg().GetPart(part);
}

// Field nodes bound to the palette part, whose record (112 bytes and 3 per colour: 784 bytes
// with the default ramp) is shorter than the offsets some of them name.
TEST(SysimgTreeFields, FieldsOutsideTheRealRecordAreRefusedWithoutTouchingIt) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    CSystemImagePart& palette = PartOf(image, CSystemImage::SYSIMG_PALETTE);
    // 112 + 3 * 224 = 784 bytes. The offsets in the table below are chosen around this end, so
    // they have to be worked out again if the default palette ever changes its size.
    ASSERT_EQ(palette.GetDataBlockSize(), 784u);
    // A copy of the whole record, to be compared with the live one after all the refused writes.
    const std::vector<unsigned char> before(static_cast<unsigned char*>(palette.GetDataBlockBasePtr()),
                                            static_cast<unsigned char*>(palette.GetDataBlockBasePtr()) + 784);
    const SysimgPartBinding binding = palette.Binding(true);
    struct Case {
        const char* name;
        VREX::CServerResource* node;
        CResourceValue written;
        unsigned status;
    };
    CResourceValue eight(CResourceValue::VALUE_TYPE_TRANSPARENT);
    eight.Set("12345678", 8, CResourceValue::COPY_TYPE_COPY, 0);
    // Each field is judged by where it ends. The double at 776 ends exactly at 784 and fits. The
    // one at 780 would end at 788, the text of 9 at 778 would end at 787, and the 8 bytes at 780
    // would end at 788. The last word lies close to the top of the 32-bit range, far from any
    // record.
    Case cases[] = {
        {"last double", new CResSysimgSingleMember("d1", CResourceValue::VALUE_TYPE_DOUBLE, 0, 0, SI_DOUBLE, 0x80000003,
                                                   776, true, binding),
         CResourceValue(2.5), ERR_OK},
        {"double past the end", new CResSysimgSingleMember("d2", CResourceValue::VALUE_TYPE_DOUBLE, 0, 0, SI_DOUBLE,
                                                           0x80000003, 780, true, binding),
         CResourceValue(2.5), ERR_BAD_DATA},
        {"text past the end", new CResSysimgSingleMember("t", CResourceValue::VALUE_TYPE_ASCII, 0, 9, SI_ASCII,
                                                         0x80000003, 778, true, binding),
         CResourceValue("abc"), ERR_BAD_DATA},
        {"word far away", new CResSysimgSingleMember("w", CResourceValue::VALUE_TYPE_INT32, 0, 0, SI_ULONG, 0x80000003,
                                                     0xFFFFFFF0u, true, binding),
         CResourceValue(7), ERR_BAD_DATA},
        {"bytes past the end", new CResSysimgChunkMember("b", 8, 780, binding), eight, ERR_BAD_DATA},
    };
    auto* top = image.container->GetCurrentSysimg().GetTopNode();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CSystemImagePart::AddNode(top, c.node), ERR_OK);
        c.node->Open();
        CResourceValue read;
        // Reading must be refused just like writing, as it would otherwise return memory from
        // behind the record.
        EXPECT_EQ(c.node->Get(read, nullptr), c.status);
        // The field that fits is only read. Writing 2.5 to it would succeed and change the record,
        // and the comparison at the end would then fail for a good write.
        if (c.status != ERR_OK) {
            EXPECT_EQ(Write(c.node, c.written), c.status);
        }
        c.node->Close();
    }
    // The address is asked for again and not kept from before, so the comparison looks at the
    // record the part holds now.
    const auto* after = static_cast<unsigned char*>(palette.GetDataBlockBasePtr());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after));
}

TEST(SysimgTreeFields, AFieldOfAPartWithoutARecordIsUnsupported) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    // The overlay has no block until pixels are written; then its header fields exist.
    CResource* visible = image.Open("image.sysimgInstances.main.irImageOverlay.imageOverlayData.visible");
    CResource* pixels = image.Open("image.sysimgInstances.main.irImageOverlay.imageOverlayData.overlayPixels");
    ASSERT_NE(visible, nullptr);
    ASSERT_NE(pixels, nullptr);
    CResourceValue value;
    // The node exists from the start, but it has no record behind it yet. That is answered with
    // ERR_UNSUPPORTED for reads and writes alike, unlike an offset outside an existing record,
    // which is ERR_BAD_DATA.
    EXPECT_EQ(visible->Get(value, nullptr), ERR_UNSUPPORTED);
    EXPECT_EQ(Write(visible, CResourceValue(0)), ERR_UNSUPPORTED);

    const char plane[40] = {1, 2, 3, 4, 5};
    CResourceValue written(CResourceValue::VALUE_TYPE_TRANSPARENT);
    written.Set(plane, sizeof plane, CResourceValue::COPY_TYPE_COPY, 0);
    // Writing the pixels creates the block: the part puts a default header in front of the plane,
    // and from then on the header fields can be read and written.
    ASSERT_EQ(Write(pixels, written), ERR_OK);
    ASSERT_EQ(visible->Get(value, nullptr), ERR_OK);
    EXPECT_EQ(value.GetInt(), 1);  // the default header
    // Visible is moved away from its default of 1 first. If the second plane brought a fresh
    // header, the field would read 1 again and not 0.
    ASSERT_EQ(Write(visible, CResourceValue(0)), ERR_OK);
    ASSERT_EQ(Write(pixels, written), ERR_OK);  // a new plane keeps the present header
    ASSERT_EQ(visible->Get(value, nullptr), ERR_OK);
    EXPECT_EQ(value.GetInt(), 0);
    ASSERT_EQ(pixels->Get(value, nullptr), ERR_OK);
    EXPECT_EQ(value.GetRevision(), 100u);
    // What comes back is the plane alone, all 40 bytes of it, without the header that the part
    // keeps in front.
    EXPECT_EQ(BytesOf(value), std::vector<char>(plane, plane + sizeof plane));
    visible->Close();
    pixels->Close();
}

TEST(SysimgTreePartNodes, CountersAndFlagsFollowTheDistributionCycle) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    // The cycle is moved on through the image, while insertions and pushes are made on the part.
    // The nodes read below combine the two: the flags say whether something happened in the
    // present cycle, the counts say in which cycle it last did.
    CSystemImage& sysimg = image.container->GetCurrentSysimg();
    CSystemImagePart& overlay = PartOf(image, CSystemImage::SYSIMG_IR_IMAGE_OVERLAY);
    const std::string folder = "image.sysimgInstances.main.irImageOverlay.";
    // The flags read as booleans, the counts as integers.
    auto read = [&](const char* name) {
        CResource* node = image.Open((folder + name).c_str());
        CResourceValue value;
        EXPECT_NE(node, nullptr) << name;
        if (node == nullptr) {
            // No flag or count read here is negative, so -1 shows a failed read in any of the
            // comparisons.
            return -1;
        }
        const unsigned status = node->Get(value, nullptr);
        node->Close();
        if (status != ERR_OK) {
            return -1;
        }
        return value.Type() == CResourceValue::VALUE_TYPE_BOOL ? static_cast<int>(value.GetBool()) : value.GetInt();
    };
    const int changes = read("modCount");
    EXPECT_EQ(read("isInserted"), 1);  // a fresh image counts every part as inserted
    EXPECT_EQ(read("isPushed"), 0);

    sysimg.SetDistrState(CSystemImage::DISTR_STATE_RECALLED);  // a new cycle: count 1
    // Beginning a new cycle is enough to clear the flag; the part itself was not touched.
    EXPECT_EQ(read("isInserted"), 0);
    std::vector<char> block(8 + 16, 0);
    block[0] = 0x35;
    CResourceValue record(CResourceValue::VALUE_TYPE_TRANSPARENT);
    record.Set(block.data(), static_cast<unsigned>(block.size()), CResourceValue::COPY_TYPE_COPY, 100);
    // The insertion is made without notifying, and it still has to be recorded. The flag, the
    // cycle number 1 and exactly one more change must all show.
    ASSERT_EQ(overlay.InsertDataBlock(record, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    EXPECT_EQ(read("isInserted"), 1);
    EXPECT_EQ(read("distrInserted"), 1);
    EXPECT_EQ(read("modCount"), changes + 1);

    sysimg.SetDistrState(CSystemImage::DISTR_STATE_DISTRIBUTING);  // count 2
    // The push belongs to cycle 2, so its number reads 2. The insertion of cycle 1 no longer
    // counts as present, which is why isInserted is back at 0 without a call to clear it.
    ASSERT_EQ(overlay.Push(), ERR_OK);
    EXPECT_EQ(read("isPushed"), 1);
    EXPECT_EQ(read("distrPushed"), 2);
    EXPECT_EQ(read("isInserted"), 0);

    // "resetPushed" hands any write to the part's ResetPushed, whose result it returns, and
    // always reads false.
    struct Case {
        const char* path;
        unsigned status;
    };
    for (const Case& c : {Case{"image.sysimgInstances.main.irImageOverlay.resetPushed", ERR_UNSUPPORTED},
                          Case{"image.sysimgInstances.main.irPixels.resetPushed", ERR_OK}}) {
        SCOPED_TRACE(c.path);
        CResource* reset = image.Open(c.path);
        ASSERT_NE(reset, nullptr);
        EXPECT_EQ(Write(reset, CResourceValue(true)), c.status);
        CResourceValue value;
        ASSERT_EQ(reset->Get(value, nullptr), ERR_OK);
        // Even straight after true was written and accepted, the node reads false: it acts as a
        // trigger and stores nothing.
        EXPECT_FALSE(value.GetBool());
        reset->Close();
    }
}

// A queue subscribed to a node of the image.
// Field and standard nodes named by a container, an image type and a part index (with the lock
// flags of the part's own calls) read that part.
TEST(SysimgTreePartNodes, NodesNamedByContainerTypeAndPartIndexReadThatPart) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    CSystemImagePart& palette = PartOf(image, CSystemImage::SYSIMG_PALETTE);
    // A new cycle begins before the push, so the expected numbers are fixed: the push carries
    // cycle 1, while the insertion dates from before the cycle and reads 0, both as a flag and as
    // a count.
    image.container->GetCurrentSysimg().SetDistrState(CSystemImage::DISTR_STATE_RECALLED);
    ASSERT_EQ(palette.Push(), ERR_OK);  // only the palette is pushed in this cycle
    CSystemImageContainer* container = image.container.get();
    const auto part = CSystemImage::SYSIMG_PALETTE;
    const auto type = CSystemImage::SYSIMG_TYPE_MAIN;
    const auto lock = CSystemImagePart::LOCK_SYSIMG;
    const auto notify = CSystemImagePart::LOCK_NOTIFY;
    struct Case {
        const char* name;
        VREX::CServerResource* node;
        int expected;  // a byte value's size, a flag as 0 or 1, else the integer
    };
    // All the nodes go into one folder, so each has a name of its own. The expected change count
    // is taken while the table is built, after the push above; nothing may change the palette
    // between here and the loop.
    Case cases[] = {
        {"noOfColors", new CResSysimgSingleMember("n", CResourceValue::VALUE_TYPE_INT32, 0, 0, SI_USHORT, 0x80000003, 0,
                                                  true, lock, part, container, type),
         224},
        {"bytes", new CResSysimgChunkMember("b", 2, 0, lock, part, container, type), 2},
        {"rawData", new CResSysimgDataBlock("r", part, CSystemImagePart::FORCE_COPY, notify, container, type), 784},
        {"modCount", new CResSysimgChangeCount("m", part, notify, container, type),
         static_cast<int>(palette.GetChangeCounter())},
        {"isPushed", new CResSysimgIsPushed("p", part, notify, container, type), 1},
        {"distrPushed", new CResSysimgDistrPushed("dp", part, notify, container, type), 1},
        {"isInserted", new CResSysimgIsInserted("i", part, notify, container, type), 0},
        {"distrInserted", new CResSysimgDistrInserted("di", part, notify, container, type), 0},
        {"resetPushed", new CResSysimgResetPushed("rp", part, notify, container, type), 0},
    };
    auto* top = image.container->GetCurrentSysimg().GetTopNode();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CSystemImagePart::AddNode(top, c.node), ERR_OK);
        c.node->Open();
        CResourceValue value;
        EXPECT_EQ(c.node->Get(value, nullptr), ERR_OK);
        // The nodes return bytes, flags or integers, and the type of the value that came back
        // decides how it is compared. Bytes are compared by their number only, such as 2 for the
        // small piece and 784 for the whole record.
        if (value.Type() == CResourceValue::VALUE_TYPE_TRANSPARENT) {
            EXPECT_EQ(static_cast<int>(BytesOf(value).size()), c.expected);
        } else if (value.Type() == CResourceValue::VALUE_TYPE_BOOL) {
            EXPECT_EQ(static_cast<int>(value.GetBool()), c.expected);
        } else {
            EXPECT_EQ(value.GetInt(), c.expected);
        }
        c.node->Close();
    }
}

// Subscribes a queue of its own to one node for as long as it lives. Declare it after the image,
// so that it lets go of the node before the tree is destroyed. The queue is declared before the
// node and is therefore made first and destroyed last, after the destructor has ended the
// subscription.
struct Watcher {
    Watcher(TreeImage& image, const char* path, const wchar_t* name) : queue(name), node(image.Open(path)) {
        EXPECT_EQ(queue.status(), ERR_OK);
        EXPECT_NE(node, nullptr) << path;
        EXPECT_EQ(node->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 9, 0, CResource::NOREPLY, 0, 0, nullptr),
                  ERR_OK);
    }
    ~Watcher() {
        node->RemoveSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 9, nullptr);
        node->Close();
    }
    // Counts the messages since the last call, because draining also empties the queue. Every
    // check thus starts from zero.
    std::size_t Received() { return queue.Drain().size(); }
    servertree_test::TestQueue queue;
    CResource* node;
};

TEST(SysimgTreePartNodes, ARawRecordWriteInsertsItAndTellsTheFolder) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    Watcher reversed(image, "image.sysimgInstances.main.palette.paletteData.reversed", L"stwrev");
    CResource* raw = image.Open("image.sysimgInstances.main.palette.rawData");
    ASSERT_NE(raw, nullptr);
    CResourceValue record;
    ASSERT_EQ(raw->Get(record, nullptr), ERR_OK);
    ASSERT_EQ(record.GetSize(), 784u);
    // The record's own bytes are written back unchanged. The reversed field has the same value
    // afterwards, so the message it gets comes from the insertion of the record and not from a
    // difference in the field.
    const std::vector<char> bytes = BytesOf(record);
    CResourceValue written(CResourceValue::VALUE_TYPE_TRANSPARENT);
    written.Set(bytes.data(), static_cast<unsigned>(bytes.size()), CResourceValue::COPY_TYPE_COPY,
                record.GetRevision());
    EXPECT_EQ(Write(raw, written), ERR_OK);
    EXPECT_EQ(reversed.Received(), 1u);
    CResourceValue bad(CResourceValue::VALUE_TYPE_TRANSPARENT);
    // 100 bytes do not even cover the fixed 112 bytes of a palette record.
    bad.Set(bytes.data(), 100, CResourceValue::COPY_TYPE_COPY, record.GetRevision());
    EXPECT_EQ(Write(raw, bad), ERR_BAD_DATA);  // the part's refusal
    // The record as a whole never counts as changed for a difference refresh.
    auto* node = dynamic_cast<CResSysimgBase*>(raw);
    ASSERT_NE(node, nullptr);
    // The node reports its stored and current value as equal, so a refresh that tells only changed
    // nodes passes it by.
    EXPECT_TRUE(node->StoredCurrentEqual());
    raw->Close();
}

// A part whose standard nodes do not notify by themselves (the infrared pixels): a record
// written to "rawData" tells the node's own subscribers through the write, every time.
TEST(SysimgTreePartNodes, ARawRecordWriteTellsTheSubscribersOfTheRawDataNode) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    Watcher raw(image, "image.sysimgInstances.main.irPixels.rawData", L"stwirraw");
    GEOMETRIC_INFO_T header{};
    header.pixelSize = 2;
    header.imageWidth = 2;
    header.imageHeight = 2;
    // A header for 2 by 2 pixels of 2 bytes needs 2 * 2 * 2 = 8 bytes after it. The whole block is
    // filled with 5 and the header is then copied over its start.
    std::vector<char> bytes(sizeof header + 8, 5);
    std::memcpy(bytes.data(), &header, sizeof header);
    CResourceValue record(CResourceValue::VALUE_TYPE_TRANSPARENT);
    record.Set(bytes.data(), static_cast<unsigned>(bytes.size()), CResourceValue::COPY_TYPE_COPY, 100);
    // The same record goes in twice. The second write changes no byte, and the subscriber must
    // still get exactly one message for each.
    for (int write = 0; write < 2; ++write) {
        EXPECT_EQ(Write(raw.node, record), ERR_OK);
        EXPECT_EQ(raw.Received(), 1u);
    }
    CResourceValue bad(CResourceValue::VALUE_TYPE_TRANSPARENT);
    // 20 bytes end inside the header, so the part refuses them, and a refused write must not send
    // anything.
    bad.Set(bytes.data(), 20, CResourceValue::COPY_TYPE_COPY, 100);
    EXPECT_EQ(Write(raw.node, bad), ERR_BAD_DATA);
    EXPECT_EQ(raw.Received(), 0u);
}

TEST(SysimgTreePartNodes, ADifferenceRefreshTellsOnlyTheChangedNodes) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    Watcher emissivity(image, "image.sysimgInstances.main.basicImgData.objectParams.emissivity", L"stwemi");
    Watcher distance(image, "image.sysimgInstances.main.basicImgData.objectParams.objectDistance", L"stwdis");
    CSystemImage& sysimg = image.container->GetCurrentSysimg();
    // Stores the present values of the part's subscribed nodes as the base of the comparison. It
    // has to come before the change, or there would be nothing to tell the new value from.
    ASSERT_EQ(sysimg.PrepareDiffRefresh(CSystemImage::SYSIMG_BASIC_IMG_DATA), ERR_OK);
    // The record is changed directly and not through the node. No message goes out by itself, so
    // the one counted below can only come from the refresh.
    image.container->GetBasicImageData(CSystemImage::SYSIMG_TYPE_MAIN)->GetObjectParameters()->emissivity = 0.5f;
    ASSERT_EQ(sysimg.RefreshSubscribers(CSystemImage::SYSIMG_BASIC_IMG_DATA, CSystemImage::REFRESH_CHILDREN,
                                        CSystemImage::DIFF_CHANGED_ONLY, CSystemImage::INTERVAL_NONE),
              ERR_OK);
    EXPECT_EQ(emissivity.Received(), 1u);
    EXPECT_EQ(distance.Received(), 0u);
    // Without a stored value every subscribed node counts as changed.
    ASSERT_EQ(sysimg.RefreshSubscribers(CSystemImage::SYSIMG_BASIC_IMG_DATA, CSystemImage::REFRESH_CHILDREN,
                                        CSystemImage::DIFF_CHANGED_ONLY, CSystemImage::INTERVAL_NONE),
              ERR_OK);
    // The first refresh used up the stored values. Nothing has changed since, and yet both nodes
    // are told, because there is no base left to compare them with.
    EXPECT_EQ(emissivity.Received(), 1u);
    EXPECT_EQ(distance.Received(), 1u);
    // By path below the image, and a path that does not open.
    EXPECT_EQ(sysimg.RefreshSubscribers(CResourcePath("basicImgData.objectParams"), CSystemImage::DIFF_ALL,
                                        CSystemImage::INTERVAL_NONE),
              ERR_OK);
    // DIFF_ALL tells the node without any comparison, although its value never changed in this
    // test.
    EXPECT_EQ(distance.Received(), 1u);
    // A path that cannot be opened is an error for the refresh as well as for the preparation, and
    // not an empty walk that succeeds.
    EXPECT_EQ(sysimg.RefreshSubscribers(CResourcePath("basicImgData.none"), CSystemImage::DIFF_ALL,
                                        CSystemImage::INTERVAL_NONE),
              ERR_BAD_DATA);
    EXPECT_NE(sysimg.PrepareDiffRefresh(CResourcePath("basicImgData.none")), ERR_OK);
}

// A difference refresh tells a folder when a folder below it was told in its own walk, as it
// does when one of its values was.
TEST(SysimgTreePartNodes, AFolderToldInItsOwnWalkCountsAsAToldChild) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    {
        // Builds outer, inner and a value "v" below the basic data. Every folder is held open
        // while something is added to it, and all three are closed before the watchers open them
        // again by path.
        auto* part = dynamic_cast<VREX::CServerResource*>(image.Open("image.sysimgInstances.main.basicImgData"));
        ASSERT_NE(part, nullptr);
        auto* outer = new VREX::CServerResource(CResourcePath("outer"), CResource::RES_TYPE_ENTRY, 0x4003);
        auto* inner = new VREX::CServerResource(CResourcePath("inner"), CResource::RES_TYPE_ENTRY, 0x4003);
        ASSERT_EQ(CSystemImagePart::AddNode(part, outer), ERR_OK);
        outer->Open();
        ASSERT_EQ(CSystemImagePart::AddNode(outer, inner), ERR_OK);
        inner->Open();
        ASSERT_EQ(CSystemImagePart::AddNode(inner, new VREX::CServerResource(CResourcePath("v"), CResourceValue(1), 0x4003)),
                  ERR_OK);
        inner->Close();
        outer->Close();
        part->Close();
    }
    Watcher outer(image, "image.sysimgInstances.main.basicImgData.outer", L"stwout");
    Watcher inner(image, "image.sysimgInstances.main.basicImgData.outer.inner", L"stwinn");
    Watcher value(image, "image.sysimgInstances.main.basicImgData.outer.inner.v", L"stwval");
    CSystemImage& sysimg = image.container->GetCurrentSysimg();
    // Nothing was prepared, so "v" counts as changed and is told. That makes inner a told folder,
    // and inner in turn must make outer one. Each watcher gets a single message, although the news
    // passes through two levels.
    ASSERT_EQ(sysimg.RefreshSubscribers(CResourcePath("basicImgData.outer"), CSystemImage::DIFF_CHANGED_ONLY,
                                        CSystemImage::INTERVAL_NONE),
              ERR_OK);
    EXPECT_EQ(value.Received(), 1u);
    EXPECT_EQ(inner.Received(), 1u);
    EXPECT_EQ(outer.Received(), 1u);
}

}  // namespace

namespace {

// A part's followed nodes take one-shot queue subscriptions numbered from its first message
// parameter; a message ends one, and renewing or releasing works node by node.
TEST(SysimgTreeFollowedNodes, SubscriptionsCarryTheMessageNumberAndEndWithTheirMessage) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    servertree_test::TestQueue queue(L"stwfol");
    ASSERT_EQ(queue.status(), ERR_OK);
    CSystemImagePart part;
    CSystemImage::SYSIMG_FRAMEBUF_T frame{};
    // The part is not tied to any image or folder. It serves only to supply the queue and the
    // message numbers for the subscriptions.
    ASSERT_EQ(part.Init(CSystemImage::SYSIMG_GPS, nullptr, static_cast<unsigned>(queue.id()), frame, nullptr, nullptr,
                        CSystemImage::SYSIMG_TYPE_MAIN),
              ERR_OK);
    // The number of a message is this base plus the place in the array: 40 for the change counter,
    // 41 for the emissivity, and 42 for the third place, which stays empty.
    part.SetFirstMsgParam(40);
    VREX::CServerResource* top = image.container->GetCurrentSysimg().GetTopNode();
    const sysimg::detail::FollowedPlace places[] = {
        {top, "modCountTotal"}, {top, "basicImgData.objectParams.emissivity"}, {top, "none"}};
    CResource* followed[3] = {};
    bool subscribed = false;
    EXPECT_NE(sysimg::detail::OpenFollowedNodes(places, followed, 3), ERR_OK);  // the missing one is reported,
                                                                                // the others held
    ASSERT_NE(followed[1], nullptr);
    EXPECT_EQ(followed[2], nullptr);
    // The empty third place is passed over and does not make the subscribing fail.
    ASSERT_EQ(sysimg::detail::SubscribeFollowedNodes(part, followed, 3, subscribed), ERR_OK);
    CResource* emissivity = followed[1];
    ASSERT_EQ(Write(emissivity, CResourceValue(0.5)), ERR_OK);
    // The field and the image's change counter both changed.
    std::vector<unsigned> params;
    for (const servertree_test::Msg& message : queue.Drain()) {
        params.push_back(message.param);
    }
    // The order in which the two nodes send their messages is not part of the test, so the numbers
    // are sorted before they are compared.
    std::sort(params.begin(), params.end());
    EXPECT_EQ(params, (std::vector<unsigned>{40, 41}));
    ASSERT_EQ(Write(emissivity, CResourceValue(0.6)), ERR_OK);
    EXPECT_TRUE(queue.Drain().empty());  // the subscription ended with its message
    EXPECT_EQ(sysimg::detail::ResubscribeFollowedNode(part, followed, 3, subscribed, 1), ERR_OK);
    // Nothing is held at the third place, so there is nothing to renew.
    EXPECT_EQ(sysimg::detail::ResubscribeFollowedNode(part, followed, 3, subscribed, 2), ERR_UNSUPPORTED);
    ASSERT_EQ(Write(emissivity, CResourceValue(0.7)), ERR_OK);
    // The write changes the image's counter once more, but its subscription ended with the first
    // message and was not renewed, so 41 alone is due.
    EXPECT_EQ(queue.Drain().size(), 1u);  // only the renewed one
    // Renewed once more so that the release meets a live subscription. Otherwise the checks below
    // would pass without the release having removed anything.
    EXPECT_EQ(sysimg::detail::ResubscribeFollowedNode(part, followed, 3, subscribed, 1), ERR_OK);
    sysimg::detail::ReleaseFollowedNodes(part, followed, 3, subscribed);
    EXPECT_EQ(followed[1], nullptr);
    EXPECT_FALSE(subscribed);
    CResource* again = image.Open("image.sysimgInstances.main.basicImgData.objectParams.emissivity");
    ASSERT_NE(again, nullptr);
    // The node is opened afresh, since the release has cleared the array. It must have no
    // subscriber left, and the write that follows must reach no queue.
    EXPECT_EQ(again->GetNumSubscr(), 0u);
    ASSERT_EQ(Write(again, CResourceValue(0.8)), ERR_OK);
    EXPECT_TRUE(queue.Drain().empty());
    again->Close();
    part.Unload();
}

// An image without a message queue holds the nodes the fusion part follows but subscribes none
// of them: a subscription of a queue that does not exist would make the first change of each
// such node answer the failed delivery although the value was stored, and would keep that
// change from the node's parents.
TEST(SysimgTreeFollowedNodes, WithoutAQueueTheFusionPartsChangesAnswerSuccessAndReachTheParents) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    // The premise of the test: this number stands for an image without a queue. If the standalone
    // image ever got one, the cases below would no longer check what they are meant to.
    ASSERT_EQ(image.container->GetCurrentSysimg().GetQueueId(), 0xFFFFFFFFu);
    struct Case {
        const char* field;
        const char* parent;
        CResourceValue value;
    };
    const Case cases[] = {
        {"image.sysimgInstances.main.fusion.fusionData.fusionLevel", "image.sysimgInstances.main.fusion.fusionData",
         CResourceValue(1000)},
        {"image.sysimgInstances.main.basicImgData.objectParams.emissivity", "image.sysimgInstances.main.basicImgData",
         CResourceValue(0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // The folder above the field is watched and not the field itself, because the message to
        // the parents is what a failed delivery would hold back. The image is shared, but each
        // field is written once, so both writes are first changes.
        Watcher parent(image, c.parent, L"stwnoq");
        CResource* field = image.Open(c.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(Write(field, c.value), ERR_OK);
        // Success of the write and one message at the parent have to come together.
        EXPECT_EQ(parent.Received(), 1u);
        field->Close();
    }
}

TEST(SysimgTreePartNodes, FusionHandlersTellTheLevelSpanAndExtraInfoSubscribersAfterTheLock) {
    servertree_test::AsUser root(0, 0);
    TreeImage image;
    CFusionData* fusion = image.container->GetCurrentSysimg().GetFusionData();
    ASSERT_NE(fusion, nullptr);
    Watcher level(image, "image.sysimgInstances.main.fusion.fusionData.fusionLevel", L"stwflv");
    Watcher lowT(image, "image.sysimgInstances.main.fusion.extraInfo.fusionLowT", L"stwflt");
    // A handler to call with a notification mode, and how many messages the level node and the
    // extra information node should get when notifying is on.
    struct Case {
        const char* name;
        std::function<unsigned(CSystemImagePart::LOCK_NOTIFY_T)> handler;
        std::size_t levelMessages;
        std::size_t extraInfoMessages;
    };
    // Each handler tells what depends on the changed value and leaves out its own side: the span
    // reaches only the extra information, the low temperature only the level, and the level both.
    const Case cases[] = {
        {"span", [&](auto mode) { return fusion->SpanChanged(mode); }, 0, 1},
        {"low temperature", [&](auto mode) { return fusion->LowTempChanged(mode); }, 1, 0},
        {"level", [&](auto mode) { return fusion->LevelChanged(mode); }, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // First without notifying: the handler has to succeed and both queues must stay empty.
        // This also makes sure that nothing is left over to be counted in the second call.
        EXPECT_EQ(c.handler(CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
        EXPECT_EQ(level.Received(), 0u);
        EXPECT_EQ(lowT.Received(), 0u);
        EXPECT_EQ(c.handler(CSystemImagePart::LOCK_NOTIFY), ERR_OK);
        EXPECT_EQ(level.Received(), c.levelMessages);
        EXPECT_EQ(lowT.Received(), c.extraInfoMessages);
    }
}

// Whatever ends a node's last subscription in the notification pass of a write (the login it
// was made under ended, its five-minute lease ran out, its subscriber may no longer read the
// node) takes the node out of its root's list.
TEST(SysimgTree, ANodeWhoseLastSubscriptionEndsInAWritesPassLeavesTheRootList) {
    servertree_test::AsUser root(0, 0);
    enum class Ending { login, lease, right };
    struct Case {
        const char* name;
        Ending ending;
    };
    const Case cases[] = {{"its login ended", Ending::login},
                          {"its lease ran out", Ending::lease},
                          {"its subscriber lost the right to read", Ending::right}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every ending gets a new image, so the root's list starts empty and its count can be
        // checked against 0 at the end.
        TreeImage image;
        // The lease runs on a clock the test sets itself. The subscription is made at 1000 and its
        // five minutes are 300 seconds, so moving the clock to 1300 ends it without any waiting.
        servertree_test::LeaseClockAt clock(1000);
        servertree_test::UdpReceiver port;
        CResource* node = image.Open("image.sysimgInstances.main.modCountTotal");
        ASSERT_NE(node, nullptr);
        auto* top = dynamic_cast<CSystemImageRoot*>(image.container->GetCurrentSysimg().GetTopNode());
        ASSERT_NE(top, nullptr);
        const auto login = servertree_test::LoginOf(0);
        const CResource::USER_IDENT_T reader{2, servertree_test::UdpReceiver::address()};  // one of the others
        {
            // Ties the subscription to the login. The scope covers only this call, so the write
            // further down does not run under it.
            const VREX::detail::SubscriberLoginScope scope(login);
            // Only the last case subscribes as the other user. Its right to read comes from the
            // attribute for others, which is cleared below; the other two cases subscribe without
            // naming a user.
            ASSERT_EQ(node->AddSubscr(CResource::UDP_5MIN, servertree_test::UdpReceiver::address(), port.port(), 1, 0,
                                      CResource::NOREPLY, 0, 0, c.ending == Ending::right ? &reader : nullptr),
                      ERR_OK);
        }
        // None of the endings has happened yet, so the node must be listed here; otherwise its
        // absence after the write would prove nothing.
        EXPECT_TRUE(top->IsSubscribed(node));
        switch (c.ending) {
        case Ending::login: login->End(); break;
        case Ending::lease: clock.Set(1300); break;
        case Ending::right:
            // Taking the right away does not end the subscription here. That is left to the next
            // notification pass, which checks the subscriber again.
            ASSERT_EQ(node->SetAttr(CResource::RES_ATTR_OTHER_GET, CResource::RES_NOT_RECURSIVE,
                                    CResource::RES_OP_CLEAR, nullptr),
                      ERR_OK);
            break;
        }
        // The write must succeed although its only subscriber is dropped on the way. The pass it
        // starts finds the subscription ended, removes it, and with it the node's place in the
        // root's list.
        ASSERT_EQ(node->Set(CResourceValue(5), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
        EXPECT_EQ(node->GetNumSubscr(), 0u);
        EXPECT_FALSE(top->IsSubscribed(node));
        EXPECT_EQ(top->GetSubscribedCount(), 0u);
        node->Close();
    }
}

}  // namespace
