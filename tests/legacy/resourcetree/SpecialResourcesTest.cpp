// The special server nodes: shadows, the narrow view of wide text, references, triggers and
// dump triggers, counters, nodes that store only changes, scrambled text, subscriber
// completion, and the copying of subtrees.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CDebugResource.h"
#include "legacy/resourcetree/CFilterResource.h"
#include "legacy/resourcetree/CIncResource.h"
#include "legacy/resourcetree/CObfuscatedStringResource.h"
#include "legacy/resourcetree/CReferenceResource.h"
#include "legacy/resourcetree/CShadowResource.h"
#include "legacy/resourcetree/CSubscriberCompleted.h"
#include "legacy/resourcetree/CTrigResource.h"
#include "legacy/resourcetree/ResourceCopy.h"
#include "tests/legacy/resourcetree/RscTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using namespace rsc_test;
using servertree_test::AsUser;
using servertree_test::IntAt;
using servertree_test::LogCapture;
using servertree_test::Msg;
using servertree_test::Opened;
using servertree_test::TestQueue;
using servertree_test::TestTree;
using servertree_test::TextAt;
using VREX::CAsciiToUnicodeResource;
using VREX::CDumpResource;
using VREX::CIncResource;
using VREX::CObfuscatedStringResource;
using VREX::CReferenceResource;
using VREX::CShadowResource;
using VREX::CSubscriberCompleted;
using VREX::CTrigResource;

// The nodes the tests make are given these flags, save where a test subscribes to a node and the
// wider set below is used, or where the helpers' own default applies.
constexpr unsigned int kSpecialDefaults = CResource::RES_ATTR_ADD_DEFAULTS;
constexpr unsigned int kSpecialSubscribable = kSpecialDefaults | CResource::RES_ATTR_SUBSCR;
constexpr CResource::RES_WAIT_T kSpecialNoWait = CResource::RES_WAIT_NONE;

// The status is taken from Set before the guard closes the node, so a caller sees the result of
// the write and the node's open count is back where it was. The value is passed on by reference,
// not copied: a node that changes it in Set changes the caller's object, which the counter test
// relies on.
unsigned int Write(CResource* node, const CResourceValue& value) {
    Opened opened(node);
    return node->Set(value, kSpecialNoWait, 0, nullptr);
}

unsigned int Read(CResource* node, CResourceValue& value) {
    Opened opened(node);
    return node->Get(value, nullptr);
}

// Member order matters: as_ is built before the tree and destroyed after it, so nodes are made,
// used and torn down while the thread acts as user 0 and group 0. Swapping the two would build the
// tree under whatever identity the thread had before.
class SpecialResources : public ::testing::Test {
protected:
    SpecialResources() : as_(0, 0) {}
    AsUser as_;
    TestTree t;
};

TEST_F(SpecialResources, AShadowReadsAndWritesTheShadowedNode) {
    CServerResource* cam = t.Entry(t.root(), "cam");
    CServerResource* gain = t.Value(cam, "gain", CResourceValue(1));
    t.Value(cam, "zoom", CResourceValue(2));
    // The shadow is tied to its target by path and tree, not by pointer. Add returns the base
    // type, so the cast is needed to reach SetShadow later; it is valid because Add hands back the
    // very node it was given.
    auto* shadow = static_cast<CShadowResource*>(t.Add(
        t.root(), new CShadowResource("g", CResourceValue::VALUE_TYPE_INT32, kSpecialDefaults, ".cam.gain", &t.tree)));
    ASSERT_EQ(Write(shadow, CResourceValue(5)), ERR_OK);
    CResourceValue value;
    ASSERT_EQ(Read(gain, value), ERR_OK);
    EXPECT_EQ(value.GetInt(), 5);
    ASSERT_EQ(Read(shadow, value), ERR_OK);
    EXPECT_EQ(value.GetInt(), 5);
    // The shadow's own value stayed.
    EXPECT_EQ(shadow->CServerResource::GetImpl(value), ERR_OK);
    // The qualified call above goes past the shadow's override to the storage of the base class.
    // It still holds 0 although 5 was written through the shadow, so the write went to gain alone.
    EXPECT_EQ(value.GetInt(), 0);
    // Its own checks come first: a write of another type is refused before it reaches the node.
    EXPECT_EQ(Write(shadow, CResourceValue("5")), ERR_RES_WRONG_TYPE);

    // An entry shadow has the shadowed node's children.
    auto* view = static_cast<CShadowResource*>(
        t.Add(t.root(), new CShadowResource("view", CResource::RES_TYPE_ENTRY, kSpecialDefaults, ".cam", &t.tree)));
    // Nothing was added below view itself; the two children counted are gain and zoom of .cam.
    EXPECT_EQ(view->GetChildCount(), 2u);
    Opened opened(view);
    CResource* child = nullptr;
    ASSERT_EQ(view->OpenChild(CResourcePath("zoom"), &child, nullptr), ERR_OK);
    EXPECT_EQ(child->GetTree(), &t.tree);
    // OpenChild leaves the child open for the caller, so it is closed here by hand; the guard
    // above covers view alone.
    child->Close();

    // Pointed elsewhere, to nothing.
    CResourcePath missing(".cam.none");
    // A path that leads nowhere is accepted and handed back as set. The failure shows up when the
    // shadow is next used, not in SetShadow.
    view->SetShadow(missing);
    CResourcePath now;
    view->GetShadow(now);
    EXPECT_STREQ(now.AsChar(), ".cam.none");
    // All bits set is the answer for a target that cannot be found, which keeps it apart from 0, a
    // target without children. Code that loops up to this count has to test for it first.
    EXPECT_EQ(view->GetChildCount(), 0xFFFFFFFFu);
    EXPECT_EQ(view->OpenChild(CResourcePath("zoom"), &child, nullptr), ERR_RES_NO_SUCH_CHILD);
    // The value shadow is redirected too. Reads and writes now fail with the lookup's error
    // instead of falling back on the shadow's own stored value.
    shadow->SetShadow(missing);
    EXPECT_EQ(Read(shadow, value), ERR_RES_NO_SUCH_CHILD);
    EXPECT_EQ(Write(shadow, CResourceValue(6)), ERR_RES_NO_SUCH_CHILD);
}

TEST_F(SpecialResources, PathsThroughAShadowLeadToTheShadowedChildren) {
    CServerResource* cam = t.Entry(t.root(), "cam");
    CServerResource* lens = t.Entry(cam, "lens");
    CServerResource* focus = t.Value(lens, "focus", CResourceValue(3));
    t.Add(t.root(), new CShadowResource("view", CResource::RES_TYPE_ENTRY, kSpecialDefaults, ".cam", &t.tree));
    // Both passes use the same tree, so the second one switches the cache on after the paths have
    // already been resolved without it. The results must not differ between the passes.
    for (const bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "cache on" : "cache off");
        ASSERT_EQ(t.tree.SetCache(cache), ERR_OK);
        // With or without the leading dot the path starts at the root when no start node is given.
        for (const char* path : {"view.lens.focus", ".view.lens.focus"}) {
            SCOPED_TRACE(path);
            CResource* node = nullptr;
            ASSERT_EQ(t.tree.OpenResource(CResourcePath(path), &node, nullptr), ERR_OK);
            EXPECT_EQ(node, focus);  // the node itself, not a copy
            node->Close();
        }
        // Relative to the shadow, and a missing child beyond it.
        CResource* view = nullptr;
        ASSERT_EQ(t.tree.OpenResource(CResourcePath("view"), &view, nullptr), ERR_OK);
        CResource* node = nullptr;
        // Here the lookup starts at the shadow, which stays open until the end of the pass. The
        // path has no view part, and still ends at the real focus node under .cam.
        ASSERT_EQ(t.tree.OpenResource(view, CResourcePath("lens.focus"), &node, nullptr), ERR_OK);
        EXPECT_EQ(node, focus);
        node->Close();
        // The lens part is found behind the shadow and the last part is not. A failed open leaves
        // nothing to close, hence no Close for node after it.
        EXPECT_EQ(t.tree.OpenResource(view, CResourcePath("lens.none"), &node, nullptr), ERR_RES_NO_SUCH_CHILD);
        view->Close();
    }
}

TEST_F(SpecialResources, TheNarrowViewOfWideTextConvertsBothWays) {
    CServerResource* wide = t.Value(t.root(), "wide", CResourceValue(L"\u00e9"));
    auto* view = t.Add(t.root(), new CAsciiToUnicodeResource("narrow", kSpecialDefaults, ".wide", &t.tree));
    CResourceValue value;
    ASSERT_EQ(Read(view, value), ERR_OK);
    ASSERT_EQ(value.Type(), CResourceValue::VALUE_TYPE_ASCII);
    // U+00E9 becomes two bytes of UTF-8: its bits 00011 101001 go into 110xxxxx and 10xxxxxx,
    // which gives C3 A9.
    EXPECT_EQ(std::string(value.GetAscii()), "\xC3\xA9");
    // The other direction, with a character outside the 16-bit range: F0 9F 98 80 carries the bits
    // 000 011111 011000 000000, which is U+1F600. The test expects the wide node to hold it just
    // as the wide literal spells it, after the plain letters and the blank.
    ASSERT_EQ(Write(view, CResourceValue("ab \xF0\x9F\x98\x80")), ERR_OK);
    ASSERT_EQ(Read(wide, value), ERR_OK);
    ASSERT_EQ(value.Type(), CResourceValue::VALUE_TYPE_UNICODE);
    EXPECT_EQ(std::wstring(value.GetUnicode()), L"ab \U0001F600");
}

TEST_F(SpecialResources, AReferenceTakesOnlyNamesOfTheReferencedChildren) {
    CServerResource* colours = t.Entry(t.root(), "colours");
    t.Value(colours, "red", CResourceValue(1));
    t.Value(colours, "green", CResourceValue(2));
    // The two references differ in their last argument, which decides whether the text written in
    // the third and fourth writes below is taken, and in that the second one starts with a value.
    auto* strict = t.Add(t.root(), new CReferenceResource("pick", kSpecialDefaults, ".colours", false));
    auto* lenient = t.Add(t.root(), new CReferenceResource("maybe", CResourceValue("red"), kSpecialDefaults, ".colours", true));
    EXPECT_EQ(Write(strict, CResourceValue("green")), ERR_OK);
    EXPECT_EQ(Write(strict, CResourceValue("blue")), ERR_UNDEFINED);
    EXPECT_EQ(Write(strict, CResourceValue("")), ERR_UNDEFINED);
    EXPECT_EQ(Write(lenient, CResourceValue("")), ERR_OK);
    CResourceValue value;
    ASSERT_EQ(Read(strict, value), ERR_OK);
    // The refused writes left the last accepted name in place.
    EXPECT_STREQ(value.GetAscii(), "green");
    // Outside a tree there is nothing to look the names up in.
    CReferenceResource loose("loose", kSpecialDefaults, ".colours", false);
    // This node lives on the stack and is not handed to a tree, so no tree will delete it. Opening
    // it works all the same; the write fails because the path of the referenced node cannot be
    // resolved.
    EXPECT_EQ(Write(&loose, CResourceValue("red")), ERR_RES_NOT_IN_TREE);
}

TEST_F(SpecialResources, ATriggerReadsFalseAndTellsItsSubscribersOfEachWrite) {
    TestQueue queue(L"trigger");
    ASSERT_EQ(queue.status(), ERR_OK);
    auto* trigger = t.Add(t.root(), new CTrigResource("go", false, kSpecialSubscribable));
    {
        Opened opened(trigger);
        ASSERT_EQ(trigger->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr),
                  ERR_OK);
    }
    ASSERT_EQ(Write(trigger, CResourceValue(true)), ERR_OK);
    CResourceValue value;
    ASSERT_EQ(Read(trigger, value), ERR_OK);
    EXPECT_FALSE(value.GetBool());
    const std::vector<Msg> messages = queue.Drain();
    ASSERT_EQ(messages.size(), 1u);
    // The value in a notification starts at byte 16 of the message, the offset the other tests
    // pass to IntAt and TextAt. The subscriber gets the true that was written, although a read of
    // the node gives false.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&messages[0])[16], 1);
}

// The option nodes under .cfg are handed to the trigger once, as pointers, and it reads them at
// each dump, so a test changes an option by writing to its node. The three values under .cam have
// different owner groups, which lets the lines of a dump show which groups were selected. All the
// node pointers kept here belong to the tree.
class DumpTrigger : public SpecialResources {
protected:
    DumpTrigger() {
        CServerResource* cfg = t.Entry(t.root(), "cfg");
        file = t.Value(cfg, "file", CResourceValue("cam.rsc"));
        rootPath = t.Value(cfg, "root", CResourceValue(".cam"));
        pathType = t.Value(cfg, "pathType", CResourceValue(false));
        persistence = t.Value(cfg, "all", CResourceValue(true));
        defaults = t.Value(cfg, "defaults", CResourceValue(true));
        filter = t.Value(cfg, "filter", CResourceValue("INCLUDE"));
        groups = t.Value(cfg, "groups", CResourceValue("user,calib"));
        CServerResource* cam = t.Entry(t.root(), "cam");
        t.Value(cam, "u", CResourceValue(1))->SetOwnerGID(4);      // user
        t.Value(cam, "c", CResourceValue(2))->SetOwnerGID(3);      // calib
        t.Value(cam, "f", CResourceValue(3))->SetOwnerGID(2);      // factory
        trigger = static_cast<CDumpResource*>(t.Add(
            t.root(), new CDumpResource("dump", kSpecialDefaults, file, rootPath, pathType, persistence, defaults, filter,
                                        groups)));
        // The file name from the option node is taken relative to this directory, so the dumps
        // land in the scratch directory.
        trigger->SetDumpDirectory(dir.path());
    }

    // A file that cannot be opened gives empty text here instead of an error, so a dump that was
    // not written shows as a mismatch in the caller's comparison.
    std::vector<std::string> DumpedLines(const std::string& name = "cam.rsc") {
        std::ifstream in(dir / name, std::ios::binary);
        return NodeLines(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }

    quarn::testing::ScratchDirectory dir;
    CServerResource* file;
    CServerResource* rootPath;
    CServerResource* pathType;
    CServerResource* persistence;
    CServerResource* defaults;
    CServerResource* filter;
    CServerResource* groups;
    CDumpResource* trigger;
};

TEST_F(DumpTrigger, WritesTheSubtreeWithTheGroupsSelected) {
    // Writing false starts a dump just as true does: the write is the signal, not its value.
    ASSERT_EQ(Write(trigger, CResourceValue(false)), ERR_OK);
    // The groups listed are user and calib, so u and c are written and f, owned by factory, is
    // left out. The children come in the order of their names, although u was added before c.
    EXPECT_EQ(DumpedLines(), (std::vector<std::string>{".cam entry", ".cam.c int32 2", ".cam.u int32 1"}));
    std::ifstream in(dir / "cam.rsc", std::ios::binary);
    const std::vector<std::string> lines =
        Lines(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    // With start position 0, rfind can match at the beginning of the line only, so 0 means that
    // the last line starts with this text. DumpedLines does not return that line.
    EXPECT_EQ(lines.back().rfind("# CRC32 ", 0), 0u);

    // A blank after the comma ends the list after "user".
    ASSERT_EQ(Write(groups, CResourceValue("user, calib")), ERR_OK);
    // The name is stored while the folder sub does not exist yet; options are judged at the dump,
    // not when they are written. The folder is made before the trigger is written.
    ASSERT_EQ(Write(file, CResourceValue("sub/cam2.rsc")), ERR_OK);
    std::filesystem::create_directory(dir / "sub");
    ASSERT_EQ(Write(trigger, CResourceValue(true)), ERR_OK);
    EXPECT_EQ(DumpedLines("sub/cam2.rsc"), (std::vector<std::string>{".cam entry", ".cam.u int32 1"}));

    // The option was upper case before and is lower case now, and both are understood. The list
    // still ends after "user", so u alone is dropped and c and f are written.
    ASSERT_EQ(Write(filter, CResourceValue("exclude")), ERR_OK);
    ASSERT_EQ(Write(trigger, CResourceValue(true)), ERR_OK);
    EXPECT_EQ(DumpedLines("sub/cam2.rsc"), (std::vector<std::string>{".cam entry", ".cam.c int32 2", ".cam.f int32 3"}));
}

TEST_F(DumpTrigger, RefusesBadOptionsAndFilesOutsideItsDirectory) {
    LogCapture log;
    // The near miss "users" is stored without complaint, and the error comes from the trigger. A
    // group name has to match as a whole; a known name at its start is not enough.
    ASSERT_EQ(Write(groups, CResourceValue("users")), ERR_OK);
    EXPECT_EQ(Write(trigger, CResourceValue(true)), ERR_UNSUPPORTED);
    EXPECT_TRUE(log.Contains("Unknown group id 'users'"));
    // The group list is made valid again first, so that the next refusal can come from the filter
    // option alone.
    ASSERT_EQ(Write(groups, CResourceValue("user")), ERR_OK);
    ASSERT_EQ(Write(filter, CResourceValue("some")), ERR_OK);
    EXPECT_EQ(Write(trigger, CResourceValue(true)), ERR_UNSUPPORTED);
    EXPECT_TRUE(log.Contains("Unknown group id filter option 'some'"));
    // With this option accepted, the refusals in the loop below are due to the file names.
    ASSERT_EQ(Write(filter, CResourceValue("include_all")), ERR_OK);

    // Names that climb out of the directory are refused, also when the climb is in the middle of
    // the path, and so are absolute names and names with a backslash. "./x.rsc" is refused too,
    // though it would stay inside: the rule is about the form of the name, not just about where it
    // leads.
    for (const char* name : {"../escape.rsc", "/tmp/abs.rsc", "a/../../b.rsc", "a\\b.rsc", "", "./x.rsc"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Write(file, CResourceValue(name)), ERR_OK);
        EXPECT_EQ(Write(trigger, CResourceValue(true)), ERR_PERMISSION);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/../escape.rsc"));

    ASSERT_EQ(Write(file, CResourceValue("ok.rsc")), ERR_OK);
    ASSERT_EQ(Write(rootPath, CResourceValue(".nowhere")), ERR_OK);
    // The error of the failed lookup comes back to the writer of the trigger unchanged.
    EXPECT_EQ(Write(trigger, CResourceValue(true)), ERR_RES_NO_SUCH_CHILD);

    ASSERT_EQ(Write(rootPath, CResourceValue(".cam")), ERR_OK);
    // The file name and the root path are valid again at this point, so the result of the next
    // write depends on the directory setting.
    trigger->SetDumpDirectory("");
    EXPECT_EQ(Write(trigger, CResourceValue(true)), ERR_UNSUPPORTED);
    trigger->SetDumpDirectory(dir.path());
    EXPECT_EQ(Write(trigger, CResourceValue(true)), ERR_OK);
    // The four lines are .cam, c, f and u: include_all writes factory's f as well, even though the
    // group list still names user alone.
    EXPECT_EQ(DumpedLines("ok.rsc").size(), 4u);
}

// The trigger holds the nodes it reads: given the right to be deleted, none of them (nor the
// folder above them) can be deleted while the trigger is in the tree, and the next dump reads
// them as before (it read the freed nodes before, ASan). A folder that holds a trigger with
// the nodes it reads is deleted whole; a deleted trigger gives its nodes back.
TEST_F(DumpTrigger, TheNodesItReadsCannotBeDeletedUnderIt) {
    // The open serves to get the pointer and is undone at once. Left open, the folder could be
    // refused deletion for that reason and the checks below would prove nothing about the trigger.
    CResource* cfg = nullptr;
    ASSERT_EQ(t.tree.OpenResource(CResourcePath(".cfg"), &cfg, nullptr), ERR_OK);
    cfg->Close();  // stays in the tree
    // The node has to be closed before it is freed, since Close works on the node itself. It is
    // freed only after DeleteAll succeeded; after a refusal it is still in the tree, which owns
    // it.
    const auto deleteWhole = [](CResource* node) {
        node->Open();
        node->SetAttr(CResource::RES_ATTR_OWNER_DELETE, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET, nullptr);
        const unsigned status = node->DeleteAll(kSpecialNoWait, 0, nullptr);
        node->Close();
        if (status == ERR_OK) {
            delete static_cast<CServerResource*>(node);  // as the deleter does
        }
        return status;
    };
    for (CResource* bound : {file, rootPath, pathType, persistence, defaults, filter, groups}) {
        EXPECT_EQ(deleteWhole(bound), ERR_RES_NOT_CLOSED);
    }
    // The folder is not bound to the trigger itself; it is refused because of the nodes below it
    // that are.
    EXPECT_EQ(deleteWhole(cfg), ERR_RES_NOT_CLOSED);
    // The seven refused attempts and the one on the folder left the options as they were, so the
    // dump gives the same lines as in the first dump test.
    ASSERT_EQ(Write(trigger, CResourceValue(true)), ERR_OK);
    EXPECT_EQ(DumpedLines(), (std::vector<std::string>{".cam entry", ".cam.c int32 2", ".cam.u int32 1"}));

    // A second trigger reads the same nodes from inside their folder. The outer one must go first,
    // because it holds them from outside; after that the remaining holder is part of what is being
    // deleted. From then on trigger, cfg and the seven option pointers dangle and must not be
    // used.
    t.Add(static_cast<CServerResource*>(cfg),
          new CDumpResource("inner", kSpecialDefaults, file, rootPath, pathType, persistence, defaults, filter, groups));
    EXPECT_EQ(deleteWhole(trigger), ERR_OK);
    EXPECT_EQ(deleteWhole(cfg), ERR_OK);
}

TEST_F(SpecialResources, ACounterCountsTheWrites) {
    auto* counter = t.Add(t.root(), new CIncResource("count", kSpecialSubscribable));
    // The values written run from 0 down to -40 and have no influence: 41 writes make 41.
    for (int k = 0; k < 41; ++k) {
        ASSERT_EQ(Write(counter, CResourceValue(-k)), ERR_OK);
    }
    CResourceValue value;
    ASSERT_EQ(Read(counter, value), ERR_OK);
    EXPECT_EQ(value.GetInt(), 41);
    // The writer's value and the subscribers see the new count, whatever was written.
    TestQueue queue(L"counter");
    ASSERT_EQ(queue.status(), ERR_OK);
    {
        Opened opened(counter);
        ASSERT_EQ(counter->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr),
                  ERR_OK);
    }
    // A named object is needed here, because the node puts the new count into the value it was
    // given, even though Write takes it by const reference: 1000 goes in and 42 comes back.
    CResourceValue written(1000);
    ASSERT_EQ(Write(counter, written), ERR_OK);
    EXPECT_EQ(written.GetInt(), 42);
    ASSERT_EQ(Read(counter, value), ERR_OK);
    EXPECT_EQ(value.GetInt(), 42);
    const std::vector<Msg> told = queue.Drain();
    // The queue was subscribed after the first 41 writes, so it has one message to show.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(IntAt(told[0], 16), 42);
}

TEST_F(SpecialResources, FilterNodesStoreAndNotifyOnlyChanges) {
    TestQueue queue(L"filters");
    ASSERT_EQ(queue.status(), ERR_OK);
    struct Case {
        CServerResource* node;
        CResourceValue first;
        CResourceValue same;
        CResourceValue other;
        // Set for NaN alone: NaN does not compare equal to itself, so writing it again counts as a
        // change and is notified.
        bool sameNotifies;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Case> cases;
    cases.push_back({t.Add(t.root(), new VREX::CBoolFilterResource("b", kSpecialSubscribable)), CResourceValue(true),
                     CResourceValue(true), CResourceValue(false), false});
    cases.push_back({t.Add(t.root(), new VREX::CIntFilterResource("i", kSpecialSubscribable)), CResourceValue(3),
                     CResourceValue(3), CResourceValue(4), false});
    cases.push_back({t.Add(t.root(), new VREX::CDoubleFilterResource("d", kSpecialSubscribable)), CResourceValue(1.5),
                     CResourceValue(1.5), CResourceValue(2.5), false});
    // The last value is 0.0 and not NaN, so that the final comparison of the stored value with it
    // can succeed.
    cases.push_back({t.Add(t.root(), new VREX::CDoubleFilterResource("nan", kSpecialSubscribable)), CResourceValue(nan),
                     CResourceValue(nan), CResourceValue(0.0), true});
    cases.push_back({t.Add(t.root(), new VREX::CAsciiFilterResource("a", kSpecialSubscribable)), CResourceValue("x"),
                     CResourceValue("x"), CResourceValue("y"), false});
    cases.push_back({t.Add(t.root(), new VREX::CUnicodeFilterResource("u", kSpecialSubscribable)), CResourceValue(L"\u00fc"),
                     CResourceValue(L"\u00fc"), CResourceValue(L"u"), false});
    for (const Case& c : cases) {
        CResourcePath name;
        c.node->GetName(name);
        SCOPED_TRACE(name.AsChar());
        // Written before the subscription, so that this first change leaves no message in the
        // queue.
        ASSERT_EQ(Write(c.node, c.first), ERR_OK);
        {
            Opened opened(c.node);
            ASSERT_EQ(c.node->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 0,
                                        nullptr),
                      ERR_OK);
        }
        EXPECT_EQ(Write(c.node, c.same), ERR_OK);
        // One queue serves all the cases, so it is emptied after each of the two writes. A message
        // left over would be counted for the next write or the next node.
        EXPECT_EQ(queue.Drain().size(), c.sameNotifies ? 1u : 0u);
        EXPECT_EQ(Write(c.node, c.other), ERR_OK);
        EXPECT_EQ(queue.Drain().size(), 1u);
        CResourceValue value;
        ASSERT_EQ(Read(c.node, value), ERR_OK);
        EXPECT_EQ(value.Compare(c.other), 0u);
    }
}

TEST_F(SpecialResources, ScrambledTextIsRc4UnderTheKey) {
    auto* secret = static_cast<CObfuscatedStringResource*>(
        t.Add(t.root(), new CObfuscatedStringResource("pw", kSpecialSubscribable, CText("Key"))));
    EXPECT_NE(secret->GetAttr() & CResource::RES_ATTR_STORE_READBACK, 0u);
    CResourceValue out;
    // The published RC4 test vector: key "Key", plaintext "Plaintext".
    ASSERT_EQ(secret->Obfuscate(CResourceValue("Plaintext"), out, CObfuscatedStringResource::OBFUSCATE_ENCODE), ERR_OK);
    // The text is "01" followed by two hex digits for each byte of the cipher: nine bytes of
    // plaintext give 2 + 18 = 20 characters. The published vector is the part after the "01".
    EXPECT_STREQ(out.GetAscii(), "01bbf316e8d940af0ad3");
    CResourceValue back;
    ASSERT_EQ(secret->Obfuscate(out, back, CObfuscatedStringResource::OBFUSCATE_DECODE), ERR_OK);
    EXPECT_STREQ(back.GetAscii(), "Plaintext");
    ASSERT_EQ(secret->Obfuscate(CResourceValue("\xFF"), out, CObfuscatedStringResource::OBFUSCATE_ENCODE), ERR_OK);
    // One byte gives 2 + 2 characters. The first key stream byte is 0x50 ^ 0xBB = 0xEB, from the
    // vector above, so 0xFF becomes 0x14. Were the char sign-extended on the way, more digits
    // would come out.
    EXPECT_EQ(std::string(out.GetAscii()).size(), 4u);
    // The prefix alone is valid and stands for a text of no characters.
    ASSERT_EQ(secret->Obfuscate(CResourceValue("01"), back, CObfuscatedStringResource::OBFUSCATE_DECODE), ERR_OK);
    EXPECT_STREQ(back.GetAscii(), "");
    // Two forms of bad input follow: characters that are not hex digits, and three digits after
    // the prefix, which leave half a byte.
    EXPECT_EQ(secret->Obfuscate(CResourceValue("01zz"), back, CObfuscatedStringResource::OBFUSCATE_DECODE),
              ERR_BAD_DATA);
    EXPECT_EQ(secret->Obfuscate(CResourceValue("01abc"), back, CObfuscatedStringResource::OBFUSCATE_DECODE),
              ERR_BAD_DATA);

    // Written, the node and its subscribers hold the scrambled form only.
    TestQueue queue(L"scrambled");
    {
        Opened opened(secret);
        ASSERT_EQ(secret->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr),
                  ERR_OK);
    }
    ASSERT_EQ(Write(secret, CResourceValue("Plaintext")), ERR_OK);
    ASSERT_EQ(Read(secret, out), ERR_OK);
    // The same text as from the direct call above, so the key stream starts afresh for each value
    // and does not run on from the previous one.
    EXPECT_STREQ(out.GetAscii(), "01bbf316e8d940af0ad3");
    const std::vector<Msg> messages = queue.Drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(TextAt(messages[0], 16), "01bbf316e8d940af0ad3");

    // The key is a setting; an empty one is refused.
    secret->SetKey(CText("other"));
    // A new key takes effect with the next call, and the same plaintext then gives another text.
    ASSERT_EQ(secret->Obfuscate(CResourceValue("Plaintext"), out, CObfuscatedStringResource::OBFUSCATE_ENCODE), ERR_OK);
    EXPECT_STRNE(out.GetAscii(), "01bbf316e8d940af0ad3");
    secret->SetKey(CText(""));
    EXPECT_EQ(Write(secret, CResourceValue("x")), ERR_BAD_PARAMETER);
}

TEST_F(SpecialResources, SubscriberCompletedFollowsItsOneShotSubscriber) {
    TestQueue queue(L"completion");
    // Both nodes are given the id of the queue whose subscription they watch, so the queue has to
    // exist before them. They differ in the flag after the id: done reports whether that
    // subscriber has been served, payload carries an ordinary value.
    auto* done = t.Add(t.root(), new CSubscriberCompleted("done", CResourceValue::VALUE_TYPE_BOOL,
                                                          static_cast<unsigned int>(queue.id()), true, kSpecialSubscribable));
    auto* payload = t.Add(t.root(), new CSubscriberCompleted("data", CResourceValue(7),
                                                             static_cast<unsigned int>(queue.id()), false, kSpecialSubscribable));
    for (CServerResource* node : {done, payload}) {
        Opened opened(node);
        // The subscription is made with the one-shot id, so the first write that reaches it also
        // ends it.
        ASSERT_EQ(node->AddSubscr(CResource::QUEUE, queue.id(), 0, 1, CServerResource::kOneShotSubscrId,
                                  CResource::NOREPLY, 0, 0, nullptr),
                  ERR_OK);
    }
    CResourceValue value;
    ASSERT_EQ(Read(done, value), ERR_OK);
    EXPECT_FALSE(value.GetBool());
    ASSERT_EQ(Write(done, CResourceValue(true)), ERR_OK);  // served: the subscriber goes
    ASSERT_EQ(Read(done, value), ERR_OK);
    EXPECT_TRUE(value.GetBool());
    // The first write used up the subscriber, so a second one finds nobody to tell and says so in
    // its status. The same holds for the payload node below.
    EXPECT_EQ(Write(done, CResourceValue(true)), ERR_NOT_COMPLETED);

    ASSERT_EQ(Write(payload, CResourceValue(8)), ERR_OK);
    ASSERT_EQ(Read(payload, value), ERR_OK);
    EXPECT_EQ(value.GetInt(), 8);
    EXPECT_EQ(Write(payload, CResourceValue(9)), ERR_NOT_COMPLETED);
}

TEST_F(SpecialResources, CopyChildrenMakesTheSubtreeAgainByGroup) {
    CServerResource* src = t.Entry(t.root(), "src");
    t.Value(src, "u", CResourceValue(1))->SetOwnerGID(4);
    t.Value(src, "c", CResourceValue("calib"))->SetOwnerGID(3);
    CServerResource* sub = t.Entry(src, "sub");
    sub->SetOwnerGID(4);
    t.Value(sub, "deep", CResourceValue(2.5))->SetOwnerGID(4);
    t.Value(src, "blob", BytesValue({1, 2}))->SetOwnerGID(4);

    CServerResource* all = t.Entry(t.root(), "all");
    {
        Opened openedSrc(src);
        Opened opened(all);
        // This overload takes two nodes, and the caller opens both. The overload with a tree and a
        // path, used for users below, is called without opening either.
        ASSERT_EQ(VREX::CopyChildren(all, src, VREX::kAnyGroup, 0, false), ERR_OK);
    }
    EXPECT_EQ(NodeLines(DumpText(t.tree, all)),
              (std::vector<std::string>{".all entry", ".all.blob transp 2", ".all.c text \"calib\"",
                                        ".all.sub entry", ".all.sub.deep double 2.5", ".all.u int32 1"}));

    CServerResource* users = t.Entry(t.root(), "users");
    ASSERT_EQ(VREX::CopyChildren(users, &t.tree, ".src", 4, kSpecialDefaults, true), ERR_OK);
    // c is left out because its group is 3. blob is missing as well although its group is 4, so a
    // copy made with the last argument true can hold fewer children than the group alone suggests.
    EXPECT_EQ(NodeLines(DumpText(t.tree, users)),
              (std::vector<std::string>{".users entry", ".users.sub entry", ".users.sub.deep double 2.5",
                                        ".users.u int32 1"}));
    CResource* copied = nullptr;
    ASSERT_EQ(t.tree.OpenResource(CResourcePath(".users.u"), &copied, nullptr), ERR_OK);
    // The last argument of the copy was true, so the plain integer node came out as one that
    // stores only changes.
    EXPECT_NE(dynamic_cast<VREX::CIntFilterResource*>(copied), nullptr);
    copied->Close();

    // A child that cannot be added is logged and left out.
    LogCapture log;
    {
        Opened openedSrc(src);
        Opened opened(users);
        // users already has a u and a sub from the copy before. The call still returns ERR_OK, so
        // a caller learns of children left out from the log and not from the status. Leaves and
        // entries are reported in different words.
        ASSERT_EQ(VREX::CopyChildren(users, src, 4, kSpecialDefaults, false), ERR_OK);
    }
    EXPECT_TRUE(log.Contains("Failed to add leaf resource u, err=0xab010005"));
    EXPECT_TRUE(log.Contains("Failed to add resource sub, err=0xab010005"));
}

TEST_F(SpecialResources, CopyByNamesAndCopyResource) {
    CServerResource* from = t.Entry(t.root(), "from");
    t.Value(from, "a", CResourceValue(10));
    t.Value(from, "b", CResourceValue(20));
    CServerResource* to = t.Entry(t.root(), "to");
    t.Value(to, "a", CResourceValue(0));
    t.Value(to, "c", CResourceValue(0));
    // The list has no length and ends with the null pointer. Leaving that out would make the copy
    // read past the array.
    const char* names[] = {"a", "b", "c", nullptr};
    {
        Opened openedFrom(from);
        Opened openedTo(to);
        ASSERT_EQ(VREX::CopyChildren(to, from, names), ERR_OK);
    }
    // Values are copied where both sides have the name: a goes from 0 to 10. b exists in the
    // source alone and is not created, and c exists in the target alone and keeps its 0.
    EXPECT_EQ(NodeLines(DumpText(t.tree, to)),
              (std::vector<std::string>{".to entry", ".to.a int32 10", ".to.c int32 0"}));

    // Unlike the copy by names, this makes a new child, here under another name than the source
    // has. The target is not opened by the caller.
    ASSERT_EQ(VREX::CopyResource(to, &t.tree, ".from.b", "b2", 0), ERR_OK);
    CResourceValue value;
    ASSERT_EQ(ValueAt(t.tree, ".to.b2", value), ERR_OK);
    EXPECT_EQ(value.GetInt(), 20);
    // A name already taken: the failure is reported and nothing is kept.
    EXPECT_EQ(VREX::CopyResource(to, &t.tree, ".from.b", "a", 0), ERR_RES_NOT_UNIQUE);
    ASSERT_EQ(ValueAt(t.tree, ".to.a", value), ERR_OK);
    EXPECT_EQ(value.GetInt(), 10);
    EXPECT_EQ(VREX::CopyResource(to, &t.tree, ".from.none", "x", 0), ERR_RES_NO_SUCH_CHILD);
    // The copies above, failed ones included, have closed what they opened on the target.
    EXPECT_EQ(to->GetOpenCount(), 0u);
}

// A missing node, tree or name list is refused before anything is opened or made.
TEST_F(SpecialResources, CopiesRefuseMissingNodesTreesAndNameLists) {
    CServerResource* from = t.Entry(t.root(), "from");
    t.Value(from, "a", CResourceValue(10));
    CServerResource* to = t.Entry(t.root(), "to");
    const char* names[] = {"a", nullptr};
    // Both nodes are open for the whole test, so a refusal cannot come from a closed node.
    Opened openedFrom(from);
    Opened openedTo(to);
    EXPECT_EQ(VREX::CopyChildren(nullptr, from, VREX::kAnyGroup, 0, false), ERR_BAD_PARAMETER);
    // The casts here and two calls further down say which kind of source is missing, a node or a
    // tree.
    EXPECT_EQ(VREX::CopyChildren(to, static_cast<CResource*>(nullptr), VREX::kAnyGroup, 0, false), ERR_BAD_PARAMETER);
    EXPECT_EQ(VREX::CopyChildren(nullptr, &t.tree, ".from", VREX::kAnyGroup, 0, false), ERR_BAD_PARAMETER);
    EXPECT_EQ(VREX::CopyChildren(to, static_cast<CResourceTree*>(nullptr), ".from", VREX::kAnyGroup, 0, false),
              ERR_BAD_PARAMETER);
    EXPECT_EQ(VREX::CopyChildren(nullptr, from, names), ERR_BAD_PARAMETER);
    EXPECT_EQ(VREX::CopyChildren(to, nullptr, names), ERR_BAD_PARAMETER);
    EXPECT_EQ(VREX::CopyChildren(to, from, nullptr), ERR_BAD_PARAMETER);
    EXPECT_EQ(VREX::CopyResource(nullptr, &t.tree, ".from.a", "b", 0), ERR_BAD_PARAMETER);
    EXPECT_EQ(VREX::CopyResource(to, nullptr, ".from.a", "b", 0), ERR_BAD_PARAMETER);
    // Several of the refused calls had a valid target, and none of them left a child in it.
    EXPECT_EQ(NodeLines(DumpText(t.tree, to)), std::vector<std::string>{".to entry"});
    // The 1 is the guard's own open; a higher count would mean that a refused call had opened the
    // node and not closed it.
    EXPECT_EQ(to->GetOpenCount(), 1u);
    EXPECT_EQ(from->GetOpenCount(), 1u);
}

}  // namespace
