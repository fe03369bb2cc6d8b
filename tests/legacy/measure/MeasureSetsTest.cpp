// Measurement sets in a published image: made from and copied onto the active functions by
// name, deleted with their node, restored from the registry copy of "sets".

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/syscall.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMPolyLine.h"
#include "legacy/measure/CMScript.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMarkerBase.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureSets.h"
#include "legacy/platform/CText.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/NodeLock.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CResSysimgBase.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/ObjectLink.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/resourcetree/ResourceServerTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/BlockedThread.h"
#include "tests/support/Eventually.h"
#include "tests/support/FutureAnswer.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using mtest::kMain;
const std::string kPart = "image.sysimgInstances.main.measureSets.";

struct SetsImage {
    servertree_test::AsUser root{0, 0};
    VREX::CServerResourceTree tree;
    std::unique_ptr<CSystemImageContainer> container;

    explicit SetsImage(bool withRegistry = false) {
        if (withRegistry) {
            // A saved set "kept" below the registry copy of the sets node.
            Plant({"registry", "image", "sysimgInstances", "main", "measureSets", "sets", "kept"}, nullptr);
        }
        container = std::make_unique<CSystemImageContainer>(&tree);
        EXPECT_EQ(container->InitStandalone(), ERR_OK);
    }

    // Adds the folders of the path below the root, each below the one before, and leaf (when
    // not null) below the last.
    void Plant(std::initializer_list<const char*> path, VREX::CServerResource* leaf) {
        CResource* rootNode = tree.OpenRoot();
        VREX::CServerResource* parent = dynamic_cast<VREX::CServerResource*>(rootNode);
        std::vector<VREX::CServerResource*> opened;
        for (const char* name : path) {
            CResource* existing = nullptr;
            if (parent->OpenChild(CResourcePath(name), &existing, nullptr) == ERR_OK) {
                parent = dynamic_cast<VREX::CServerResource*>(existing);
            } else {
                auto* folder = new VREX::CServerResource(CResourcePath(name), CResource::RES_TYPE_ENTRY, 0x80000000u);
                EXPECT_EQ(parent->AddChild(folder, nullptr), ERR_OK);
                folder->Open();
                parent = folder;
            }
            opened.push_back(parent);
        }
        if (leaf != nullptr) {
            EXPECT_EQ(parent->AddChild(leaf, nullptr), ERR_OK);
        }
        for (VREX::CServerResource* folder : opened) {
            folder->Close();
        }
        rootNode->Close();
    }
    ~SetsImage() { container.reset(); }

    CMeasureSets* Sets() {
        return static_cast<CMeasureSets*>(container->GetSystemImagePart(kMain, CSystemImage::SYSIMG_MEASURE_SETS));
    }
    unsigned Write(const char* node, const char* text) {
        CResource* target = nullptr;
        EXPECT_EQ(tree.OpenResource(CResourcePath((kPart + node).c_str()), &target, nullptr), ERR_OK);
        if (target == nullptr) {
            return ERR_NOT_FOUND;
        }
        const unsigned status = target->Set(CResourceValue(text), CResource::RES_WAIT_NONE, 0, nullptr);
        target->Close();
        return status;
    }
    CMSpot* ActiveSpot(unsigned id) {
        bool active = false;
        return container->GetMeasureData(kMain)->GetMSpot(id, active);
    }
    // The bytes of a transparent value.
    static std::string ValueBytes(CResourceValue& value) {
        char* data = nullptr;
        unsigned size = 0;
        unsigned revision = 0;
        value.GetTransparent(&data, size, revision, CResourceValue::COPY_TYPE_REFERENCE);
        return data != nullptr ? std::string(data, size) : std::string();
    }
};

// A chain of count points in the frame's top-left corner.
std::vector<MF_POLYPT_FUNC_DEF_DATA_T> Chain(int count) {
    std::vector<MF_POLYPT_FUNC_DEF_DATA_T> chain;
    for (int k = 0; k < count; ++k) {
        chain.push_back({static_cast<std::int16_t>(k % 7), static_cast<std::int16_t>(k % 5)});
    }
    return chain;
}
std::string ChainBytes(const std::vector<MF_POLYPT_FUNC_DEF_DATA_T>& chain) {
    return std::string(reinterpret_cast<const char*>(chain.data()), chain.size() * sizeof chain[0]);
}

TEST(MeasureSets, CopyFromAndToActiveByName) {
    SetsImage image;
    ASSERT_EQ(image.ActiveSpot(2)->SetActive(true), true);
    EXPECT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
    ASSERT_NE(image.Sets()->GetSet(CResourcePath("A")), nullptr);
    EXPECT_EQ(image.Write("copyFromActive", "A"), ERR_RES_NOT_UNIQUE);
    EXPECT_EQ(image.Write("copyFromActive", "a.b"), ERR_BAD_DATA);  // one path element only
    EXPECT_EQ(image.Sets()->GetSetCount(), 1u);

    image.ActiveSpot(2)->SetActive(false);
    EXPECT_EQ(image.Write("copyToActive", "A"), ERR_OK);
    EXPECT_TRUE(image.ActiveSpot(2)->IsActive());
    EXPECT_EQ(image.Write("copyToActive", "nobody"), ERR_NOT_FOUND);
    EXPECT_EQ(image.Write("copyToActive", "A.x"), ERR_NOT_FOUND);  // not one path element
    // The names written are acted on, not kept.
    for (const char* node : {"copyFromActive", "copyToActive"}) {
        CResource* target = nullptr;
        ASSERT_EQ(image.tree.OpenResource(CResourcePath((kPart + node).c_str()), &target, nullptr), ERR_OK);
        CResourceValue value;
        EXPECT_EQ(target->Get(value, nullptr), ERR_OK);
        EXPECT_STREQ(value.GetAscii(), "") << node;
        target->Close();
    }
}

// "copyToActive" pulses "stage.start" before the copy and "stage.end" after it, also for a name
// that no set has.
TEST(MeasureSets, CopyToActivePulsesTheStageTriggers) {
    SetsImage image;
    ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
    const auto open = [&](const char* node) {
        CResource* opened = nullptr;
        EXPECT_EQ(image.tree.OpenResource(CResourcePath((kPart + node).c_str()), &opened, nullptr), ERR_OK) << node;
        return opened;
    };
    servertree_test::Subscribed start(open("stage.start"), L"stgstart");
    servertree_test::Subscribed end(open("stage.end"), L"stgend");
    struct Case {
        const char* name;
        unsigned status;
    };
    for (const Case& c : {Case{"A", ERR_OK}, Case{"nobody", ERR_NOT_FOUND}}) {
        EXPECT_EQ(image.Write("copyToActive", c.name), c.status) << c.name;
        EXPECT_EQ(start.Told(), 1u) << c.name;
        EXPECT_EQ(end.Told(), 1u) << c.name;
    }
}

// Copying a set onto the active functions tells the subscribers of an isotherm's definition
// nodes whose values it changes, as it does for every other function's definition nodes.
TEST(MeasureSets, CopyToActiveTellsTheSubscribersOfAnIsothermsDefinition) {
    SetsImage image;
    bool on = false;
    CMIsotherm* isotherm = image.container->GetMeasureData(kMain)->GetMIsotherm(1, on);
    ASSERT_NE(isotherm, nullptr);
    ASSERT_TRUE(isotherm->SetActive(true, nullptr));
    ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
    CMeasureData* set = image.Sets()->GetSet(CResourcePath("A"));
    ASSERT_NE(set, nullptr);
    CMIsotherm* kept = set->GetMIsotherm(1, on);
    ASSERT_NE(kept, nullptr);
    kept->SetIsothermT(MF_ISO_BELOW, MF_ISO_ATTR_SOLID, MF_ISO_COL_RED, nullptr, 300.0f, 280.0f, false);
    const auto open = [&](const char* node) {
        CResource* opened = nullptr;
        const std::string path = std::string("image.sysimgInstances.main.measureFuncs.isotherm.1.") + node;
        EXPECT_EQ(image.tree.OpenResource(CResourcePath(path.c_str()), &opened, nullptr), ERR_OK) << node;
        return opened;
    };
    servertree_test::Subscribed type(open("type"), L"stisotype");
    servertree_test::Subscribed attr(open("attr"), L"stisoattr");
    servertree_test::Subscribed color(open("color"), L"stisocolor");
    ASSERT_EQ(image.Write("copyToActive", "A"), ERR_OK);
    ASSERT_EQ(isotherm->GetType(), MF_ISO_BELOW);
    EXPECT_EQ(type.Told(), 1u);
    EXPECT_EQ(attr.Told(), 1u);
    EXPECT_EQ(color.Told(), 1u);
}

// A set's functions stay members of the set when a record is read into it, and the set keeps
// which function was the image's reference, so that copying it back restores the reference.
TEST(MeasureSets, ASetKeepsItsFunctionsAndTheReferenceOfTheActiveOnes) {
    SetsImage image;
    CMeasureData* active = image.container->GetMeasureData(kMain);
    ASSERT_EQ(image.ActiveSpot(2)->SetActive(true), true);
    image.ActiveSpot(2)->SetReference(true);
    ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
    CMeasureData* set = image.Sets()->GetSet(CResourcePath("A"));
    ASSERT_NE(set, nullptr);
    bool on = false;
    const CMSpot* kept = set->GetMSpot(2, on);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(on);
    EXPECT_TRUE(kept->IsEmbedded());
    EXPECT_EQ(kept->GetOwner(), set);

    active->SetReferenceFunc(0, 0);
    ASSERT_EQ(image.Write("copyToActive", "A"), ERR_OK);
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    active->GetReferenceFunc(type, id);
    EXPECT_EQ(type, static_cast<std::uint32_t>(MFUNC_SPOT));
    EXPECT_EQ(id, 2u);
}

// A set's function is the image's reference when the image's reference has its type and id, as
// its own IsReference reads it: its "isReference" node sets and clears the image's reference
// with the image's delta, and its "active" node clears the image's delta when it deactivates
// the reference.
TEST(MeasureSets, ASetsFunctionNodesActOnTheImagesReference) {
    SetsImage image;
    CMeasureData* active = image.container->GetMeasureData(kMain);
    ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
    const auto write = [&image](const char* node, bool on) {
        CResource* target = nullptr;
        EXPECT_EQ(image.tree.OpenResource(CResourcePath((kPart + node).c_str()), &target, nullptr), ERR_OK);
        if (target == nullptr) {
            return ERR_NOT_FOUND;
        }
        const unsigned status = target->Set(CResourceValue(on), CResource::RES_WAIT_NONE, 0, nullptr);
        target->Close();
        return status;
    };
    const auto reference = [active] {
        std::uint32_t type = 0;
        std::uint32_t id = 0;
        active->GetReferenceFunc(type, id);
        return std::pair{type, id};
    };
    const auto delta = [active] {
        CTemperature value(0.0);
        active->GetReferenceTempDelta(value);
        return value.Value(CTemperature::TEMP_UNIT_KELVIN);
    };
    const std::pair<std::uint32_t, std::uint32_t> spot1{MFUNC_SPOT, 1};

    active->SetReferenceFunc(MFUNC_SPOT, 2);
    active->SetReferenceTempDelta(CTemperature(1.5));
    ASSERT_EQ(write("sets.A.spot.1.isReference", true), ERR_OK);
    EXPECT_EQ(reference(), spot1);
    EXPECT_EQ(delta(), 0.0);

    active->SetReferenceTempDelta(CTemperature(1.5));
    ASSERT_EQ(write("sets.A.spot.1.active", false), ERR_OK);
    EXPECT_EQ(reference(), spot1);
    EXPECT_EQ(delta(), 0.0);

    ASSERT_EQ(write("sets.A.spot.1.isReference", false), ERR_OK);
    EXPECT_EQ(reference(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
}

TEST(MeasureSets, SetsOfOneNameAreSearchedNewestFirst) {
    SetsImage image;
    CMeasureSets* sets = image.Sets();
    ASSERT_EQ(sets->CreateSet(CResourcePath("twin"), nullptr), ERR_OK);
    CMeasureData* older = sets->GetSet(CResourcePath("twin"));
    ASSERT_EQ(sets->CreateSet(CResourcePath("twin"), nullptr), ERR_OK);
    CMeasureData* newer = sets->GetSet(CResourcePath("twin"));
    EXPECT_NE(newer, older);
    EXPECT_EQ(sets->DeleteSet(CResourcePath("twin")), ERR_OK);
    EXPECT_EQ(sets->GetSet(CResourcePath("twin")), older);
    EXPECT_EQ(sets->CreateSet(CResourcePath("a.b"), nullptr), ERR_BAD_DATA);
}

// A container whose current image was never initialised has no active measurement functions:
// a copy onto them, like a copy from them, answers "not found" instead of a success that copied
// nothing.
TEST(MeasureSets, CopiesWithoutActiveFunctionsAnswerNotFound) {
    const SetsImage published;  // sets the process-wide function counts that a set's pool takes
    CSystemImageContainer bare(nullptr);
    ASSERT_EQ(bare.GetCurrentSysimg().GetMeasureData(), nullptr);
    CMeasureSets sets;
    ASSERT_EQ(sets.Init(CSystemImage::SYSIMG_MEASURE_SETS, nullptr, 0, CSystemImage::SYSIMG_FRAMEBUF_T{},
                        &bare.GetCurrentSysimg(), &bare, CSystemImage::SYSIMG_TYPE_MAIN),
              ERR_OK);
    ASSERT_EQ(sets.CreateSet(CResourcePath("A"), nullptr), ERR_OK);
    bool active = false;
    CMSpot* spot = sets.GetSet(CResourcePath("A"))->GetMSpot(2, active);
    ASSERT_NE(spot, nullptr);
    ASSERT_TRUE(spot->SetActive(true));  // the set has a record to copy
    EXPECT_EQ(sets.CopyToActive(CResourcePath("A"), CSystemImagePart::LOCK_NOTIFY_NONE), ERR_NOT_FOUND);
    EXPECT_EQ(sets.CopyFromActive(CResourcePath("A")), ERR_NOT_FOUND);
    EXPECT_EQ(sets.Unload(), ERR_OK);
}

TEST(MeasureSets, DeletingTheNodeDeletesTheSet) {
    SetsImage image;
    ASSERT_EQ(image.Write("copyFromActive", "B"), ERR_OK);
    CResource* node = nullptr;
    ASSERT_EQ(image.tree.OpenResource(CResourcePath((kPart + "sets.B").c_str()), &node, nullptr), ERR_OK);
    node->SetAttr(CResource::RES_ATTR_OWNER_DELETE, CResource::RES_RECURSIVE, CResource::RES_OP_SET, nullptr);
    ASSERT_EQ(node->Delete(CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    node->Close();
    delete static_cast<VREX::CServerResource*>(node);
    EXPECT_EQ(image.Sets()->GetSet(CResourcePath("B")), nullptr);
    EXPECT_EQ(image.Sets()->DeleteSet(CResourcePath("B")), ERR_NOT_FOUND);
}

// Unloading the part deletes "sets" with the nodes of every set, which each set holds open
// until the tree deletes its node.
TEST(MeasureSets, UnloadingThePartDeletesItsSetsWithTheirNodes) {
    SetsImage image;
    ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
    ASSERT_EQ(image.Write("copyFromActive", "B"), ERR_OK);
    EXPECT_EQ(image.Sets()->Unload(), ERR_OK);
    CResource* sets = nullptr;
    EXPECT_EQ(image.tree.OpenResource(CResourcePath((kPart + "sets").c_str()), &sets, nullptr),
              ERR_RES_NO_SUCH_CHILD);
}

// When a node below "sets" is still open, the tree refuses to delete "sets" at the unload: the
// nodes it keeps get no right to be deleted by their owner on the way.
TEST(MeasureSets, AnUnloadThatTheTreeRefusesLeavesTheRightsBelowSets) {
    SetsImage image;
    ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
    CResource* held = nullptr;
    ASSERT_EQ(image.tree.OpenResource(CResourcePath((kPart + "sets.A.spot.1.active").c_str()), &held, nullptr),
              ERR_OK);
    ASSERT_EQ(held->GetAttr() & CResource::RES_ATTR_OWNER_DELETE, 0u);
    EXPECT_EQ(image.Sets()->Unload(), ERR_OK);
    CResource* sets = nullptr;
    ASSERT_EQ(image.tree.OpenResource(CResourcePath((kPart + "sets").c_str()), &sets, nullptr), ERR_OK);
    sets->Close();  // still there
    EXPECT_EQ(held->GetAttr() & CResource::RES_ATTR_OWNER_DELETE, 0u);
    held->Close();
}

// When the tree refuses to delete "sets" (the unload runs as a user who may not), the nodes it
// keeps no longer reach the part that is gone, nor the sets: writes answer "not found", a set's
// function reads as gone, and taking the tree down later touches nothing of the part (ASan).
TEST(MeasureSets, NodesThatOutliveThePartNoLongerReachIt) {
    SetsImage image;
    ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
    CResource* active = nullptr;
    ASSERT_EQ(image.tree.OpenResource(CResourcePath((kPart + "sets.A.spot.1.active").c_str()), &active, nullptr),
              ERR_OK);
    // Nodes that check the name they are given answer "not found" first once their function is gone.
    struct Kept {
        const char* node;
        CResourceValue written;
        CResource* opened = nullptr;
    };
    Kept kept[] = {{"sets.A.spot.1.referenceType", CResourceValue("max")},
                   {"sets.A.isotherm.1.type", CResourceValue("none of them")}};
    for (Kept& k : kept) {
        ASSERT_EQ(image.tree.OpenResource(CResourcePath((kPart + k.node).c_str()), &k.opened, nullptr), ERR_OK)
            << k.node;
    }
    CResourceValue value;
    EXPECT_EQ(active->Get(value, nullptr), ERR_OK);
    {
        servertree_test::AsUser someone(7, 3);
        EXPECT_EQ(image.Sets()->Unload(), ERR_OK);
    }
    for (Kept& k : kept) {
        EXPECT_EQ(k.opened->Set(k.written, CResource::RES_WAIT_NONE, 0, nullptr), ERR_NOT_FOUND) << k.node;
        k.opened->Close();
    }
    CResource* sets = nullptr;
    ASSERT_EQ(image.tree.OpenResource(CResourcePath((kPart + "sets").c_str()), &sets, nullptr), ERR_OK);
    sets->Close();  // still there
    EXPECT_EQ(image.Write("copyToActive", "A"), ERR_NOT_FOUND);
    EXPECT_EQ(image.Write("copyFromActive", "B"), ERR_NOT_FOUND);
    EXPECT_EQ(active->Get(value, nullptr), ERR_NOT_FOUND);
    EXPECT_EQ(active->Set(CResourceValue(true), CResource::RES_WAIT_NONE, 0, nullptr), ERR_NOT_FOUND);
    active->Close();
}

// A client copies a set onto the active functions while the application closes the image on
// another thread: the copy either runs whole before the image goes or is refused; it never
// runs on what the close freed (ASan). The copy is held at the image lock, after it has taken
// its part, until the close has begun.
TEST(MeasureSets, ACopyDuringTheCloseOfTheImageFinishesFirstOrIsRefused) {
    SetsImage image;
    ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
    CSystemImage& held = image.container->GetCurrentSysimg();
    ASSERT_EQ(held.ReadLock(), ERR_OK);

    std::atomic<pid_t> copier{0};
    std::atomic<unsigned> copied{~0u};
    std::thread copy([&] {
        servertree_test::AsUser root(0, 0);
        copier = quarn::testing::currentThreadId();
        copied = image.Write("copyToActive", "A");
    });
    ASSERT_TRUE(quarn::testing::eventually([&] { return copier.load() != 0; }));
    ASSERT_TRUE(quarn::testing::waitUntilBlockedInFutex(copier.load()));

    std::atomic<pid_t> closer{0};
    std::atomic<bool> closed{false};
    std::thread close([&] {
        servertree_test::AsUser root(0, 0);
        closer = quarn::testing::currentThreadId();
        image.container.reset();
        closed = true;
    });
    // The close either ran through or waits for the copy.
    EXPECT_TRUE(quarn::testing::eventually([&] {
        return closed.load() || (closer.load() != 0 && quarn::testing::isBlockedIn(closer.load(), {SYS_futex}));
    }));
    held.ReadUnlock();
    copy.join();
    close.join();
    EXPECT_TRUE(copied.load() == ERR_OK || copied.load() == ERR_NOT_FOUND) << std::hex << copied.load();
}

// Two threads copy set A onto and from the active functions while a third deletes the node
// "sets.A" and makes it again: a copy either runs on the whole set or finds none ("not found"
// for a copy onto the active functions, nothing copied for a set just made and deleted again),
// never on a set that the deletion set aside or freed (ASan).
TEST(MeasureSets, CopiesAndTheDeletionOfTheirSetExcludeEachOther) {
    SetsImage image;
    ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
    std::atomic<bool> stop{false};
    std::atomic<unsigned> unexpected{ERR_OK};
    // Each copier writes "A" to its node; its other answer besides 0 is the one it may give.
    const auto copies = [&](const char* node, unsigned other) {
        servertree_test::AsUser root(0, 0);
        while (!stop.load()) {
            const unsigned status = image.Write(node, "A");
            if (status != ERR_OK && status != other) {
                unexpected = status;
            }
        }
    };
    std::thread toActive(copies, "copyToActive", ERR_NOT_FOUND);
    std::thread fromActive(copies, "copyFromActive", ERR_RES_NOT_UNIQUE);
    for (int round = 0; round < 20; ++round) {
        CResource* node = nullptr;
        if (image.tree.OpenResource(CResourcePath((kPart + "sets.A").c_str()), &node, nullptr) == ERR_OK) {
            node->SetAttr(CResource::RES_ATTR_OWNER_DELETE, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET,
                          nullptr);
            const unsigned deleted = node->Delete(CResource::RES_WAIT_NONE, 0, nullptr);
            node->Close();
            if (deleted == ERR_OK) {
                delete static_cast<VREX::CServerResource*>(node);
            }
        }
        const unsigned made = image.Write("copyFromActive", "A");
        EXPECT_TRUE(made == ERR_OK || made == ERR_RES_NOT_UNIQUE) << std::hex << made;
    }
    stop = true;
    toActive.join();
    fromActive.join();
    EXPECT_EQ(unexpected.load(), ERR_OK) << std::hex << unexpected.load();
}

// One thread copies set X (spots 2 and 3 active) and set Y (both inactive) onto the active
// functions in turn while another copies the active functions into new sets: each new set holds
// the active functions as one of the two copies left them, never half of each (the copy from
// them read them without the image lock: a data race, ThreadSanitizer).
TEST(MeasureSets, ACopyFromTheActiveFunctionsReadsThemWholeWhileACopyOntoThemWrites) {
    SetsImage image;
    const auto both = [&](bool active) {
        for (unsigned id : {2u, 3u}) {
            image.ActiveSpot(id)->SetActive(active);
        }
    };
    both(true);
    ASSERT_EQ(image.Write("copyFromActive", "X"), ERR_OK);
    both(false);
    ASSERT_EQ(image.Write("copyFromActive", "Y"), ERR_OK);
    constexpr int kCopies = 30;
    std::atomic<bool> copying{true};
    std::atomic<int> failed{0};
    std::thread onto([&] {
        servertree_test::AsUser root(0, 0);
        for (int i = 0; copying.load(); ++i) {
            failed += image.Write("copyToActive", i % 2 == 0 ? "X" : "Y") != ERR_OK ? 1 : 0;
        }
    });
    int torn = 0;
    for (int i = 0; i < kCopies; ++i) {
        const std::string name = "C" + std::to_string(i);
        ASSERT_EQ(image.Write("copyFromActive", name.c_str()), ERR_OK);
        CMeasureData* set = image.Sets()->GetSet(CResourcePath(name.c_str()));
        ASSERT_NE(set, nullptr);
        bool found = false;
        torn += set->GetMSpot(2, found)->IsActive() != set->GetMSpot(3, found)->IsActive() ? 1 : 0;
    }
    copying = false;
    onto.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(torn, 0);
}

// A client reading "gridCols" holds the active functions' folder while it waits for the image.
// A copy onto the active functions works on nodes of that folder while it holds the image's
// write lock: it prepares its difference refresh by reading them, and the functions it inserts
// open their nodes below it. Another client holds the image while the reader and the copy line
// up behind it: a writer, with the reader first in line, or a reader, with the copy first (a
// writer waiting makes later readers wait). When it lets go, the copy took the image and then
// waited for the reader's folder, the reader waited for the image, and both waited for ever.
// Now the copy locks the folder before the image.
TEST(MeasureSets, ACopyOntoTheActiveFunctionsAndAReaderOfTheirNodesDoNotWaitForEachOther) {
    for (const bool holderWrites : {true, false}) {
        SCOPED_TRACE(holderWrites ? "a writer holds the image" : "a reader holds the image");
        SetsImage image;
        ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
        CResource* cols = nullptr;
        ASSERT_EQ(image.tree.OpenResource(CResourcePath("image.sysimgInstances.main.measureFuncs.gridCols"), &cols,
                                          nullptr),
                  ERR_OK);
        ASSERT_EQ(holderWrites ? image.container->WriteLock(kMain) : image.container->ReadLock(kMain), ERR_OK);
        // Each client waits on its own thread, lined up in the order of the case.
        const auto read = [cols] {
            servertree_test::AsUser root(0, 0);
            CResourceValue value;
            return cols->Get(value, nullptr);
        };
        const auto copy = [&image] {
            servertree_test::AsUser root(0, 0);
            return image.Write("copyToActive", "A");
        };
        std::future<unsigned> reading;
        std::future<unsigned> copying;
        if (holderWrites) {
            reading = quarn::testing::lineUp(read);
            copying = quarn::testing::lineUp(copy);
        } else {
            copying = quarn::testing::lineUp(copy);
            reading = quarn::testing::lineUp(read);
        }
        ASSERT_EQ(holderWrites ? image.container->WriteUnlock(kMain) : image.container->ReadUnlock(kMain), ERR_OK);
        EXPECT_EQ(quarn::testing::answerOf(reading), ERR_OK);
        EXPECT_EQ(quarn::testing::answerOf(copying), ERR_OK);
        cols->Close();
    }
}

// A copy of the active functions into a set changes the set only under the image's write lock:
// while a client reads the set's polyline points (under the image's read lock) the copy waits,
// and the reader sees the points whole. The copy wrote the set under the lock of "sets" alone:
// the points changed under the reader, and the copy freed the vector that a read over the
// network was copying (ASan: heap-use-after-free in the points node's read).
TEST(MeasureSets, ACopyIntoASetWaitsForTheReadersOfItsFunctions) {
    SetsImage image;
    CMPolyLine* line = mtest::activePolylineInFrame(*image.container->GetMeasureData(kMain));
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
    const auto chain = Chain(300);
    ASSERT_EQ(line->SetPointsData(chain.data(), chain.size()), ERR_OK);
    CResource* points = nullptr;
    ASSERT_EQ(image.tree.OpenResource(CResourcePath((kPart + "sets.A.mpolyline.1.points").c_str()), &points, nullptr),
              ERR_OK);
    const auto read = [points] {
        CResourceValue value;
        EXPECT_EQ(points->Get(value, nullptr), ERR_OK);
        return SetsImage::ValueBytes(value);
    };
    const std::string before = read();

    ASSERT_EQ(image.container->ReadLock(kMain), ERR_OK);  // a reader of the set's points
    auto copying = quarn::testing::lineUp([&image] {
        servertree_test::AsUser root(0, 0);
        return image.Sets()->CopyFromActive(CResourcePath("A"));
    });
    EXPECT_EQ(read(), before);
    ASSERT_EQ(image.container->ReadUnlock(kMain), ERR_OK);
    EXPECT_EQ(quarn::testing::answerOf(copying), ERR_OK);
    EXPECT_EQ(read(), ChainBytes(chain));
    points->Close();
}

// A client deletes a set while another client's write of the set's polyline points is under
// way, and a third holds the points node open, so the tree refuses the deletion: the set taken
// back holds the points the write left. The deletion read the set's functions for keeping
// before it cut their nodes' link, without the image lock: it read the vector the write freed
// (ASan: heap-use-after-free while the record was built), and the set came back with the points
// from before the write, or torn ones. The write under way is the image's write lock and a use
// of the set's link, as a node write holds them.
TEST(MeasureSets, ARefusedDeletionKeepsWhatAWriteUnderWayLeft) {
    SetsImage image;
    ASSERT_NE(mtest::activePolylineInFrame(*image.container->GetMeasureData(kMain)), nullptr);
    ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
    CMeasureData* set = image.Sets()->GetSet(CResourcePath("A"));
    ASSERT_NE(set, nullptr);
    CResource* held = nullptr;
    ASSERT_EQ(image.tree.OpenResource(CResourcePath((kPart + "sets.A.mpolyline.1.points").c_str()), &held, nullptr),
              ERR_OK);

    ASSERT_EQ(image.container->WriteLock(kMain), ERR_OK);
    std::optional<ObjectLink<CMeasureData>::Use> writing;
    writing.emplace(set->NodeLink());
    ASSERT_TRUE(*writing);
    auto deleting = quarn::testing::lineUp([&image] {
        servertree_test::AsUser root(0, 0);
        CResource* node = nullptr;
        if (image.tree.OpenResource(CResourcePath((kPart + "sets.A").c_str()), &node, nullptr) != ERR_OK) {
            return ERR_NOT_FOUND;
        }
        node->SetAttr(CResource::RES_ATTR_OWNER_DELETE, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET, nullptr);
        const unsigned status = node->Delete(CResource::RES_WAIT_NONE, 0, nullptr);
        node->Close();
        return status;
    });
    const auto chain = Chain(300);
    bool on = false;
    EXPECT_EQ((*writing)->GetMPolyLine(1, on)->SetPointsData(chain.data(), chain.size()), ERR_OK);
    writing.reset();
    ASSERT_EQ(image.container->WriteUnlock(kMain), ERR_OK);
    EXPECT_EQ(quarn::testing::answerOf(deleting), ERR_RES_NOT_CLOSED);

    EXPECT_EQ(image.Sets()->GetSet(CResourcePath("A")), set);
    CResourceValue value;
    EXPECT_EQ(held->Get(value, nullptr), ERR_OK);
    EXPECT_EQ(SetsImage::ValueBytes(value), ChainBytes(chain));
    held->Close();
}

// A thread holds the root's lock, as every walk from the root does first and as the tree's
// top-down steps do before they take the locks below it ("sets" among them), while a set is made
// or taken back after a refused deletion: the step waits for the root, since loading the set
// reads the tree from it, and a copy, which takes the lock of "sets", still runs meanwhile (it
// finds no set "A" yet). The step held "sets" while it waited for the root before: the copy
// waited behind it, and a thread that held the root and asked for "sets" deadlocked with it.
TEST(MeasureSets, MakingOrTakingBackASetWaitsForTheRootWithoutHoldingSets) {
    for (const bool takeBack : {false, true}) {
        SCOPED_TRACE(takeBack ? "taken back" : "made");
        SetsImage image;
        const auto open = [&image](const char* node) {
            CResource* opened = nullptr;
            EXPECT_EQ(image.tree.OpenResource(CResourcePath((kPart + node).c_str()), &opened, nullptr), ERR_OK) << node;
            return opened;
        };
        CResource* fromActive = open("copyFromActive");
        CResource* toActive = open("copyToActive");
        ASSERT_TRUE(fromActive != nullptr && toActive != nullptr);
        CResource* victim = nullptr;
        CResource* holder = nullptr;  // refuses the deletion
        if (takeBack) {
            ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
            victim = open("sets.A");
            holder = open("sets.A");
            ASSERT_TRUE(victim != nullptr && holder != nullptr);
            victim->SetAttr(CResource::RES_ATTR_OWNER_DELETE, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET,
                            nullptr);
        }

        CResource* root = image.tree.OpenRoot();
        std::optional<VREX::NodeLock> rootLock(std::in_place, root);
        auto step = quarn::testing::lineUp([&] {
            servertree_test::AsUser user(0, 0);
            return takeBack ? victim->Delete(CResource::RES_WAIT_NONE, 0, nullptr)
                            : fromActive->Set(CResourceValue("A"), CResource::RES_WAIT_NONE, 0, nullptr);
        });
        auto copy = std::async(std::launch::async, [toActive] {
            servertree_test::AsUser user(0, 0);
            return toActive->Set(CResourceValue("A"), CResource::RES_WAIT_NONE, 0, nullptr);
        });
        EXPECT_EQ(copy.wait_for(quarn::testing::generousDeadline), std::future_status::ready)
            << "the copy waits for the lock of \"sets\" while the root is held";
        rootLock.reset();
        EXPECT_EQ(copy.get(), ERR_NOT_FOUND);
        EXPECT_EQ(quarn::testing::answerOf(step), takeBack ? ERR_RES_NOT_CLOSED : ERR_OK);
        root->Close();

        EXPECT_NE(image.Sets()->GetSet(CResourcePath("A")), nullptr);
        EXPECT_EQ(image.Write("copyToActive", "A"), ERR_OK);
        for (CResource* node : {fromActive, toActive, victim, holder}) {
            if (node != nullptr) {
                node->Close();
            }
        }
    }
}

// The image published on a tree that a resource server serves on loopback, for network clients
// logged in as root.
struct ServedSets {
    servertest::LoopbackServer server;
    servertree_test::AsUser root{0, 0};
    std::unique_ptr<CSystemImageContainer> container;

    ServedSets() : container(std::make_unique<CSystemImageContainer>(&server.tree.tree)) {
        EXPECT_EQ(container->InitStandalone(), ERR_OK);
    }
    ~ServedSets() {
        server.Stop();  // no connection reads the image while it goes
        container.reset();
    }

    std::unique_ptr<VREX::CClientResourceTree> Connect() {
        auto client = std::make_unique<VREX::CClientResourceTree>();
        client->SetTimeout(20000);
        EXPECT_EQ(client->Init("127.0.0.1", server.port(), true), ERR_OK);
        EXPECT_EQ(client->Authenticate("root", servertest::kRootPassword), ERR_OK);
        return client;
    }
    CMeasureSets* Sets() {
        return static_cast<CMeasureSets*>(container->GetSystemImagePart(kMain, CSystemImage::SYSIMG_MEASURE_SETS));
    }
};

// The node of the part at that path opened through the client; null when it cannot be opened.
CResource* OpenThrough(VREX::CResourceTree& client, const std::string& node) {
    CResource* opened = nullptr;
    return client.OpenResource(CResourcePath(("." + kPart + node).c_str()), &opened, nullptr) == ERR_OK ? opened
                                                                                                      : nullptr;
}

// A network client deletes a set while code of the server's process holds the set's node, or
// a node below it, open. The refused deletion (0xA5 on the wire) leaves the set whole: a second
// client reads its functions through its nodes (memory of a freed set before, ASan), and once
// the holder lets go the same deletion goes through.
TEST(MeasureSets, ARefusedDeletionLeavesTheSetAndItsNodesWorking) {
    for (const char* held : {"sets.A", "sets.A.spot.1.active"}) {
        SCOPED_TRACE(held);
        ServedSets served;
        auto deleter = served.Connect();
        auto reader = served.Connect();
        bool on = false;
        ASSERT_EQ(served.container->GetMeasureData(kMain)->GetMSpot(2, on)->SetActive(true), true);
        CResource* copy = OpenThrough(*deleter, "copyFromActive");
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(copy->Set(CResourceValue("A"), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
        copy->Close();
        const CMeasureData* set = served.Sets()->GetSet(CResourcePath("A"));
        ASSERT_NE(set, nullptr);

        CResource* holder = nullptr;
        ASSERT_EQ(served.server.tree.tree.OpenResource(CResourcePath((kPart + held).c_str()), &holder, nullptr),
                  ERR_OK);
        CResource* victim = OpenThrough(*deleter, "sets.A");
        ASSERT_NE(victim, nullptr);
        EXPECT_EQ(victim->Delete(CResource::RES_WAIT_NONE, 0, nullptr), ERR_RES_OPERATION_FAILED);
        EXPECT_EQ(served.Sets()->GetSet(CResourcePath("A")), set);
        // Spot 1 is active in a new image, spot 2 was made active, spot 3 is not.
        for (const auto& [node, active] : {std::pair{"sets.A.spot.1.active", true}, {"sets.A.spot.2.active", true},
                                           {"sets.A.spot.3.active", false}}) {
            CResource* read = OpenThrough(*reader, node);
            ASSERT_NE(read, nullptr) << node;
            CResourceValue value;
            EXPECT_EQ(read->Get(value, nullptr), ERR_OK) << node;
            EXPECT_EQ(value.GetBool(), active) << node;
            read->Close();
        }

        holder->Close();
        EXPECT_EQ(victim->Delete(CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
        victim->Close();
        EXPECT_EQ(served.Sets()->GetSet(CResourcePath("A")), nullptr);
        EXPECT_EQ(OpenThrough(*reader, "sets.A.spot.1.active"), nullptr);
    }
}

// A network client gives a node that the part uses the right to be deleted and deletes it:
// the part holds it, so the tree refuses (0xA5 on the wire), and the next copy or the close of
// the image runs on it as before (it ran on the freed node before, ASan).
TEST(MeasureSets, TheNodesThePartUsesCannotBeDeletedUnderIt) {
    enum class Next { kCopyToActive, kCopyFromActive, kClose };
    struct Case {
        const char* node;
        Next next;
    };
    for (const Case& c : {Case{"stage.start", Next::kCopyToActive}, Case{"stage.end", Next::kCopyToActive},
                          Case{"stage", Next::kCopyToActive}, Case{"sets", Next::kCopyFromActive},
                          Case{"sets", Next::kClose}}) {
        SCOPED_TRACE(c.node);
        ServedSets served;
        auto client = served.Connect();
        const auto write = [&](const char* node, const char* name) {
            CResource* target = OpenThrough(*client, node);
            EXPECT_NE(target, nullptr) << node;
            const unsigned status = target != nullptr
                                        ? target->Set(CResourceValue(name), CResource::RES_WAIT_NONE, 0, nullptr)
                                        : ERR_NOT_FOUND;
            if (target != nullptr) {
                target->Close();
            }
            return status;
        };
        if (c.next == Next::kCopyToActive) {
            ASSERT_EQ(write("copyFromActive", "A"), ERR_OK);
        }
        CResource* victim = OpenThrough(*client, c.node);
        ASSERT_NE(victim, nullptr);
        ASSERT_EQ(victim->SetAttr(CResource::RES_ATTR_OWNER_DELETE, CResource::RES_NOT_RECURSIVE,
                                  CResource::RES_OP_SET, nullptr),
                  ERR_OK);
        EXPECT_EQ(victim->Delete(CResource::RES_WAIT_NONE, 0, nullptr), ERR_RES_OPERATION_FAILED);
        victim->Close();
        switch (c.next) {
        case Next::kCopyToActive: EXPECT_EQ(write("copyToActive", "A"), ERR_OK); break;
        case Next::kCopyFromActive: EXPECT_EQ(write("copyFromActive", "B"), ERR_OK); break;
        case Next::kClose:
            client.reset();
            served.server.Stop();
            served.container.reset();
            break;
        }
    }
}

TEST(MeasureSets, SavedSetsAreRestoredFromTheRegistry) {
    SetsImage image(true);
    EXPECT_NE(image.Sets()->GetSet(CResourcePath("kept")), nullptr);
}

// The part node has a child "sets" already, so the part's own cannot be added: it holds no sets,
// and still makes its other nodes, takes the node into the measurement group and clears its
// persistent bit.
TEST(MeasureSets, WithoutItsSetsNodeThePartMakesItsOtherNodes) {
    servertree_test::AsUser root{0, 0};
    VREX::CServerResourceTree tree;
    CResource* rootNode = tree.OpenRoot();
    auto* node = new VREX::CServerResource(CResourcePath("part"), CResource::RES_TYPE_ENTRY,
                                           0x80000000u | CResource::RES_ATTR_PERSISTENT);
    ASSERT_EQ(dynamic_cast<VREX::CServerResource*>(rootNode)->AddChild(node, nullptr), ERR_OK);
    node->Open();
    ASSERT_EQ(node->AddChild(new VREX::CServerResource(CResourcePath("sets"), CResource::RES_TYPE_ENTRY, 0x80000000u),
                             nullptr),
              ERR_OK);
    {
        CMeasureSets part;
        ASSERT_EQ(part.Init(CSystemImage::SYSIMG_MEASURE_SETS, node, 0, CSystemImage::SYSIMG_FRAMEBUF_T{}, nullptr,
                            nullptr, kMain),
                  ERR_OK);
        EXPECT_EQ(part.GetSetsNode(), nullptr);
        for (const char* name : {"part.stage.start", "part.stage.end", "part.copyToActive", "part.copyFromActive"}) {
            CResource* found = nullptr;
            EXPECT_EQ(tree.OpenResource(CResourcePath(name), &found, nullptr), ERR_OK) << name;
            if (found != nullptr) {
                found->Close();
            }
        }
        EXPECT_EQ(node->OwnerGID(), CResSysimgBase::kMeasureGroup);
        EXPECT_EQ(node->GetAttr() & CResource::RES_ATTR_PERSISTENT, 0u);
        part.Unload();
    }
    node->Close();
    rootNode->Close();
}

// A set whose functions are all inactive keeps its grid through a refused deletion: the record
// it is put aside in carries the grid alone. An inactive script, which the record leaves out,
// keeps the parameters on its node, which is kept: loading the set again takes the node over as
// it stands and does not empty it.
TEST(MeasureSets, ARefusedDeletionKeepsTheGridOfASetWithoutActiveFunctions) {
    SetsImage image;
    ASSERT_EQ(image.Write("copyFromActive", "A"), ERR_OK);
    CMeasureData* set = image.Sets()->GetSet(CResourcePath("A"));
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(image.container->WriteLock(kMain), ERR_OK);
    for (CMarkerBase* m = set->GetMFuncList()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        m->SetActive(false);
    }
    const unsigned char mask[] = {0x0F};
    ASSERT_EQ(set->SetGridMask(mask, 1), ERR_OK);
    ASSERT_EQ(set->SetGridDim(2, 2), ERR_OK);
    bool active = false;
    ASSERT_NE(set->GetMScript(1, active), nullptr);
    ASSERT_EQ(set->GetMScript(1, active)->SetScriptParameters(CText("gain int32 5\n")), ERR_OK);
    ASSERT_EQ(image.container->WriteUnlock(kMain), ERR_OK);
    CResource* victim = nullptr;
    CResource* holder = nullptr;  // refuses the deletion
    ASSERT_EQ(image.tree.OpenResource(CResourcePath((kPart + "sets.A").c_str()), &victim, nullptr), ERR_OK);
    ASSERT_EQ(image.tree.OpenResource(CResourcePath((kPart + "sets.A").c_str()), &holder, nullptr), ERR_OK);
    victim->SetAttr(CResource::RES_ATTR_OWNER_DELETE, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET, nullptr);
    EXPECT_EQ(victim->Delete(CResource::RES_WAIT_NONE, 0, nullptr), ERR_RES_NOT_CLOSED);
    victim->Close();
    holder->Close();
    set = image.Sets()->GetSet(CResourcePath("A"));
    ASSERT_NE(set, nullptr);
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    set->GetGridDim(cols, rows);
    EXPECT_EQ((std::vector<unsigned>{cols, rows}), (std::vector<unsigned>{2, 2}));
    CResource* gain = nullptr;
    ASSERT_EQ(image.tree.OpenResource(CResourcePath((kPart + "sets.A.script.1.paramIn.gain").c_str()), &gain, nullptr),
              ERR_OK);
    CResourceValue value;
    EXPECT_EQ(gain->Get(value, nullptr), ERR_OK);
    EXPECT_EQ(value.GetInt(), 5);
    gain->Close();
}

// A saved setting that runs a callback the first time it is read.
class ReadHook : public VREX::CServerResource {
public:
    ReadHook(const char* name, std::function<void()> onRead)
        : CServerResource(CResourcePath(name), CResourceValue(false), 0x1011Bu), mOnRead(std::move(onRead)) {}

protected:
    unsigned int GetImpl(CResourceValue& value) const override {
        if (!mFired.exchange(true)) {
            mOnRead();
        }
        return CServerResource::GetImpl(value);
    }

private:
    std::function<void()> mOnRead;
    mutable std::atomic<bool> mFired{false};
};

// A set is made while another client writes the image's emissivity over and over: the set's
// functions all start from the emissivity of one moment, the one before the writes. The writes
// begin when spot 1's saved settings are read, after spot 1 is made and before the other
// functions are (each function read the live image, without its lock: the functions made after
// spot 1 got the new values, and ThreadSanitizer saw the race).
TEST(MeasureSets, TheFunctionsOfANewSetStartFromOneReadingOfTheImage) {
    SetsImage image;
    const std::string emissivity = "image.sysimgInstances.main.basicImgData.objectParams.emissivity";
    const auto write = [&](double value) {
        CResource* node = nullptr;
        EXPECT_EQ(image.tree.OpenResource(CResourcePath(emissivity.c_str()), &node, nullptr), ERR_OK);
        if (node == nullptr) {
            return ERR_NOT_FOUND;
        }
        const unsigned status = node->Set(CResourceValue(value), CResource::RES_WAIT_NONE, 0, nullptr);
        node->Close();
        return status;
    };
    ASSERT_EQ(write(0.95), ERR_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer;
    image.Plant({"registry", "image", "sysimgInstances", "main", "measureSets", "sets", "A", "spot", "1"},
                new ReadHook("calcMask", [&] {
                    writer = std::thread([&] {
                        servertree_test::AsUser root(0, 0);
                        for (int k = 0; !stop.load(); ++k) {
                            EXPECT_EQ(write(k % 2 == 0 ? 0.5 : 0.6), ERR_OK);
                            ++written;
                        }
                    });
                    EXPECT_TRUE(quarn::testing::eventually([&] { return written.load() > 0; }));
                }));
    CResource* sets = nullptr;
    ASSERT_EQ(image.tree.OpenResource(CResourcePath((kPart + "sets").c_str()), &sets, nullptr), ERR_OK);
    CResource* made = nullptr;
    const unsigned created = sets->Create(CResourcePath("A"), &made, CResource::RES_WAIT_NONE, 0, nullptr);
    stop = true;
    if (writer.joinable()) {
        writer.join();
    }
    ASSERT_EQ(created, ERR_OK);
    made->Close();
    sets->Close();
    ASSERT_GT(written.load(), 0);  // the writes ran while the functions were made

    const CMeasureData* set = image.Sets()->GetSet(CResourcePath("A"));
    ASSERT_NE(set, nullptr);
    int started = 0;
    std::set<float> emissivities;
    for (CMarkerBase* m = set->GetMFuncList()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        const auto* function = dynamic_cast<const CMeasureFunc*>(m);
        ASSERT_NE(function, nullptr);
        // Differences, references and isotherms start from no image values.
        const auto type = static_cast<MFUNC_TYPE_T>(function->FuncType());
        if (type != MFUNC_DIFF && type != MFUNC_REFTEMP && type != MFUNC_ISOTHERM) {
            emissivities.insert(function->GetLocalEmissivity());
            ++started;
        }
    }
    EXPECT_GT(started, 1);
    EXPECT_EQ(emissivities, std::set<float>{0.95f});
}

// The active functions, with their grid, are copied into new sets while a client writes the
// image's basic data record back again and again: each set's grid is made against the image's
// size read under the image lock (it was read without it: a data race, ThreadSanitizer), and
// every set's grid is valid.
TEST(MeasureSets, ASetsGridIsMadeWhileTheImagesRecordIsWritten) {
    SetsImage image;
    GEOMETRIC_INFO_T& geometry = *image.container->GetBasicImageData(kMain)->GetGeometricInfo();
    geometry.imageWidth = 8;
    geometry.imageHeight = 6;
    CMeasureData* active = image.container->GetMeasureData(kMain);
    const unsigned char mask[] = {0x0F};
    ASSERT_EQ(active->SetGridMask(mask, 1), ERR_OK);
    ASSERT_EQ(active->SetGridDim(2, 2), ERR_OK);
    ASSERT_TRUE(active->GridValid());
    CResource* raw = nullptr;
    ASSERT_EQ(image.tree.OpenResource(CResourcePath("image.sysimgInstances.main.basicImgData.rawData"), &raw, nullptr),
              ERR_OK);
    CResourceValue record;
    ASSERT_EQ(raw->Get(record, nullptr), ERR_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        servertree_test::AsUser root(0, 0);
        while (!stop.load()) {
            EXPECT_EQ(raw->Set(record, CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
            ++written;
        }
    });
    EXPECT_TRUE(quarn::testing::eventually([&] { return written.load() > 0; }));
    for (int k = 0; k < 10; ++k) {
        const std::string name = "S" + std::to_string(k);
        ASSERT_EQ(image.Write("copyFromActive", name.c_str()), ERR_OK) << name;
        const CMeasureData* set = image.Sets()->GetSet(CResourcePath(name.c_str()));
        ASSERT_NE(set, nullptr) << name;
        EXPECT_TRUE(set->GridValid()) << name;
    }
    stop = true;
    writer.join();
    raw->Close();
}

// A part that was never initialised (no container, no tree) holds no sets: copies and deletions
// by name answer "not found" and reach no image.
TEST(MeasureSets, APartWithoutAContainerFindsNoSet) {
    CMeasureSets sets;
    EXPECT_EQ(sets.CopyToActive(CResourcePath("A"), CSystemImagePart::LOCK_NOTIFY), ERR_NOT_FOUND);
    EXPECT_EQ(sets.CopyFromActive(CResourcePath("A")), ERR_NOT_FOUND);
    EXPECT_EQ(sets.DeleteSet(CResourcePath("A")), ERR_NOT_FOUND);
    EXPECT_EQ(sets.GetSetCount(), 0u);
}

}  // namespace
