// Measurement functions published in a server tree: definition nodes, result nodes written by
// CommitResult, calculation commands and the data-part nodes.

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMCircle.h"
#include "legacy/measure/CMDiff.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMLine.h"
#include "legacy/measure/CMPolyLine.h"
#include "legacy/measure/CMRef.h"
#include "legacy/measure/CMScript.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureFuncResult.h"
#include "legacy/measure/CMeasureResult.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/BlockedThread.h"
#include "tests/support/FutureAnswer.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using mtest::kMain;

struct PublishedImage {
    servertree_test::AsUser root{0, 0};
    VREX::CServerResourceTree tree;
    std::unique_ptr<CSystemImageContainer> container = std::make_unique<CSystemImageContainer>(&tree);

    PublishedImage() {
        EXPECT_EQ(container->InitStandalone(), ERR_OK);
        CBasicImageData* basic = container->GetBasicImageData(kMain);
        GEOMETRIC_INFO_T& g = *basic->GetGeometricInfo();
        g.pixelSize = 2;
        g.imageWidth = 8;
        g.imageHeight = 6;
        g.lastValidX = 7;
        g.lastValidY = 5;
    }
    ~PublishedImage() { container.reset(); }

    CResource* Open(const std::string& path, const char* part = "measureFuncs") {
        CResource* node = nullptr;
        const std::string full = std::string("image.sysimgInstances.main.") + part + "." + path;
        EXPECT_EQ(tree.OpenResource(CResourcePath(full.c_str()), &node, nullptr), ERR_OK) << full;
        return node;
    }
    unsigned Write(const std::string& path, const CResourceValue& value) {
        CResource* node = Open(path);
        if (node == nullptr) {
            return ERR_NOT_FOUND;
        }
        const unsigned status = node->Set(value, CResource::RES_WAIT_NONE, 0, nullptr);
        node->Close();
        return status;
    }
    CResourceValue Read(const std::string& path, const char* part = "measureFuncs") {
        CResourceValue value;
        CResource* node = Open(path, part);
        if (node != nullptr) {
            EXPECT_EQ(node->Get(value, nullptr), ERR_OK) << path;
            node->Close();
        }
        return value;
    }
    CMSpot* Spot(unsigned id) {
        bool active = false;
        return container->GetMeasureData(kMain)->GetMSpot(id, active);
    }
    // The measurement data, its frame buffer the whole 8 x 6 image.
    CMeasureData* FramedData() {
        CMeasureData* data = container->GetMeasureData(kMain);
        VREX::CVrexRect frame;
        frame.Set(0, 0, 7, 5);
        data->SetFramebufRect(frame);
        return data;
    }
};

TEST(MeasureNodes, DefinitionWritesValidateAndReachTheFunction) {
    PublishedImage image;
    CMSpot* spot = image.Spot(2);
    ASSERT_NE(spot, nullptr);
    struct Case {
        const char* node;
        CResourceValue value;
        unsigned status;
    };
    const Case cases[] = {
        {"spot.2.parMask", CResourceValue(0x400, CResourceValue::VALUE_HINT_HEX), ERR_BAD_DATA},
        {"spot.2.parMask", CResourceValue(0x3FF, CResourceValue::VALUE_HINT_HEX), ERR_OK},
        {"spot.2.calcMask", CResourceValue(0x4, CResourceValue::VALUE_HINT_HEX), ERR_BAD_DATA},
        {"spot.2.calcMask", CResourceValue(0x202, CResourceValue::VALUE_HINT_HEX), ERR_OK},
        {"spot.2.emissivity", CResourceValue(0.5), ERR_OK},
        // The coordinate limits are the valid area when the pool was made (an empty image here).
        {"spot.2.x", CResourceValue(1), ERR_OUT_OF_RANGE},
        {"spot.2.x", CResourceValue(0), ERR_OK},
        {"spot.2.referenceType", CResourceValue("nonsense"), ERR_BAD_DATA},
        {"spot.2.referenceType", CResourceValue("maxT"), ERR_OK},  // any result name, not only the spot's own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        EXPECT_EQ(image.Write(c.node, c.value), c.status);
    }
    EXPECT_EQ(spot->GetLocalParamMask(), 0x3FF);
    EXPECT_EQ(spot->GetCalcMask(), 0x202);
    EXPECT_FLOAT_EQ(spot->GetLocalEmissivity(), 0.5f);
    int x = 0;
    int y = 0;
    spot->GetPos(x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(image.Read("spot.2.x").GetInt(), 0);
    EXPECT_EQ(spot->GetReferenceType(), MFR_MAX);
}

// The enumerated nodes give the function any name it takes, whether or not the node lists it,
// and read whatever the function holds; the free-form command takes any text and reports it.
TEST(MeasureNodes, EnumeratedNodesPassAnyNameAndReadAnyValue) {
    PublishedImage image;
    CMeasureData* data = image.container->GetMeasureData(kMain);
    bool active = false;
    CMBox* box = data->GetMBox(1, active);
    ASSERT_NE(box, nullptr);
    box->SetCalcMask(static_cast<std::uint16_t>(box->GetValidCalcMask()));
    struct Case {
        const char* node;
        const char* written;
        unsigned status;
        const char* read;
    };
    const Case cases[] = {
        {"spot.2.referenceType", "maxT", ERR_OK, "maxT"},  // the spot lists only "valueT"
        {"mbox.1.prioRes", "sdev", ERR_OK, "sdev"},        // not among the box's names
        {"mbox.1.referenceType", "isoCoverage", ERR_OK, "isoCoverage"},
        {"mbox.1.referenceType", "max", ERR_BAD_DATA, "isoCoverage"},  // names no result
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + " " + c.written);
        EXPECT_EQ(image.Write(c.node, CResourceValue(c.written)), c.status);
        const CResourceValue read = image.Read(c.node);
        ASSERT_NE(read.GetAscii(), nullptr);
        EXPECT_STREQ(read.GetAscii(), c.read);
    }
    EXPECT_EQ(box->GetPrioFunc(), MFR_SDEV);
    // A value the function took elsewhere (a record, a setter) reads through its node as well.
    bool spotActive = false;
    data->GetMSpot(2, spotActive)->SetReferenceType(MFR_MIN);
    EXPECT_STREQ(image.Read("spot.2.referenceType").GetAscii(), "minT");

    const auto before = data->GetChangeCounter();
    EXPECT_EQ(image.Write("mbox.1.freeFormCmd", CResourceValue("other")), ERR_OK);
    EXPECT_EQ(data->GetChangeCounter(), before + 1);
    EXPECT_EQ(box->GetFreeFormState(), CMBox::FREE_FORM_INVALID);
}

// With a gap in the allowed types the isotherm's "type" node lists the types before the gap; a
// type beyond it that the isotherm takes still reads through the node. (The standalone image
// allows every type; the functions of a set made afterwards take the gapped mask.)
TEST(MeasureNodes, TheIsothermTypeReadsAlsoWhenItsNodeDoesNotListIt) {
    PublishedImage image;
    const std::uint32_t allowed = CMeasureData::GetAllowedIsoTypes();
    const std::uint32_t classAllowed = CMIsotherm::mulAllowedTypes.load();
    CMeasureData::SetAllowedIsoTypes(0x87);  // below, above, interval; dewpoint
    CResource* copy = image.Open("copyFromActive", "measureSets");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Set(CResourceValue("A"), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    copy->Close();
    CResource* type = image.Open("sets.A.isotherm.1.type", "measureSets");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->Set(CResourceValue("dewpoint"), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    CResourceValue read;
    EXPECT_EQ(type->Get(read, nullptr), ERR_OK);
    ASSERT_NE(read.GetAscii(), nullptr);
    EXPECT_STREQ(read.GetAscii(), "dewpoint");
    type->Close();
    CMeasureData::SetAllowedIsoTypes(allowed);
    CMIsotherm::mulAllowedTypes.store(classAllowed);
}

// Once the part's functions are gone (the part unloaded while a client keeps the node open),
// a write answers "not found" before the value is looked at: an empty free-form mask is not
// answered as done.
TEST(MeasureNodes, NodesWhoseFunctionIsGoneAnswerNotFoundWhateverTheyAreGiven) {
    PublishedImage image;
    CResource* mask = image.Open("mbox.1.freeFormMask");
    ASSERT_NE(mask, nullptr);
    const CResourceValue empty(CResourceValue::VALUE_TYPE_TRANSPARENT);
    EXPECT_EQ(mask->Set(empty, CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);  // nothing set
    {
        servertree_test::AsUser someone(7, 3);
        EXPECT_EQ(image.container->GetMeasureData(kMain)->Unload(), ERR_OK);
    }
    EXPECT_EQ(mask->Set(empty, CResource::RES_WAIT_NONE, 0, nullptr), ERR_NOT_FOUND);
    mask->Close();
}

TEST(MeasureNodes, ActiveWritesReportOnlyChanges) {
    PublishedImage image;
    CMeasureData* data = image.container->GetMeasureData(kMain);
    ASSERT_TRUE(image.Spot(1)->IsActive());
    const auto before = data->GetChangeCounter();
    EXPECT_EQ(image.Write("spot.1.active", CResourceValue(true)), ERR_OK);  // already active
    EXPECT_EQ(data->GetChangeCounter(), before);
    EXPECT_EQ(image.Write("spot.1.active", CResourceValue(false)), ERR_OK);
    EXPECT_FALSE(image.Spot(1)->IsActive());
    EXPECT_EQ(data->GetChangeCounter(), before + 1);
    EXPECT_FALSE(image.Read("spot.1.active").GetBool());
}

// A value the function itself refuses is answered with 0 and not reported as a change.
TEST(MeasureNodes, ValuesTheFunctionRefusesAreNotReported) {
    PublishedImage image;
    CMeasureData* data = image.FramedData();
    bool active = false;
    CMBox* box = data->GetMBox(1, active);
    ASSERT_NE(box, nullptr);
    box->SetCalcMask(static_cast<std::uint16_t>(1u << MFR_MAX));
    ASSERT_EQ(box->GetCalcMask(), 1u << MFR_MAX);
    ASSERT_EQ(box->SetPos(1, 1, 4, 3), ERR_OK);  // 12 pixels: a mask of 2 bytes
    const auto bytes = [](const std::string& content) {
        CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
        value.Set(content.data(), static_cast<unsigned int>(content.size()), CResourceValue::COPY_TYPE_COPY, 0);
        return value;
    };
    struct Case {
        const char* node;
        CResourceValue value;
        unsigned status;
        bool reported;
    };
    const Case cases[] = {
        {"mbox.1.emissivity", CResourceValue(1.5), ERR_OK, false},
        {"mbox.1.emissivity", CResourceValue(0.5), ERR_OK, true},
        {"mbox.1.prioRes", CResourceValue("min"), ERR_OK, false},  // not in the calc mask
        {"mbox.1.prioRes", CResourceValue("max"), ERR_OK, true},
        {"mbox.1.calcMask", CResourceValue(static_cast<int>(1u << MFR_MIN)), ERR_OK, true},
        {"mbox.1.prioRes", CResourceValue("max"), ERR_OK, false},  // held, but no longer in the calc mask
        {"mbox.1.freeFormMask", bytes("\x0F"), ERR_OK, false},  // shorter than the box needs
        {"mbox.1.freeFormMask", bytes("\x0F\xF0"), ERR_OK, true},
        {"reftemp.1.refT", CResourceValue(std::nan("")), ERR_OK, false},
        {"reftemp.1.refT", CResourceValue(300.0), ERR_OK, true},
        {"script.1.scriptText", bytes(std::string(CMScript::kMaxTextBytes + 1, 'x')), ERR_BAD_DATA, false},
        {"script.1.scriptText", bytes("main() {}"), ERR_UNSUPPORTED, true},  // kept; no engine compiles it
        {"script.1.scriptText", bytes(std::string(CMScript::kMaxTextBytes, 'x')), ERR_UNSUPPORTED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        const auto before = data->GetChangeCounter();
        EXPECT_EQ(image.Write(c.node, c.value), c.status);
        EXPECT_EQ(data->GetChangeCounter(), before + (c.reported ? 1 : 0));
    }
    EXPECT_EQ(box->GetLocalEmissivity(), 0.5f);
    EXPECT_EQ(box->GetPrioFunc(), MFR_MAX);
    EXPECT_EQ(box->GetFreeFormState(), CMBox::FREE_FORM_VALID);
    EXPECT_EQ(image.Read("reftemp.1.refT").GetDouble(), 300.0);
    ASSERT_EQ(image.Write("reftemp.1.refT", CResourceValue(std::nan(""))), ERR_OK);
    EXPECT_EQ(image.Read("reftemp.1.refT").GetDouble(), 300.0);  // the node keeps what the function took

    // Parameters grown in the tree leave the held script no room: writing it again is refused.
    auto* in = dynamic_cast<VREX::CServerResource*>(image.Open("script.1.paramIn"));
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->AddChild(new VREX::CServerResource(CResourcePath("gain"), CResourceValue(5), 0x1011B), nullptr),
              ERR_OK);
    in->Close();
    auto before = data->GetChangeCounter();
    EXPECT_EQ(image.Write("script.1.scriptText", bytes(std::string(CMScript::kMaxTextBytes, 'x'))), ERR_BAD_DATA);
    EXPECT_EQ(data->GetChangeCounter(), before);

    // An emissivity outside 0..1 held from the image's object parameters: writing it is refused
    // all the same.
    MeasureDefaults defaults;
    defaults.object.emissivity = 1.5f;
    box->SetDefault(&defaults);
    ASSERT_EQ(box->GetLocalEmissivity(), 1.5f);
    before = data->GetChangeCounter();
    EXPECT_EQ(image.Write("mbox.1.emissivity", CResourceValue(1.5)), ERR_OK);
    EXPECT_EQ(data->GetChangeCounter(), before);
}

// A shorter script keeps the parameters even when they had no room beside the longer one
// (they grew in the tree after it was set).
TEST(MeasureNodes, AShorterScriptKeepsParametersTheLongerOneLeftNoRoomFor) {
    PublishedImage image;
    bool active = false;
    CMScript* script = image.container->GetMeasureData(kMain)->GetMScript(1, active);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->SetScript(CText(std::string(CMScript::kMaxTextBytes, 'x').c_str())), ERR_UNSUPPORTED);
    auto* in = dynamic_cast<VREX::CServerResource*>(image.Open("script.1.paramIn"));
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->AddChild(new VREX::CServerResource(CResourcePath("gain"), CResourceValue(5), 0x1011B), nullptr),
              ERR_OK);
    in->Close();

    // A copy takes the grown parameters; the script they leave no room for is dropped, reported.
    CMScript* copy = image.container->GetMeasureData(kMain)->GetMScript(2, active);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->CopyContent(script), ERR_BAD_DATA);
    CText parameters;
    ASSERT_EQ(copy->GetScriptParameters(parameters), ERR_OK);
    EXPECT_NE(std::string(parameters.AsChar()).find("gain int32 5"), std::string::npos) << parameters.AsChar();
    copy->GetScript(parameters);
    EXPECT_TRUE(parameters.IsEmpty());

    EXPECT_EQ(script->SetScript(CText("main() {}")), ERR_UNSUPPORTED);
    ASSERT_EQ(script->GetScriptParameters(parameters), ERR_OK);
    EXPECT_NE(std::string(parameters.AsChar()).find("gain int32 5"), std::string::npos) << parameters.AsChar();
    script->GetScript(parameters);
    EXPECT_STREQ(parameters.AsChar(), "main() {}");

    // A script file clears the parameters: it is bounded alone.
    quarn::testing::ScratchDirectory scratch;
    const std::string file = scratch.path() + "/full.p";
    std::ofstream(file) << std::string(CMScript::kMaxTextBytes, 'y');
    EXPECT_EQ(script->SetScriptFile(CText(file.c_str())), ERR_UNSUPPORTED);
    ASSERT_EQ(script->GetScriptParameters(parameters), ERR_OK);
    EXPECT_TRUE(parameters.IsEmpty());

    // A function made from a record with a node takes its texts as one without: a script with
    // no room beside the parameters is dropped, the parameters stay.
    auto* group = dynamic_cast<VREX::CServerResource*>(image.Open("script"));
    ASSERT_NE(group, nullptr);
    const CMScript made(group, image.container.get(), kMain, nullptr, 99,
                        CText(std::string(CMScript::kMaxTextBytes - 5, 'x').c_str()), nullptr, 0,
                        CText("gain int32 5\n"), nullptr);
    group->Close();
    made.GetScript(parameters);
    EXPECT_TRUE(parameters.IsEmpty());
    ASSERT_EQ(made.GetScriptParameters(parameters), ERR_OK);
    EXPECT_NE(std::string(parameters.AsChar()).find("gain int32 5"), std::string::npos) << parameters.AsChar();

    // Parameters refused as unsafe are not kept, so they take no room from the script.
    group = dynamic_cast<VREX::CServerResource*>(image.Open("script"));
    ASSERT_NE(group, nullptr);
    const std::string longScript(CMScript::kMaxTextBytes - 5, 'x');
    const CMScript unsafe(group, image.container.get(), kMain, nullptr, 98, CText(longScript.c_str()), nullptr, 0,
                          CText("x chainload other.rsc\n"), nullptr);
    group->Close();
    unsafe.GetScript(parameters);
    EXPECT_TRUE(std::string(parameters.AsChar()) == longScript) << parameters.GetLength(CText::CHAR_TYPE_NARROW);
    ASSERT_EQ(unsafe.GetScriptParameters(parameters), ERR_OK);
    EXPECT_TRUE(parameters.IsEmpty()) << parameters.AsChar();
}

// Adds a parameter below "paramIn" of script 1, as a client may: parameters grown in the tree.
void GrowScriptParameters(PublishedImage& image, const char* name, const CResourceValue& value) {
    auto* in = dynamic_cast<VREX::CServerResource*>(image.Open("script.1.paramIn"));
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->AddChild(new VREX::CServerResource(CResourcePath(name), value, 0x1011B), nullptr), ERR_OK);
    in->Close();
}

// A push whose copy would drop a script (its parameters grew past the room beside it) answers
// the failure and leaves nothing pushed, so a pop keeps the pool and the script. The copy is
// made anew on a first push and reused on a later one.
TEST(MeasureNodes, APushThatWouldDropAScriptFailsAndThePopKeepsIt) {
    const std::string text(CMScript::kMaxTextBytes, 'x');
    for (const bool pushedBefore : {false, true}) {
        SCOPED_TRACE(pushedBefore);
        PublishedImage image;
        CMeasureData* data = image.container->GetMeasureData(kMain);
        bool active = false;
        ASSERT_EQ(data->GetMScript(1, active)->SetScript(CText(text.c_str())), ERR_UNSUPPORTED);
        image.container->GetSystemImage(kMain).SetDistrState(CSystemImage::DISTR_STATE_RECALLED);
        if (pushedBefore) {
            ASSERT_EQ(data->Push(), ERR_OK);
        }
        GrowScriptParameters(image, "gain", CResourceValue(5));
        EXPECT_EQ(data->Push(), ERR_BAD_DATA);
        EXPECT_EQ(data->Pop(), ERR_WRONG_STATE);
        CText kept;
        data->GetMScript(1, active)->GetScript(kept);
        EXPECT_TRUE(std::string(kept.AsChar()) == text) << "kept " << kept.GetLength(CText::CHAR_TYPE_NARROW);
    }
}

// A record read into the pool takes the script beside the record's own parameters, not beside
// the larger ones the pool function's "paramIn" held before; those are replaced.
TEST(MeasureNodes, ARecordScriptIsBoundedBesideItsOwnParameters) {
    PublishedImage image;
    CMeasureData* data = image.container->GetMeasureData(kMain);
    for (CMarkerBase* m = data->GetMFuncList()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        m->SetActive(false);
    }
    bool active = false;
    CMScript* script = data->GetMScript(1, active);
    const std::string text(CMScript::kMaxTextBytes - 100, 'x');
    ASSERT_EQ(script->SetScriptParameters(CText("gain int32 5\n")), ERR_OK);
    ASSERT_EQ(script->SetScript(CText(text.c_str())), ERR_UNSUPPORTED);
    script->SetActive(true);
    CResourceValue record(CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(data->ExtractDataBlock(record, 0, CSystemImage::EXTRACT_STATE_STORE), ERR_OK);
    GrowScriptParameters(image, "pad", CResourceValue(std::string(200, 'g').c_str()));

    ASSERT_EQ(data->InsertDataBlock(record, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    script = data->GetMScript(1, active);
    CText kept;
    script->GetScript(kept);
    EXPECT_TRUE(std::string(kept.AsChar()) == text) << "kept " << kept.GetLength(CText::CHAR_TYPE_NARROW);
    ASSERT_EQ(script->GetScriptParameters(kept), ERR_OK);
    const std::string parameters = kept.AsChar();
    EXPECT_NE(parameters.find("gain"), std::string::npos) << parameters;
    EXPECT_EQ(parameters.find("pad"), std::string::npos) << parameters;
}

// A script whose entry its grown parameters push past 16 bits is left out of the record, and
// so is a function it owns (a reader would drop it); with nothing else to store no record is
// written.
TEST(MeasureNodes, AScriptTooLongForTheRecordIsLeftOutWithWhatItOwns) {
    PublishedImage image;
    CMeasureData* data = image.container->GetMeasureData(kMain);
    for (CMarkerBase* m = data->GetMFuncList()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        m->SetActive(false);
    }
    bool active = false;
    CMScript* script = data->GetMScript(1, active);
    ASSERT_EQ(script->SetScript(CText(std::string(CMScript::kMaxTextBytes, 'x').c_str())), ERR_UNSUPPORTED);
    script->SetActive(true);
    GrowScriptParameters(image, "gain", CResourceValue(std::string(200, 'g').c_str()));
    const auto extract = [data](std::vector<unsigned char>& bytes) {
        CResourceValue record(CResourceValue::VALUE_TYPE_TRANSPARENT);
        const unsigned status = data->ExtractDataBlock(record, 0, CSystemImage::EXTRACT_STATE_STORE);
        char* copy = nullptr;
        unsigned length = 0;
        unsigned revision = 0;
        record.GetTransparent(&copy, length, revision, CResourceValue::COPY_TYPE_COPY);
        const std::unique_ptr<char[]> owned(copy);
        bytes.assign(copy, copy + length);
        return status;
    };
    std::vector<unsigned char> bytes;
    EXPECT_EQ(extract(bytes), ERR_NOT_FOUND);  // the script alone
    EXPECT_TRUE(bytes.empty());
    CMSpot* owned = image.Spot(2);
    owned->SetOwnerFunc(MFUNC_SCRIPT, 1);
    owned->SetActive(true);
    EXPECT_EQ(extract(bytes), ERR_NOT_FOUND);  // and a spot it owns
    EXPECT_TRUE(bytes.empty());
    image.Spot(1)->SetActive(true);
    ASSERT_EQ(extract(bytes), ERR_OK);
    const auto u16 = [&bytes](std::size_t at) { return bytes[at] | bytes[at + 1] << 8; };
    ASSERT_GE(bytes.size(), 48u);
    EXPECT_EQ(u16(12), 0);  // the only entry
    EXPECT_EQ(u16(22), MFUNC_SPOT);
    EXPECT_EQ(u16(24), 1);
}

// The calculation commands of a set's function answer "not found" once the set is gone, as
// every function node does; the image's basic data is still there.
TEST(MeasureNodes, CalculationsWhoseSetIsGoneAnswerNotFound) {
    PublishedImage image;
    VREX::CServerResource* top = image.container->GetCurrentSysimg().GetTopNode();
    std::vector<char> pixels(8 * 6 * 2, 1);
    CResourceValue bytes(CResourceValue::VALUE_TYPE_TRANSPARENT);
    bytes.Set(pixels.data(), static_cast<unsigned>(pixels.size()), CResourceValue::COPY_TYPE_COPY, 0);
    ASSERT_EQ(top->AddChild(new VREX::CServerResource(CResourcePath("pixels"), bytes, 0x80000000u), nullptr), ERR_OK);
    CMeasureData set(true);
    ASSERT_EQ(set.Init(CSystemImage::SYSIMG_MEASURE_SETS, nullptr, 0xFFFFFFFFu, CSystemImage::SYSIMG_FRAMEBUF_T{},
                       &image.container->GetCurrentSysimg(), image.container.get(), kMain),
              ERR_OK);
    struct Case {
        VREX::CServerResource* node;
        CResourceValue value;
    };
    const Case cases[] = {
        {new CResMFuncPreCalc("setPreCalc", MFUNC_SPOT, 1, image.container.get(), kMain, &set, CResourceValue(""),
                              0x404003),
         CResourceValue("image.sysimgInstances.main.pixels")},
        {new CResMFuncFinalCalc("setFinalCalc", MFUNC_SPOT, 1, image.container.get(), kMain, &set,
                                CResourceValue(false), 0x404003),
         CResourceValue(true)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(top->AddChild(c.node, nullptr), ERR_OK);
        c.node->Open();
    }
    ASSERT_EQ(set.Unload(), ERR_OK);
    for (const Case& c : cases) {
        EXPECT_EQ(c.node->Set(c.value, CResource::RES_WAIT_NONE, 0, nullptr), ERR_NOT_FOUND);
        c.node->Close();
    }
}

TEST(MeasureNodes, TemperatureResultsAreRoundedToThePresentationPrecision) {
    PublishedImage image;
    image.container->GetBasicImageData(kMain)->GetCalibParameters()->presPrec = 1;
    CResource* node = image.Open("spot.1.valueT");
    ASSERT_NE(node, nullptr);
    struct Case {
        double written;
        double stored;
    };
    const double zero = static_cast<double>(273.15f);
    for (const Case& c : {Case{300.1234, 27.0 + zero}, Case{300.16, 27.0 + zero}, Case{300.2, 27.1 + zero}}) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(node->Set(CResourceValue(c.written), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
        CResourceValue value;
        ASSERT_EQ(node->Get(value, nullptr), ERR_OK);
        EXPECT_NEAR(value.GetDouble(), c.stored, 1e-9);
    }
    node->Close();
}

TEST(MeasureNodes, TemperatureResultsWithoutBasicDataAreStoredUnrounded) {
    CResMFuncTempResult node("valueT", MFUNC_SPOT, 1, nullptr, kMain, nullptr, CResourceValue(0.0), 0x404113);
    CResourceValue written(300.1234);
    bool changed = true;
    ASSERT_EQ(node.SetImpl(written, changed), ERR_OK);
    EXPECT_EQ(written.GetDouble(), 300.1234);
    EXPECT_TRUE(node.Holds(CResourceValue(300.1234)));  // the stored value, as written
    EXPECT_FALSE(node.Holds(CResourceValue(300.15)));
}

TEST(MeasureNodes, CommitResultPublishesTheSpotValue) {
    PublishedImage image;
    CBasicImageData* basic = image.container->GetBasicImageData(kMain);
    CMeasureData* data = image.container->GetMeasureData(kMain);
    std::vector<unsigned short> pixels(8 * 6, 20000);
    CMSpot* spot = image.Spot(1);
    spot->PreCalc(basic, basic->GetMeasureConv(), pixels.data(), data->GetMFuncList());
    spot->FinalCalc(basic->GetMeasureConv(), data->GetMFuncList());
    EXPECT_EQ(spot->CommitResult(false), ERR_OK);
    EXPECT_EQ(image.Read("spot.1.valueS").GetInt(), spot->GetRawValue());
    double kelvin = 0;
    const MFR_RES_STATE_T state = spot->GetResult(MFR_VALUE, kelvin, true);
    EXPECT_STREQ(image.Read("spot.1.valueValid").GetUnicode(), CMeasureFunc::GetStatusWChar(state));
}

TEST(MeasureNodes, PreCalcRefusesAShortPixelBufferAndInactiveFunctions) {
    PublishedImage image;
    VREX::CServerResource* top = image.container->GetCurrentSysimg().GetTopNode();
    std::vector<char> shortBuffer(8 * 6 * 2 - 1, 1);
    CResourceValue bytes(CResourceValue::VALUE_TYPE_TRANSPARENT);
    bytes.Set(shortBuffer.data(), static_cast<unsigned>(shortBuffer.size()), CResourceValue::COPY_TYPE_COPY, 0);
    auto* holder = new VREX::CServerResource(CResourcePath("pixels"), bytes, 0x80000000u);
    ASSERT_EQ(top->AddChild(holder, nullptr), ERR_OK);
    const CResourceValue path("image.sysimgInstances.main.pixels");
    EXPECT_EQ(image.Write("spot.1.preCalc", path), ERR_BAD_DATA);
    std::vector<char> full(8 * 6 * 2, 1);
    bytes.Set(full.data(), static_cast<unsigned>(full.size()), CResourceValue::COPY_TYPE_COPY, 0);
    holder->Open();
    ASSERT_EQ(holder->Set(bytes, CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    holder->Close();
    EXPECT_EQ(image.Write("spot.1.preCalc", path), ERR_OK);
    EXPECT_EQ(image.Write("spot.2.preCalc", path), ERR_NOT_FOUND);  // inactive
    // 65535 x 32769 x 2 bytes wraps to 65534 in 32 bits: the 64 KiB buffer is still far too short.
    GEOMETRIC_INFO_T& g = *image.container->GetBasicImageData(kMain)->GetGeometricInfo();
    g.imageWidth = 65535;
    g.imageHeight = 32769;
    std::vector<char> wrapped(65536, 1);
    bytes.Set(wrapped.data(), static_cast<unsigned>(wrapped.size()), CResourceValue::COPY_TYPE_COPY, 0);
    holder->Open();
    ASSERT_EQ(holder->Set(bytes, CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    holder->Close();
    EXPECT_EQ(image.Write("spot.1.preCalc", path), ERR_BAD_DATA);
}

// preCalc answers why its source gave no pixels: a value that is no block of bytes gives the
// value's own refusal, an empty block is malformed.
TEST(MeasureNodes, PreCalcAnswersWhyItsSourceGaveNoPixels) {
    PublishedImage image;
    VREX::CServerResource* top = image.container->GetCurrentSysimg().GetTopNode();
    ASSERT_EQ(top->AddChild(new VREX::CServerResource(CResourcePath("number"), CResourceValue(5), 0x80000000u),
                            nullptr),
              ERR_OK);
    ASSERT_EQ(top->AddChild(new VREX::CServerResource(CResourcePath("empty"),
                                                      CResourceValue(CResourceValue::VALUE_TYPE_TRANSPARENT),
                                                      0x80000000u),
                            nullptr),
              ERR_OK);
    struct Case {
        const char* path;
        unsigned status;
    };
    const Case cases[] = {
        {"image.sysimgInstances.main.number", ERR_ILLEGAL_MODE},
        {"image.sysimgInstances.main.empty", ERR_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(image.Write("spot.1.preCalc", CResourceValue(c.path)), c.status);
    }
}

// preCalc and finalCalc change what a function has worked out (a spot's sampled pixel, the
// part's delta of a reference function): they hold the image's write lock, so a client reading the
// function under the read lock sees it unchanged until it lets go, and no two calculations of a
// function run at once. They held the read lock: the function changed under its readers.
TEST(MeasureNodes, CalculationsWaitForTheReadersOfTheirFunction) {
    struct Case {
        const char* node;
        CResourceValue value;
        std::function<double(PublishedImage&)> observe;  // what the calculation changes
    };
    const auto sample = [](PublishedImage& image) { return static_cast<double>(image.Spot(1)->GetSample()); };
    const auto delta = [](PublishedImage& image) {
        CTemperature kelvin(CTemperature::TEMP_UNIT_KELVIN, true);
        image.container->GetMeasureData(kMain)->GetReferenceTempDelta(kelvin);
        return static_cast<double>(kelvin);
    };
    const Case cases[] = {{"spot.1.preCalc", CResourceValue("image.sysimgInstances.main.pixels"), sample},
                          {"reftemp.1.finalCalc", CResourceValue(true), delta}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        PublishedImage image;
        std::vector<char> pixels(8 * 6 * 2, 0x50);
        CResourceValue bytes(CResourceValue::VALUE_TYPE_TRANSPARENT);
        bytes.Set(pixels.data(), static_cast<unsigned>(pixels.size()), CResourceValue::COPY_TYPE_COPY, 0);
        ASSERT_EQ(image.container->GetCurrentSysimg().GetTopNode()->AddChild(
                      new VREX::CServerResource(CResourcePath("pixels"), bytes, 0x80000000u), nullptr),
                  ERR_OK);
        bool active = false;
        CMRef* reference = image.FramedData()->GetMRef(1, active);
        ASSERT_NE(reference, nullptr);
        reference->SetActive(true);
        reference->SetReference(true);
        reference->SetReferenceTemp(CTemperature(290.0));
        const double before = c.observe(image);

        ASSERT_EQ(image.container->ReadLock(kMain), ERR_OK);  // a reader of the function
        auto calculating = quarn::testing::lineUp([&image, &c] {
            servertree_test::AsUser root(0, 0);
            return image.Write(c.node, c.value);
        });
        EXPECT_EQ(c.observe(image), before);
        ASSERT_EQ(image.container->ReadUnlock(kMain), ERR_OK);
        EXPECT_EQ(quarn::testing::answerOf(calculating), ERR_OK);
        EXPECT_NE(c.observe(image), before);
    }
}

}  // namespace

namespace {

// A box's coordinate write resizes a valid free-form map and publishes the new mask while it
// holds the image's write lock. The mask's write told the folders above it of the change, which
// took "measureFuncs": a reader of the part's counter holds that folder while it waits for the
// image, so neither answered. The mask now tells its own subscribers only; the folders above hear
// of the change from the coordinate write, after the lock.
TEST(MeasureNodes, AResizedFreeFormMaskIsPublishedWhileAReaderOfThePartWaits) {
    PublishedImage image;
    CBasicImageData* basic = image.container->GetBasicImageData(kMain);
    CMeasureData* data = image.FramedData();
    bool active = false;
    CMBox* box = data->GetMBox(1, active);
    ASSERT_NE(box, nullptr);
    box->SetActive(true, basic);
    ASSERT_EQ(box->SetPos(1, 1, 4, 3), ERR_OK);
    const unsigned char chequer[] = {0x55, 0x05};
    ASSERT_EQ(box->SetFreeFormMask(chequer, 2), ERR_OK);
    ASSERT_EQ(box->GetFreeFormState(), CMBox::FREE_FORM_VALID);
    CResource* width = image.Open("mbox.1.width");
    CResource* counter = image.Open("modCount");
    ASSERT_NE(width, nullptr);
    ASSERT_NE(counter, nullptr);

    ASSERT_EQ(image.container->WriteLock(kMain), ERR_OK);
    auto resizing = quarn::testing::lineUp([width] {
        servertree_test::AsUser root(0, 0);
        return width->Set(CResourceValue(1), CResource::RES_WAIT_NONE, 0, nullptr);
    });
    auto reading = quarn::testing::lineUp([counter] {
        servertree_test::AsUser root(0, 0);
        CResourceValue value;
        return counter->Get(value, nullptr);
    });
    ASSERT_EQ(image.container->WriteUnlock(kMain), ERR_OK);
    EXPECT_EQ(quarn::testing::answerOf(resizing), ERR_OK);
    EXPECT_EQ(quarn::testing::answerOf(reading), ERR_OK);
    width->Close();
    counter->Close();
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    box->GetPos(x, y, w, h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(box->GetFreeFormState(), CMBox::FREE_FORM_VALID);
}

TEST(MeasureNodes, BoxResultsArePublishedByCommitResult) {
    PublishedImage image;
    CBasicImageData* basic = image.container->GetBasicImageData(kMain);
    CMeasureData* data = image.FramedData();
    bool active = false;
    CMBox* box = data->GetMBox(1, active);
    ASSERT_NE(box, nullptr);
    box->SetActive(true, basic);
    ASSERT_EQ(box->SetPos(1, 1, 4, 3), ERR_OK);
    std::vector<unsigned short> pixels(8 * 6, 20000);
    pixels[2 * 8 + 3] = 21000;  // the hottest pixel, inside the box
    box->PreCalc(basic, basic->GetMeasureConv(), pixels.data(), data->GetMFuncList());
    box->FinalCalc(basic->GetMeasureConv(), data->GetMFuncList());
    ASSERT_EQ(image.Write("mbox.1.isoCoverage", CResourceValue(5.0)), ERR_OK);
    EXPECT_EQ(box->CommitResult(false), ERR_OK);
    double coverage = 0.0;
    box->GetResult(MFR_ISO, coverage, false);
    EXPECT_EQ(image.Read("mbox.1.isoCoverage").GetDouble(), coverage);  // written whatever its state
    EXPECT_EQ(image.Read("mbox.1.maxS").GetInt(), 21000);
    EXPECT_EQ(image.Read("mbox.1.maxX").GetInt(), 3);
    EXPECT_EQ(image.Read("mbox.1.maxY").GetInt(), 2);
    EXPECT_NE(std::string(image.Read("mbox.1.maxAggregate").GetAscii()).find("\"valid\""), std::string::npos);
    EXPECT_EQ(box->CommitInactive(), ERR_OK);
    EXPECT_STREQ(image.Read("mbox.1.maxValid").GetUnicode(), L"U");
    EXPECT_EQ(box->SysimgTypeChanged(), ERR_OK);  // binds its result nodes again
}

// A user who may switch a function off but may not write its result nodes still leaves no stale
// result behind: the function marks its results undefined itself, whoever's thread runs it, and
// calls no subscriber of them for it (the write runs inside the image's write lock).
TEST(MeasureNodes, AFunctionSwitchedOffByAnotherUserMarksItsResultsUndefined) {
    PublishedImage image;
    CBasicImageData* basic = image.container->GetBasicImageData(kMain);
    CMeasureData* data = image.FramedData();
    bool active = false;
    CMBox* box = data->GetMBox(1, active);
    ASSERT_NE(box, nullptr);
    box->SetActive(true, basic);
    ASSERT_NE(image.Spot(1), nullptr);
    image.Spot(1)->SetActive(true, basic);
    for (const char* path : {"spot.1.valueValid", "mbox.1.maxValid"}) {
        CResource* node = image.Open(path);
        ASSERT_NE(node, nullptr);
        auto* server = dynamic_cast<VREX::CServerResource*>(node);
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(server->SetAsOwner(CMeasureFunc::StatusValue(MFR_STATE_VALID), CResource::RES_WAIT_NONE, 0), ERR_OK);
        node->Close();
    }
    servertree_test::TestQueue queue(L"mnSwitchedOff");
    ASSERT_EQ(queue.status(), ERR_OK);
    std::vector<CResource*> subscribed;
    for (const char* path : {"spot.1.valueValid", "mbox.1.maxValid"}) {
        subscribed.push_back(image.Open(path));
        ASSERT_NE(subscribed.back(), nullptr);
        ASSERT_EQ(subscribed.back()->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 0,
                                               nullptr),
                  ERR_OK)
            << path;
    }
    for (const char* path : {"spot.1.active", "mbox.1.active"}) {
        CResource* node = image.Open(path);
        ASSERT_NE(node, nullptr);
        {
            const servertree_test::AsUser session{7, 7};  // anyone may write "active"
            EXPECT_EQ(node->Set(CResourceValue(false), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK) << path;
        }
        node->Close();
    }
    EXPECT_STREQ(image.Read("spot.1.valueValid").GetUnicode(), CMeasureFunc::GetStatusWChar(MFR_STATE_UNDEF));
    EXPECT_STREQ(image.Read("mbox.1.maxValid").GetUnicode(), CMeasureFunc::GetStatusWChar(MFR_STATE_UNDEF));
    EXPECT_TRUE(queue.Drain().empty());
    for (CResource* node : subscribed) {
        node->RemoveSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 1, nullptr);
        node->Close();
    }
}

// A function writes its own results whoever's thread commits them (a recalculation may run on
// any thread): a user who may not write the result nodes still gets them written.
TEST(MeasureNodes, AFunctionCommittedOnAnotherUsersThreadWritesItsResults) {
    PublishedImage image;
    CMSpot* spot = image.Spot(1);
    ASSERT_NE(spot, nullptr);
    spot->SetActive(true, image.container->GetBasicImageData(kMain));
    CResource* node = image.Open("spot.1.valueValid");
    ASSERT_NE(node, nullptr);
    auto* server = dynamic_cast<VREX::CServerResource*>(node);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(server->SetAsOwner(CMeasureFunc::StatusValue(MFR_STATE_VALID), CResource::RES_WAIT_NONE, 0), ERR_OK);
    node->Close();
    {
        const servertree_test::AsUser session{7, 7};
        EXPECT_EQ(spot->CommitResult(true), ERR_OK);
    }
    EXPECT_STREQ(image.Read("spot.1.valueValid").GetUnicode(), CMeasureFunc::GetStatusWChar(MFR_STATE_UNDEF));
}

// An isotherm writes its limit nodes without telling their parent, whoever's thread commits:
// the switch-off of the parent notification runs as the nodes' owner, and is undone after.
TEST(MeasureNodes, AnIsothermCommittedOnAnotherUsersThreadLeavesItsParentUntold) {
    PublishedImage image;
    ASSERT_EQ(image.Write("isotherm.1.active", CResourceValue(true)), ERR_OK);
    ASSERT_EQ(image.Write("isotherm.1.highT", CResourceValue(310.0)), ERR_OK);
    ASSERT_EQ(image.Write("isotherm.1.lowT", CResourceValue(290.0)), ERR_OK);
    bool active = false;
    CMIsotherm* iso = image.container->GetMeasureData(kMain)->GetMIsotherm(1, active);
    ASSERT_NE(iso, nullptr);
    ASSERT_NE(iso->GetChangedMode(), 0u);
    servertree_test::TestQueue queue(L"mnIsoParent");
    ASSERT_EQ(queue.status(), ERR_OK);
    CResource* parent = image.Open("isotherm.1");
    ASSERT_NE(parent, nullptr);
    ASSERT_EQ(parent->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr),
              ERR_OK);
    {
        const servertree_test::AsUser session{7, 7};
        EXPECT_EQ(iso->CommitResult(false), ERR_OK);
    }
    EXPECT_TRUE(queue.Drain().empty());
    for (const char* path : {"isotherm.1.high", "isotherm.1.low", "isotherm.1.highT", "isotherm.1.lowT"}) {
        CResource* node = image.Open(path);
        ASSERT_NE(node, nullptr);
        EXPECT_NE(node->GetAttr() & CResource::RES_ATTR_NOTIFY_PARENT, 0u) << path;
        node->Close();
    }
    parent->RemoveSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 1, nullptr);
    parent->Close();
}

// Each commit writes the aggregates from the results, quiet or not: a quiet commit of
// unchanged results puts back what another writer left in an aggregate node.
TEST(MeasureNodes, QuietCommitWritesTheAggregatesAgain) {
    PublishedImage image;
    CBasicImageData* basic = image.container->GetBasicImageData(kMain);
    CMeasureData* data = image.FramedData();
    bool active = false;
    CMBox* box = data->GetMBox(1, active);
    ASSERT_NE(box, nullptr);
    box->SetActive(true, basic);
    ASSERT_EQ(box->SetPos(1, 1, 4, 3), ERR_OK);
    std::vector<unsigned short> pixels(8 * 6, 20000);
    pixels[2 * 8 + 3] = 21000;
    box->PreCalc(basic, basic->GetMeasureConv(), pixels.data(), data->GetMFuncList());
    box->FinalCalc(basic->GetMeasureConv(), data->GetMFuncList());
    ASSERT_EQ(box->CommitResult(true), ERR_OK);
    for (const char* node : {"mbox.1.maxAggregate", "mbox.1.minAggregate"}) {
        SCOPED_TRACE(node);
        const std::string committed = image.Read(node).GetAscii();
        ASSERT_NE(committed.find("\"valid\""), std::string::npos);
        ASSERT_EQ(image.Write(node, CResourceValue("overwritten")), ERR_OK);
        ASSERT_STREQ(image.Read(node).GetAscii(), "overwritten");
        EXPECT_EQ(box->CommitResult(true), ERR_OK);
        EXPECT_EQ(image.Read(node).GetAscii(), committed);
    }
}

}  // namespace

namespace {

// An isotherm publishes a changed limit through its limit nodes, whose writes set the limit
// under the image's write lock. The command used to hold the image's read lock around the
// commit, so the first such write waited for the command's own read lock for ever; the commit
// now holds the write lock, in which the nodes' own image locks nest.
TEST(MeasureNodes, CommitResultOfAnIsothermWithAChangedLimitAnswers) {
    PublishedImage image;
    ASSERT_EQ(image.Write("isotherm.1.active", CResourceValue(true)), ERR_OK);
    ASSERT_EQ(image.Write("isotherm.1.highT", CResourceValue(310.0)), ERR_OK);
    bool active = false;
    const CMIsotherm* iso = image.container->GetMeasureData(kMain)->GetMIsotherm(1, active);
    ASSERT_NE(iso, nullptr);
    ASSERT_NE(iso->GetChangedMode(), 0u);
    auto committing = std::async(std::launch::async, [&image] {
        servertree_test::AsUser root(0, 0);
        return image.Write("isotherm.1.commitResult", CResourceValue(false));
    });
    EXPECT_EQ(quarn::testing::answerOf(committing), ERR_OK);
}

// "changed" is a plain text naming the kind of change; it carries no list of names.
TEST(MeasureNodes, TheIsothermChangedNodeIsAPlainText) {
    PublishedImage image;
    ASSERT_EQ(image.Write("isotherm.1.highT", CResourceValue(310.0)), ERR_OK);
    const CResourceValue value = image.Read("isotherm.1.changed");
    EXPECT_EQ(value.Type(), CResourceValue::VALUE_TYPE_ASCII);
    EXPECT_STREQ(value.GetAscii(), "TEMP");
    char** names = nullptr;
    bool caseSensitive = false;
    EXPECT_NE(value.GetLimits(&names, caseSensitive), ERR_OK);
}

// The grid size is two 16-bit counts: a written size that does not fit is refused, not wrapped.
TEST(MeasureNodes, GridSizeWritesOutsideSixteenBitsAreRefused) {
    PublishedImage image;
    ASSERT_EQ(image.Write("gridCols", CResourceValue(3)), ERR_OK);
    ASSERT_EQ(image.Write("gridRows", CResourceValue(65535)), ERR_OK);
    for (const char* node : {"gridCols", "gridRows"}) {
        for (const int size : {65538, 65536, -1}) {
            SCOPED_TRACE(std::string(node) + " " + std::to_string(size));
            EXPECT_EQ(image.Write(node, CResourceValue(size)), ERR_BAD_DATA);
        }
    }
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    image.container->GetMeasureData(kMain)->GetGridDim(cols, rows);
    EXPECT_EQ(cols, 3);
    EXPECT_EQ(rows, 65535);
}

// An area commits quietly when asked to (the recalculation passes false, so its changed results
// reach their subscribers); the value nodes of lines, differences and references follow the
// spot: the value told only with the flag, its state always, and a line's arrays always.
TEST(MeasureNodes, CommitResultTellsSubscribersAsEachKindAsks) {
    PublishedImage image;
    CBasicImageData* basic = image.container->GetBasicImageData(kMain);
    CMeasureData* data = image.FramedData();
    bool active = false;
    CMBox* box = data->GetMBox(1, active);
    CMLine* line = data->GetMLine(1, active);
    CMRef* ref = data->GetMRef(1, active);
    CMDiff* diff = data->GetMDiff(1, active);
    ASSERT_TRUE(box != nullptr && line != nullptr && ref != nullptr && diff != nullptr);
    ASSERT_EQ(box->SetPos(1, 1, 4, 3), ERR_OK);
    CMeasureFunc* const functions[] = {image.Spot(1), box, line, ref, diff};
    for (CMeasureFunc* f : functions) {
        f->SetActive(true, basic);
    }
    std::vector<unsigned short> pixels(8 * 6, 25000);  // in the converter's range
    const auto calculate = [&] {
        for (CMeasureFunc* f : functions) {
            f->PreCalc(basic, basic->GetMeasureConv(), pixels.data(), data->GetMFuncList());
            f->FinalCalc(basic->GetMeasureConv(), data->GetMFuncList());
        }
    };
    const auto commit = [&](bool flag) {
        for (CMeasureFunc* f : functions) {
            EXPECT_EQ(f->CommitResult(flag), ERR_OK);
        }
    };
    struct Case {
        const char* node;
        const wchar_t* queue;
        std::size_t toldFalse;  // after the first commit with false (every value new)
        std::size_t toldTrue;   // after a commit with true of new pixels (the states unchanged)
    };
    const Case cases[] = {
        {"mbox.1.maxT", L"mnmaxt", 1, 0},          {"mline.1.valueS", L"mnlvals", 0, 1},
        {"mline.1.valueValid", L"mnlvalid", 1, 0}, {"mline.1.signalArray", L"mnlsig", 1, 1},
        {"diff.1.valueValid", L"mndvalid", 1, 0},  {"diff.1.valueT", L"mndvalt", 0, 1},
        {"reftemp.1.valueValid", L"mnrvalid", 1, 0},
    };
    std::vector<std::unique_ptr<servertree_test::Subscribed>> subscribers;
    for (const Case& c : cases) {
        subscribers.push_back(std::make_unique<servertree_test::Subscribed>(image.Open(c.node), c.queue));
    }
    calculate();
    commit(false);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(subscribers[i]->Told(), cases[i].toldFalse) << cases[i].node;
    }
    std::fill(pixels.begin(), pixels.end(), 26000);
    calculate();
    commit(true);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(subscribers[i]->Told(), cases[i].toldTrue) << cases[i].node;
    }
}

// What the box and circle say of their own nodes: "calcMask" starts at 0 with the limits 0 to
// the valid mask, the box's priorities include "power", its "minRect" is a plain folder 0x113
// of settable coordinates.
TEST(MeasureNodes, BoxAndCircleNodesHaveTheirOwnSettings) {
    PublishedImage image;
    bool active = false;
    const int valid = image.container->GetMeasureData(kMain)->GetMBox(1, active)->GetValidCalcMask();
    for (const char* path : {"mbox.1.calcMask", "mcircle.1.calcMask"}) {
        SCOPED_TRACE(path);
        int low = -1;
        int high = -1;
        EXPECT_EQ(image.Read(path).GetLimits(low, high), ERR_OK);
        EXPECT_EQ(low, 0);
        EXPECT_EQ(high, valid);
    }
    EXPECT_EQ(image.Write("mbox.1.prioRes", CResourceValue("power")), ERR_OK);
    CResource* rect = image.Open("mbox.1.minRect");
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->GetAttr(), 0x113u);
    rect->Close();
    // Its coordinates take a write (stored in the node); a read still answers the box.
    const int left = image.Read("mbox.1.minRect.x1").GetInt();
    EXPECT_EQ(image.Write("mbox.1.minRect.x1", CResourceValue(left + 3)), ERR_OK);
    EXPECT_EQ(image.Read("mbox.1.minRect.x1").GetInt(), left);
}

// A box or circle made with a container but other basic data (here none) bounds its position
// nodes by the valid area of its own image in the container. (The nodes read the image's box 1
// and circle 2, placed inside those bounds.)
TEST(MeasureNodes, ShapesBoundTheirPositionNodesByTheValidAreaOfTheirImage) {
    PublishedImage image;
    GEOMETRIC_INFO_T& g = *image.container->GetBasicImageData(kMain)->GetGeometricInfo();
    g.firstValidX = 1;
    g.lastValidX = 6;
    g.firstValidY = 2;
    g.lastValidY = 4;
    CMeasureData* data = image.FramedData();
    bool active = false;
    ASSERT_EQ(data->GetMBox(1, active)->SetPos(1, 2, 2, 2), ERR_OK);
    ASSERT_EQ(data->GetMCircle(2, active)->SetPos(3, 3, 1), ERR_OK);
    VREX::CServerResource* top = image.container->GetCurrentSysimg().GetTopNode();
    auto* group = new VREX::CServerResource(CResourcePath("shapes"), CResource::RES_TYPE_ENTRY, 0x80000000u);
    ASSERT_EQ(top->AddChild(group, nullptr), ERR_OK);
    group->Open();
    {
        const CMBox box(group, image.container.get(), kMain, nullptr, 1, 1, 2, 2, 2, nullptr);
        const CMCircle circle(group, image.container.get(), kMain, nullptr, 2, 3, 3, 1, nullptr);
        struct Row {
            const char* path;
            int low;
            int high;
        };
        for (const Row& row : {Row{"1.x", 1, 6}, Row{"1.y", 2, 4}, Row{"1.width", 1, 6}, Row{"1.height", 1, 3},
                               Row{"2.x", 1, 6}, Row{"2.y", 2, 4}, Row{"2.radius", 1, 2}}) {
            SCOPED_TRACE(row.path);
            int low = -1;
            int high = -1;
            EXPECT_EQ(image.Read(row.path, "shapes").GetLimits(low, high), ERR_OK);
            EXPECT_EQ(low, row.low);
            EXPECT_EQ(high, row.high);
        }
    }
    group->Close();
}

// The difference made without terms makes its own node only.
TEST(MeasureNodes, ADifferenceMadeWithoutTermsMakesNoNodesBelowItsOwn) {
    PublishedImage image;
    VREX::CServerResource* top = image.container->GetCurrentSysimg().GetTopNode();
    auto* group = new VREX::CServerResource(CResourcePath("diffs"), CResource::RES_TYPE_ENTRY, 0x80000000u);
    ASSERT_EQ(top->AddChild(group, nullptr), ERR_OK);
    group->Open();
    {
        CMDiff bare(group, image.container.get(), kMain, nullptr, 4);
        ASSERT_NE(bare.GetResource(), nullptr);
        EXPECT_EQ(bare.GetResource()->GetChildCount(), 0u);
        CMDiff termed(group, image.container.get(), kMain, nullptr, 5, MFUNC_SPOT, 1, MFR_VALUE, MFUNC_SPOT, 2,
                      MFR_VALUE);
        ASSERT_NE(termed.GetResource(), nullptr);
        EXPECT_GT(termed.GetResource()->GetChildCount(), 0u);
    }
    group->Close();
}

// A polyline keeps its "points" node open as long as it lives, a copy of it too; "curPos" is
// not kept.
TEST(MeasureNodes, APolylineKeepsItsPointsNodeOpen) {
    PublishedImage image;
    VREX::CServerResource* top = image.container->GetCurrentSysimg().GetTopNode();
    auto* group = new VREX::CServerResource(CResourcePath("chains"), CResource::RES_TYPE_ENTRY, 0x80000000u);
    ASSERT_EQ(top->AddChild(group, nullptr), ERR_OK);
    group->Open();
    CResource* points = nullptr;
    CResource* cursor = nullptr;
    {
        const MF_POLYPT_FUNC_DEF_DATA_T chain[] = {{0, 0}, {3, 0}, {3, 2}};
        CMPolyLine poly(group, image.container.get(), kMain, nullptr, 1, chain, 3, 0, nullptr);
        points = image.Open("1.points", "chains");
        cursor = image.Open("1.curPos", "chains");
        ASSERT_TRUE(points != nullptr && cursor != nullptr);
        EXPECT_EQ(points->GetOpenCount(), cursor->GetOpenCount() + 1);
        CMarkerBase* copy = poly.AllocCopy();
        EXPECT_EQ(points->GetOpenCount(), cursor->GetOpenCount() + 2);
        delete copy;
        EXPECT_EQ(points->GetOpenCount(), cursor->GetOpenCount() + 1);
    }
    EXPECT_EQ(points->GetOpenCount(), cursor->GetOpenCount());
    points->Close();
    cursor->Close();
    group->Close();
}

// A box takes an empty saved mask as "no mask".
TEST(MeasureNodes, AnEmptySavedMaskClearsTheBoxMap) {
    PublishedImage image;
    CMeasureData* data = image.FramedData();
    bool active = false;
    CMBox* box = data->GetMBox(1, active);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->SetPos(1, 1, 4, 3), ERR_OK);
    const unsigned char mask[2] = {0xFF, 0x0F};
    ASSERT_EQ(box->SetFreeFormMask(mask, 2), ERR_OK);
    ASSERT_EQ(box->GetFreeFormState(), CMBox::FREE_FORM_VALID);
    // The registry copy of the box's settings: only an empty "freeFormMask".
    CResource* rootNode = image.tree.OpenRoot();
    VREX::CServerResource* parent = dynamic_cast<VREX::CServerResource*>(rootNode);
    std::vector<VREX::CServerResource*> opened;
    for (const char* name : {"registry", "image", "sysimgInstances", "main", "measureFuncs", "mbox", "1"}) {
        CResource* existing = nullptr;
        if (parent->OpenChild(CResourcePath(name), &existing, nullptr) == ERR_OK) {
            parent = dynamic_cast<VREX::CServerResource*>(existing);
        } else {
            auto* folder = new VREX::CServerResource(CResourcePath(name), CResource::RES_TYPE_ENTRY, 0x80000000u);
            ASSERT_EQ(parent->AddChild(folder, nullptr), ERR_OK);
            folder->Open();
            parent = folder;
        }
        opened.push_back(parent);
    }
    auto* saved = new VREX::CServerResource(CResourcePath("freeFormMask"),
                                            CResourceValue(CResourceValue::VALUE_TYPE_TRANSPARENT), 0x80000000u);
    ASSERT_EQ(parent->AddChild(saved, nullptr), ERR_OK);
    for (VREX::CServerResource* folder : opened) {
        folder->Close();
    }
    rootNode->Close();
    box->SyncContent(CResourcePath("registry"));
    EXPECT_EQ(box->GetFreeFormState(), CMBox::FREE_FORM_INVALID);
}

// A reference function whose "valueValid" is gone still writes "valueT".
TEST(MeasureNodes, AReferenceSkipsOnlyTheResultNodeThatIsMissing) {
    PublishedImage image;
    bool active = false;
    CMRef* ref = image.container->GetMeasureData(kMain)->GetMRef(1, active);
    ASSERT_NE(ref, nullptr);
    ASSERT_TRUE(ref->SetRefVal(300.15f, false));
    CResource* valid = image.Open("reftemp.1.valueValid");
    ASSERT_NE(valid, nullptr);
    valid->SetAttr(CResource::RES_ATTR_OWNER_DELETE, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET, nullptr);
    ASSERT_EQ(valid->Delete(CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    valid->Close();
    delete static_cast<VREX::CServerResource*>(valid);
    EXPECT_EQ(ref->CommitResult(true), ERR_OK);
    EXPECT_NEAR(image.Read("reftemp.1.valueT").GetDouble(), 300.15, 1e-3);  // was 0
}

}  // namespace

namespace {

// A node class that serves one function type fixes it: its constructor takes the path, the id,
// the container, the image type and the owning data, then the selectors, the initial value and
// the attributes, and no function type. A difference's term nodes take the term and the
// default-term flag as two fields.
template <typename Node, typename... Selectors>
constexpr bool FixesItsFunctionType() {
    using Path = const VREX::CResourcePath&;
    using Image = CSystemImage::SYSIMG_TYPE_T;
    return std::is_constructible_v<Node, Path, unsigned int, CSystemImageContainer*, Image, CMeasureData*,
                                   Selectors..., const CResourceValue&, unsigned int> &&
           !std::is_constructible_v<Node, Path, MFUNC_TYPE_T, unsigned int, CSystemImageContainer*, Image,
                                    CMeasureData*, Selectors..., const CResourceValue&, unsigned int>;
}
static_assert(FixesItsFunctionType<CResMSpotCoord, std::int32_t>() &&
              FixesItsFunctionType<CResMBoxCoord, std::int32_t>() &&
              FixesItsFunctionType<CResMCircleCoord, std::int32_t>() &&
              FixesItsFunctionType<CResMLineCoord, std::int32_t>() && FixesItsFunctionType<CResMPolyLineCursorPos>() &&
              FixesItsFunctionType<CResMPolyLinePoints>() && FixesItsFunctionType<CResMBoxFreeFormMask>() &&
              FixesItsFunctionType<CResMBoxFreeFormState>() && FixesItsFunctionType<CResMBoxFreeFormCmd>() &&
              FixesItsFunctionType<CResMBoxFreeFormAutoResize>() &&
              FixesItsFunctionType<CResMDiffType, std::int32_t, bool>() &&
              FixesItsFunctionType<CResMDiffId, std::int32_t, bool>() &&
              FixesItsFunctionType<CResMDiffRes, std::int32_t, bool>() && FixesItsFunctionType<CResMIsothermType>() &&
              FixesItsFunctionType<CResMIsothermLevel, bool>() && FixesItsFunctionType<CResMIsothermLevelT, bool>() &&
              FixesItsFunctionType<CResMIsothermTrans>() && FixesItsFunctionType<CResMIsothermColor>() &&
              FixesItsFunctionType<CResMIsothermChanged>() &&
              FixesItsFunctionType<CResMIsothermDirectCol, std::int32_t>() &&
              FixesItsFunctionType<CResMReferenceRefT, bool>() && FixesItsFunctionType<CResMScriptText>() &&
              FixesItsFunctionType<CResMScriptFile>());

// Each node class answers through its own GetImpl and/or SetImpl (a member taken through a class
// that only inherits it has the base's member-pointer type), and each calculation command keeps
// itself out of difference refreshes through its own StoredCurrentEqual.
template <typename Node>
constexpr bool DeclaresGet() {
    return std::is_same_v<decltype(&Node::GetImpl), unsigned int (Node::*)(CResourceValue&) const>;
}
template <typename Node>
constexpr bool DeclaresSet() {
    return std::is_same_v<decltype(&Node::SetImpl), unsigned int (Node::*)(CResourceValue&, bool&)>;
}
template <typename... Nodes>
constexpr bool AllDeclareGetAndSet() {
    return ((DeclaresGet<Nodes>() && DeclaresSet<Nodes>()) && ...);
}
template <typename... Nodes>
constexpr bool AllDeclareGet() {
    return (DeclaresGet<Nodes>() && ...);
}
static_assert(AllDeclareGetAndSet<
              CResMFuncActive, CResMFuncRawActive, CResMFuncEmiss, CResMFuncDist, CResMFuncTAmb, CResMFuncParMask,
              CResMFuncCalcMask, CResMFuncPrioRes, CResMFuncLabel, CResMFuncIsReference, CResMFuncReferenceType,
              CResMFuncReferenceTemp, CResMFuncUsesGrid, CResMFuncFinalCalc, CResMFuncCommitResult,
              CResMFuncTempResult, CResMFuncIntFilter, CResMFuncDoubleFilter, CResMFuncUnicodeFilter, CResMSpotCoord,
              CResMBoxCoord, CResMCircleCoord, CResMLineCoord, CResMPolyLineCursorPos, CResMPolyLinePoints,
              CResMBoxFreeFormMask, CResMBoxFreeFormCmd, CResMBoxFreeFormAutoResize, CResMDiffType, CResMDiffId,
              CResMDiffRes, CResMIsothermType, CResMIsothermLevel, CResMIsothermLevelT, CResMIsothermTrans,
              CResMIsothermColor, CResMIsothermDirectCol, CResMReferenceRefT, CResMScriptText, CResMScriptFile,
              CResMDataGridCols, CResMDataGridRows, CResMDataGridMask, CResMeasDataGlobActive>());
static_assert(AllDeclareGet<CResMFuncReferenceTempDelta, CResMFuncMinRectCoord, CResMFuncResultUnicodeFilter,
                            CResMFuncResultTemp, CResMFuncResultInt, CResMFuncResultDouble, CResMFuncResultCoord,
                            CResMBoxFreeFormState, CResMIsothermChanged, CResMDataGridValid>());
static_assert(DeclaresSet<CResMFuncPreCalc>() && DeclaresSet<CResMIsothermFinalCalc>());
static_assert(std::is_same_v<decltype(&CResMFuncPreCalc::StoredCurrentEqual), bool (CResMFuncPreCalc::*)()> &&
              std::is_same_v<decltype(&CResMFuncFinalCalc::StoredCurrentEqual), bool (CResMFuncFinalCalc::*)()> &&
              std::is_same_v<decltype(&CResMFuncCommitResult::StoredCurrentEqual),
                             bool (CResMFuncCommitResult::*)()> &&
              std::is_base_of_v<CResMFuncFinalCalc, CResMIsothermFinalCalc>);

// Each selector node reaches its own term, default term or reference form: the function's two
// terms and the class-wide default terms apart, the reference set outright ("refT") or smoothed
// with the readings before ("incT").
TEST(MeasureNodes, EachSelectorNodeReachesItsOwnTermOrForm) {
    PublishedImage image;
    struct Case {
        const char* prefix;  // of the "type" and "id" nodes
        unsigned int term;
        bool defaultTerm;
        const char* type;
        MFUNC_TYPE_T expectedType;
        int id;
    };
    const Case cases[] = {{"", 0, false, "mcircle", MFUNC_CIRCLE, 4},
                          {"", 1, false, "mbox", MFUNC_BOX, 3},
                          {"def", 0, true, "spot", MFUNC_SPOT, 6},
                          {"def", 1, true, "mline", MFUNC_LINE, 5}};
    auto node = [](const Case& c, const char* name) {
        return "diff.1." + std::string(c.prefix) + name + std::to_string(c.term);
    };
    for (const Case& c : cases) {
        ASSERT_EQ(image.Write(node(c, "type"), CResourceValue(c.type)), ERR_OK);
        ASSERT_EQ(image.Write(node(c, "id"), CResourceValue(c.id)), ERR_OK);
    }
    bool active = false;
    const CMDiff* diff = image.container->GetMeasureData(kMain)->GetMDiff(1, active);
    ASSERT_NE(diff, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(node(c, "type"));
        EXPECT_STREQ(image.Read(node(c, "type")).GetAscii(), c.type);
        EXPECT_EQ(image.Read(node(c, "id")).GetInt(), c.id);
        MFUNC_TYPE_T type{};
        unsigned int id = 0;
        MFRidEnum kind{};
        ASSERT_EQ(c.defaultTerm ? CMDiff::GetDefaultTerm(c.term, type, id, kind) : diff->GetTerm(c.term, type, id, kind),
                  1);
        EXPECT_EQ(type, c.expectedType);
        EXPECT_EQ(id, static_cast<unsigned int>(c.id));
    }

    ASSERT_EQ(image.Write("reftemp.1.refT", CResourceValue(300.0)), ERR_OK);
    ASSERT_EQ(image.Write("reftemp.1.incT", CResourceValue(302.0)), ERR_OK);
    EXPECT_NEAR(static_cast<double>(image.container->GetMeasureData(kMain)->GetMRef(1, active)->GetResult()), 301.0,
                1e-4);
}

TEST(MeasureNodes, ShapeAndTermNodesOfTheOtherFunctions) {
    PublishedImage image;
    struct Case {
        const char* node;
        CResourceValue value;
        unsigned status;
    };
    CResourceValue six(CResourceValue::VALUE_TYPE_TRANSPARENT);
    const char bytes6[6] = {1, 0, 2, 0, 3, 0};
    six.Set(bytes6, 6, CResourceValue::COPY_TYPE_COPY, 0);
    CResourceValue eight(CResourceValue::VALUE_TYPE_TRANSPARENT);
    const char bytes8[8] = {1, 0, 2, 0, 3, 0, 4, 0};
    eight.Set(bytes8, 8, CResourceValue::COPY_TYPE_COPY, 0);
    const Case cases[] = {
        {"mpolyline.1.points", six, ERR_BAD_DATA},
        {"mpolyline.1.points", eight, ERR_OK},
        {"diff.1.type1", CResourceValue("mbox"), ERR_OK},
        {"diff.1.id1", CResourceValue(3), ERR_OK},
        {"isotherm.1.type", CResourceValue("nonsense"), ERR_BAD_DATA},
        {"isotherm.1.type", CResourceValue("interval"), ERR_OK},
        {"isotherm.1.colorY", CResourceValue(300), ERR_OUT_OF_RANGE},
        {"reftemp.1.refT", CResourceValue(301.5), ERR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        EXPECT_EQ(image.Write(c.node, c.value), c.status);
    }
    CResourceValue points = image.Read("mpolyline.1.points");
    EXPECT_EQ(points.GetSize(), 8u);
    EXPECT_STREQ(image.Read("diff.1.type1").GetAscii(), "mbox");
    EXPECT_EQ(image.Read("diff.1.id1").GetInt(), 3);
    EXPECT_STREQ(image.Read("isotherm.1.type").GetAscii(), "interval");
    bool active = false;
    EXPECT_NEAR(static_cast<double>(image.container->GetMeasureData(kMain)->GetMRef(1, active)->GetResult()), 301.5,
                1e-4);
}

// A coordinate or term node made with a selector its class does not have answers "bad data" to a
// read and to a write once its function is found ("not found" while the function is gone), and the
// write changes nothing and reports nothing.
TEST(MeasureNodes, NodesMadeWithASelectorOutsideTheirClassAnswerBadData) {
    PublishedImage image;
    CSystemImageContainer* c = image.container.get();
    CMeasureData* data = c->GetMeasureData(kMain);
    struct Case {
        const char* name;
        VREX::CServerResource* node;
        CResourceValue value;
        unsigned status;
        unsigned setStatus = 0;  // 0: as status
    };
    const unsigned attr = 0x445333;
    const unsigned gone = 200;  // no function has this id
    CResourceValue limited(0);  // a coordinate node's value, 0..10
    ASSERT_EQ(limited.SetLimits(0, 10), ERR_OK);
    const Case cases[] = {
        {"box4", new CResMBoxCoord("box4", 1, c, kMain, nullptr, 4, CResourceValue(0), attr), CResourceValue(3),
         ERR_BAD_DATA},
        {"spot2", new CResMSpotCoord("spot2", 1, c, kMain, nullptr, 2, CResourceValue(0), attr), CResourceValue(3),
         ERR_BAD_DATA},
        {"spotM1", new CResMSpotCoord("spotM1", 1, c, kMain, nullptr, -1, CResourceValue(0), attr), CResourceValue(3),
         ERR_BAD_DATA},
        {"type2", new CResMDiffType("type2", 1, c, kMain, nullptr, 2, false, CResourceValue(""), attr),
         CResourceValue("mbox"), ERR_BAD_DATA},
        {"idM1", new CResMDiffId("idM1", 1, c, kMain, nullptr, -1, false, CResourceValue(0), attr), CResourceValue(3),
         ERR_BAD_DATA},
        {"res2", new CResMDiffRes("res2", 1, c, kMain, nullptr, 2, false, CResourceValue(""), attr),
         CResourceValue("maxT"), ERR_BAD_DATA},
        {"defType2", new CResMDiffType("defType2", 1, c, kMain, nullptr, 2, true, CResourceValue(""), attr),
         CResourceValue("mbox"), ERR_BAD_DATA},
        {"minRect4", new CResMFuncMinRectCoord("minRect4", MFUNC_BOX, 1, c, kMain, nullptr, 4), CResourceValue(3),
         ERR_BAD_DATA},
        {"goneSpot2", new CResMSpotCoord("goneSpot2", gone, c, kMain, nullptr, 2, CResourceValue(0), attr),
         CResourceValue(3), ERR_NOT_FOUND},
        {"goneBox4", new CResMBoxCoord("goneBox4", gone, c, kMain, nullptr, 4, CResourceValue(0), attr),
         CResourceValue(3), ERR_NOT_FOUND},
        {"goneCircle3", new CResMCircleCoord("goneCircle3", gone, c, kMain, nullptr, 3, CResourceValue(0), attr),
         CResourceValue(3), ERR_NOT_FOUND},
        {"goneLine6", new CResMLineCoord("goneLine6", gone, c, kMain, nullptr, 6, CResourceValue(0), attr),
         CResourceValue(3), ERR_NOT_FOUND},
        {"goneDirectCol3",
         new CResMIsothermDirectCol("goneDirectCol3", gone, c, kMain, nullptr, 3, CResourceValue(0), attr),
         CResourceValue(3), ERR_NOT_FOUND},
        {"goneType2", new CResMDiffType("goneType2", gone, c, kMain, nullptr, 2, false, CResourceValue(""), attr),
         CResourceValue("mbox"), ERR_NOT_FOUND},
        {"goneMinRect4", new CResMFuncMinRectCoord("goneMinRect4", MFUNC_BOX, gone, c, kMain, nullptr, 4),
         CResourceValue(3), ERR_NOT_FOUND},
        // A value outside the node's limits is refused for them first, found or not.
        {"spot2OutOfLimits", new CResMSpotCoord("spot2OutOfLimits", 1, c, kMain, nullptr, 2, limited, attr),
         CResourceValue(50), ERR_BAD_DATA, ERR_OUT_OF_RANGE},
        {"goneDirectCol3OutOfLimits",
         new CResMIsothermDirectCol("goneDirectCol3OutOfLimits", gone, c, kMain, nullptr, 3, limited, attr),
         CResourceValue(50), ERR_NOT_FOUND, ERR_OUT_OF_RANGE},
        // A script file node looks for its script before it checks the name.
        {"goneScriptFile", new CResMScriptFile("goneScriptFile", gone, c, kMain, nullptr, CResourceValue(""), attr),
         CResourceValue("../x"), ERR_NOT_FOUND},
    };
    int x = 0;
    int y = 0;
    ASSERT_EQ(image.Spot(1)->GetPos(x, y), ERR_OK);
    const auto before = data->GetChangeCounter();
    VREX::CServerResource* top = c->GetCurrentSysimg().GetTopNode();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(top->AddChild(k.node, nullptr), ERR_OK);
        k.node->Open();
        CResourceValue read;
        EXPECT_EQ(k.node->Get(read, nullptr), k.status);
        EXPECT_EQ(k.node->Set(k.value, CResource::RES_WAIT_NONE, 0, nullptr),
                  k.setStatus != 0 ? k.setStatus : k.status);
        k.node->Close();
    }
    int x2 = -1;
    int y2 = -1;
    image.Spot(1)->GetPos(x2, y2);
    EXPECT_EQ(x2, x);
    EXPECT_EQ(y2, y);
    EXPECT_EQ(data->GetChangeCounter(), before);
}

}  // namespace

namespace {

TEST(MeasureNodes, ResultFunctionNodesReadThePoolOfTheResultPart) {
    PublishedImage image;
    CMeasureResult* part = image.container->GetSystemImage(kMain).GetMeasureResult();
    ASSERT_NE(part, nullptr);
    auto* spot = dynamic_cast<CMSpotResult*>(part->GetMFunc(MFUNC_SPOT, 1));
    auto* box = dynamic_cast<CMAreaResult*>(part->GetMFunc(MFUNC_BOX, 2));
    ASSERT_NE(spot, nullptr);
    ASSERT_NE(box, nullptr);
    spot->SetResult(MFR_VALUE, 300.5, true, MFR_STATE_VALID);
    spot->SetResult(MFR_VALUE, 1234.7, false, MFR_STATE_VALID);
    box->SetResult(MFR_MAX, 310.25, true, MFR_STATE_VALID);
    box->SetMxMnPos(MFR_MAXPOS, 3, 4);
    box->SetResult(MFR_AVG, 1500.5, false, MFR_STATE_VALID);
    EXPECT_DOUBLE_EQ(image.Read("spot.1.valueT", "measureResult").GetDouble(), 300.5);
    EXPECT_EQ(image.Read("spot.1.valueS", "measureResult").GetInt(), 1234);
    EXPECT_STREQ(image.Read("spot.1.valueValid", "measureResult").GetUnicode(),
                 CMeasureFunc::GetStatusWChar(MFR_STATE_VALID));
    EXPECT_DOUBLE_EQ(image.Read("mbox.2.maxT", "measureResult").GetDouble(), 310.25);
    EXPECT_EQ(image.Read("mbox.2.maxX", "measureResult").GetInt(), 3);
    EXPECT_EQ(image.Read("mbox.2.maxY", "measureResult").GetInt(), 4);
    EXPECT_DOUBLE_EQ(image.Read("mbox.2.avgS", "measureResult").GetDouble(), 1500.5);

    // A position whose extreme has no state, a slot that does not exist, no container.
    CResource* minX = image.Open("mbox.2.minX", "measureResult");
    ASSERT_NE(minX, nullptr);
    CResourceValue value;
    EXPECT_EQ(minX->Get(value, nullptr), ERR_UNDEFINED_STATE);
    minX->Close();
    CResMFuncResultTemp missing("maxT", MFUNC_BOX, 99, image.container.get(), kMain, MFR_MAX,
                                CResourceValue::VALUE_TYPE_DOUBLE, 0x111);
    EXPECT_EQ(missing.GetImpl(value), ERR_BAD_POINTER);
    CResMFuncResultTemp orphan("maxT", MFUNC_BOX, 2, nullptr, kMain, MFR_MAX, CResourceValue::VALUE_TYPE_DOUBLE, 0x111);
    EXPECT_EQ(orphan.GetImpl(value), ERR_BAD_POINTER);

    // The handles follow the nodes of the image they belong to.
    EXPECT_EQ(box->SysimgTypeChanged(), ERR_OK);
    EXPECT_DOUBLE_EQ(image.Read("mbox.2.maxT", "measureResult").GetDouble(), 310.25);
}

// An integer node over a result the function keeps as a double reads it truncated toward zero,
// held at the limits of int32; NaN reads as 0.
TEST(MeasureNodes, AnIntegerResultNodeHoldsAnyDoubleInItsRange) {
    PublishedImage image;
    CMeasureResult* part = image.container->GetSystemImage(kMain).GetMeasureResult();
    ASSERT_NE(part, nullptr);
    auto* box = dynamic_cast<CMAreaResult*>(part->GetMFunc(MFUNC_BOX, 2));
    ASSERT_NE(box, nullptr);
    CResMFuncResultInt node("avgS", MFUNC_BOX, 2, image.container.get(), kMain, MFR_AVG,
                            CResourceValue::VALUE_TYPE_INT32, 0x111);
    const double inf = std::numeric_limits<double>::infinity();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const struct {
        double stored;
        std::int32_t read;
    } cases[] = {{-7.9, -7},   {1500.5, 1500}, {1e12, kMax},  {-1e12, kMin},
                 {inf, kMax},  {-inf, kMin},   {std::nan(""), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        box->SetResult(MFR_AVG, c.stored, false, MFR_STATE_VALID);
        CResourceValue value;
        ASSERT_EQ(node.GetImpl(value), ERR_OK);
        EXPECT_EQ(value.GetInt(), c.read);
    }
}

// The nodes of result functions read the pool on every get and tell nobody themselves: a record
// written to the part's "rawData" tells the subscribers of the nodes below the part. A validity
// node takes subscribers once its result function was deactivated.
TEST(MeasureNodes, ARecordWrittenToTheResultPartTellsTheSubscribersOfItsResultFunctions) {
    PublishedImage image;
    CMeasureResult* part = image.container->GetSystemImage(kMain).GetMeasureResult();
    ASSERT_NE(part, nullptr);
    part->GetMFunc(MFUNC_SPOT, 1)->SetActive(false);
    servertree_test::Subscribed valid(image.Open("spot.1.valueValid", "measureResult"), L"mrspotvalid");
    CResourceValue record(CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(part->ExtractDataBlock(record, 0, CSystemImage::EXTRACT_STATE_NONE), ERR_OK);  // spot 1
    CResource* rawData = image.Open("rawData", "measureResult");
    ASSERT_NE(rawData, nullptr);
    EXPECT_EQ(rawData->Set(record, CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    rawData->Close();
    EXPECT_TRUE(part->GetMFunc(MFUNC_SPOT, 1)->IsActive());
    EXPECT_EQ(valid.Told(), 1u);
}

TEST(MeasureNodes, ScriptTextAndFileNodes) {
    quarn::testing::ScratchDirectory scratch;
    std::filesystem::create_directory(scratch / "script.d");
    {
        std::ofstream(scratch / "script.d/good.p") << "main() { return 2; }";
        std::ofstream(scratch / "outside.p") << "main() { return 3; }";
        std::ofstream(scratch / "script.d/long.p") << std::string(200u << 10, 'x');
        std::ofstream(scratch / "script.d/big.p") << std::string(2u << 20, 'x');
    }
    std::filesystem::create_directory(scratch / "script.d/folder.p");
    const std::string pipe = scratch / "script.d/pipe.p";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    setSysPath(scratch.path().c_str());
    PublishedImage image;
    bool active = false;
    CMScript* script = image.container->GetMeasureData(kMain)->GetMScript(1, active);
    ASSERT_NE(script, nullptr);

    CResourceValue text(CResourceValue::VALUE_TYPE_TRANSPARENT);
    const char source[] = "main() { return 1; }";
    text.Set(source, sizeof source - 1, CResourceValue::COPY_TYPE_COPY, 0);
    EXPECT_EQ(image.Write("script.1.scriptText", text), ERR_UNSUPPORTED);  // kept; no engine compiles it
    CResourceValue read = image.Read("script.1.scriptText");
    EXPECT_EQ(read.GetSize(), sizeof source);  // with its terminating zero
    EXPECT_FALSE(image.Read("script.1.scriptValid").GetBool());
    EXPECT_FALSE(image.Read("script.1.scriptInitDone").GetBool());

    // The states are read-only, the owner's writes included (a script it marked valid would not
    // have compiled); the function still writes them, whoever's thread runs it.
    for (const char* state : {"script.1.scriptValid", "script.1.scriptInitDone"}) {
        EXPECT_EQ(image.Write(state, CResourceValue(true)), ERR_UNSUPPORTED) << state;
        CResource* node = image.Open(state);
        ASSERT_NE(node, nullptr);
        auto* server = dynamic_cast<VREX::CServerResource*>(node);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->SetAsOwner(CResourceValue(true), CResource::RES_WAIT_NONE, 0), ERR_OK);
        node->Close();
        EXPECT_TRUE(image.Read(state).GetBool());
    }
    {
        const servertree_test::AsUser session{7, 7};
        EXPECT_EQ(script->SetScript(CText("main() { return 4; }")), ERR_UNSUPPORTED);
    }
    EXPECT_FALSE(image.Read("script.1.scriptValid").GetBool());
    EXPECT_FALSE(image.Read("script.1.scriptInitDone").GetBool());

    // A name the function gets to read (even a missing one, one too large, a folder or a pipe,
    // none of them opened) is reported as a change of the part; a name refused before the
    // function sees it is not.
    struct Case {
        const char* name;
        unsigned status;
        bool reported;
    };
    const std::string outside = scratch / "outside.p";
    const Case cases[] = {
        {"good.p", ERR_UNSUPPORTED, true},  // read from the script folder; no engine compiles it
        {"../outside.p", ERR_BAD_DATA, false},
        {outside.c_str(), ERR_BAD_DATA, false},
        {"..", ERR_BAD_DATA, false},
        {"", ERR_BAD_DATA, false},
        {"missing.p", ERR_BAD_DATA, true},
        {"long.p", ERR_BAD_DATA, true},
        {"big.p", ERR_BAD_DATA, true},
        {"folder.p", ERR_BAD_DATA, true},
        {"pipe.p", ERR_BAD_DATA, true},
    };
    CMeasureData* data = image.container->GetMeasureData(kMain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = data->GetChangeCounter();
        auto writing = std::async(std::launch::async, [&image, &c] {
            servertree_test::AsUser root(0, 0);
            return image.Write("script.1.scriptFile", CResourceValue(c.name));
        });
        if (writing.wait_for(quarn::testing::generousDeadline) != std::future_status::ready) {
            ADD_FAILURE() << "the write waits for a writer of the pipe";
            ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go on
        }
        EXPECT_EQ(writing.get(), c.status);
        EXPECT_EQ(data->GetChangeCounter(), before + (c.reported ? 1 : 0));
        CText kept;
        script->GetScript(kept);
        EXPECT_STREQ(kept.AsChar(), "main() { return 2; }");  // only the good file was ever read
    }
    CText file;
    script->GetScriptFile(file);
    EXPECT_EQ(std::string(file.AsChar()), scratch / "script.d/good.p");
    setSysPath("");
}

}  // namespace
