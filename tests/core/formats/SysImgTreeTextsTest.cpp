// The system image adapter's texts when it holds a resource tree: the description and the text
// annotations live in the tree's nodes, not in the image's records. The alpha format never gives
// its adapter a tree, so the tests attach one directly.

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/formats/alpha/Resource.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "tests/core/formats/FormatsTestSupport.h"

namespace quarn::formats::alpha {
namespace {

using live::remote::ResourceValue;
using live::remote::Unicode;
using VREX::CResource;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::CServerResourceTree;

constexpr unsigned int kTextNodeAttr = CResource::RES_ATTR_ADD_DEFAULTS;
constexpr unsigned int kTextListAttr = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_OWNER_CREATE;

// The list of annotations: each instance made gets its "label" and "value" nodes.
class TextAnnotationList final : public CServerResource {
public:
    TextAnnotationList() : CServerResource("curr", CResource::RES_TYPE_ENTRY, kTextListAttr) {}

    unsigned int CreateImpl(CServerResource* instance) override {
        for (char const* name : {"label", "value"}) {
            auto* child = new CServerResource(name, CResourceValue(L""), kTextNodeAttr);
            if (unsigned int const status = instance->AddChild(child, nullptr); status != ERR_OK) {
                delete child;
                return status;
            }
        }
        return ERR_OK;
    }
};

CServerResource* addTextNode(CServerResource* parent, CServerResource* child) {
    parent->Open();
    EXPECT_EQ(parent->AddChild(child, nullptr), ERR_OK);
    parent->Close();
    return child;
}

// A tree with "image.sysimg.textComments" holding the description (when asked) and the list
// of annotations (when asked).
std::unique_ptr<CServerResourceTree> textTree(bool description, bool annotations) {
    auto tree = std::make_unique<CServerResourceTree>(nullptr);
    auto* root = static_cast<CServerResource*>(tree->OpenRoot());
    auto const entry = [](char const* name) {
        return new CServerResource(name, CResource::RES_TYPE_ENTRY, kTextNodeAttr);
    };
    CServerResource* texts = addTextNode(addTextNode(addTextNode(root, entry("image")), entry("sysimg")),
                                         entry("textComments"));
    if (description) addTextNode(texts, new CServerResource("description", CResourceValue(L"first"), kTextNodeAttr));
    if (annotations) addTextNode(texts, new TextAnnotationList());
    root->Close();
    return tree;
}

// Gives the adapter the tree; the tree stays reachable through the returned pointer.
CServerResourceTree* attachTree(SysImg& image, std::unique_ptr<CServerResourceTree> tree) {
    CServerResourceTree* const kept = tree.get();
    image.setResourceTree(std::move(tree));
    return kept;
}

void loadTreeFrame(SysImg& image) {
    ASSERT_FALSE(image.loadFffFast(formatstest::view(formatstest::liveFrame(16, 12, 1))));
    ASSERT_TRUE(image.hasBasicData());
}

std::string treeNodeText(CServerResourceTree& tree, char const* path) {
    Resource const node(tree, path);
    auto value = node.get();
    if (!node || value.error()) return "(unreadable)";
    return live::remote::textValueToString(value.value());
}

TEST(SysImgTreeTexts, TheDescriptionIsTheTreesUnicodeValue) {
    SysImg image;
    loadTreeFrame(image);
    CServerResourceTree* tree = attachTree(image, textTree(true, false));
    EXPECT_EQ(image.getInfoDescription(), "first");
    std::string const text = "G\xC3\xB6teborg \xE2\x82\xAC \xF0\x9F\x94\xA5";
    EXPECT_TRUE(image.setInfoDescription(text));
    EXPECT_EQ(treeNodeText(*tree, "image.sysimg.textComments.description"), text);
    EXPECT_EQ(image.getInfoDescription(), text);
    EXPECT_EQ(image.getTextComment(), "");  // the image's own comment is not touched

    // Without the resource, or without basic data: nothing is read or written.
    SysImg bare;
    attachTree(bare, textTree(true, false));
    EXPECT_FALSE(bare.hasBasicData());
    EXPECT_EQ(bare.getInfoDescription(), "");
    EXPECT_FALSE(bare.setInfoDescription("x"));
    SysImg missing;
    loadTreeFrame(missing);
    attachTree(missing, textTree(false, false));
    EXPECT_EQ(missing.getInfoDescription(), "");
    EXPECT_FALSE(missing.setInfoDescription("x"));
}

TEST(SysImgTreeTexts, AnnotationsAreTheInstancesOfTheListInOrder) {
    SysImg image;
    loadTreeFrame(image);
    CServerResourceTree* tree = attachTree(image, textTree(false, true));
    EXPECT_TRUE(image.getTextAnnotations().empty());

    std::vector<TextAnnotation> const pairs = {{"a", "b"}, {"c", "d"}, {"Owner", "\xC3\x85sa"}};
    image.setTextAnnotations(pairs);
    EXPECT_EQ(image.getTextAnnotations(), pairs);
    EXPECT_EQ(treeNodeText(*tree, "image.sysimg.textComments.curr.1.label"), "c");
    EXPECT_EQ(treeNodeText(*tree, "image.sysimg.textComments.curr.2.value"), "\xC3\x85sa");

    // A new list replaces the old one whole.
    std::vector<TextAnnotation> const one = {{"Site", "North"}};
    image.setTextAnnotations(one);
    EXPECT_EQ(image.getTextAnnotations(), one);
    EXPECT_EQ(treeNodeText(*tree, "image.sysimg.textComments.curr.1.label"), "(unreadable)");

    // A field the block form refuses is refused here too, before anything changes.
    std::vector<TextAnnotation> const quoted = {{"ok", "fine"}, {"say \"hi\"", "v"}};
    EXPECT_THROW(image.setTextAnnotations(quoted), std::invalid_argument);
    EXPECT_EQ(image.getTextAnnotations(), one);
    image.setTextAnnotations({});
    EXPECT_TRUE(image.getTextAnnotations().empty());
}

// A pair that another holder keeps open cannot be deleted: the write throws the deletion's
// error instead of appending the new pairs behind the old one.
TEST(SysImgTreeTexts, APairThatCannotBeDeletedFailsTheWriteAndNothingIsAdded) {
    SysImg image;
    loadTreeFrame(image);
    CServerResourceTree* tree = attachTree(image, textTree(false, true));
    std::vector<TextAnnotation> const old = {{"a", "b"}};
    image.setTextAnnotations(old);
    Resource const held(*tree, "image.sysimg.textComments.curr.0");
    ASSERT_TRUE(held);
    std::vector<TextAnnotation> const pairs = {{"c", "d"}, {"e", "f"}};
    EXPECT_THROW(image.setTextAnnotations(pairs), std::system_error);
    EXPECT_EQ(image.getTextAnnotations(), old);
}

TEST(SysImgTreeTexts, AnnotationsWithoutTheirListThrowTheOpenError) {
    SysImg image;
    loadTreeFrame(image);
    CServerResourceTree* tree = attachTree(image, textTree(true, false));
    std::error_code const missing = Resource(*tree, "image.sysimg.textComments.curr").getError();
    ASSERT_TRUE(missing);
    std::vector<TextAnnotation> const pairs = {{"a", "b"}};
    for (int write = 0; write < 2; ++write) {
        SCOPED_TRACE(write);
        try {
            if (write != 0) {
                image.setTextAnnotations(pairs);
            } else {
                image.getTextAnnotations();
            }
            ADD_FAILURE() << "no exception";
        } catch (std::system_error const& error) {
            EXPECT_EQ(error.code(), missing);
        }
    }
}

}  // namespace
}  // namespace quarn::formats::alpha
