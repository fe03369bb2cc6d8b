/*
 * Holds the parameter record of a thermal image and keeps its display limits in step as raw
 * counts, power and temperature. InsertDataBlock and the resource nodes change the record; Update
 * turns a node's message into a call of a limit setter or of RecalcLatchMode, which derive the
 * remaining forms through the converter. The counts for level and span live in mData, the other
 * forms in the structure ExtraInfo returns. Code that replaces parameters must mark the converter
 * invalid or rebuild it before the next conversion. Writers take the container's lock, and notices
 * to subscribers go out after its release.
 */
#include "legacy/systemimage/CBasicImageData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <limits>

#include "legacy/fileformats/ExifData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CResSysimgNodes.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

// Callers add and subtract in 64 bits and narrow here, so a level of 2147483647 plus a half span
// of 50 ends at 2147483647 and does not wrap.
std::int32_t Saturate32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// A negative size becomes 0, and 70000 becomes 65535.
std::uint16_t Saturate16(std::int64_t value) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 0xFFFF));
}

// The last valid column (row) of a size; 0 for an empty plane.
std::uint16_t LastValid(std::uint16_t size) {
    // Without the test a size of 0 would give -1, stored as 65535.
    return size > 0 ? static_cast<std::uint16_t>(size - 1) : 0;
}

// Halves the sum of two counts as an unsigned 32-bit number.
std::int32_t UnsignedHalf(std::int64_t a, std::int64_t b) {
    // Counts of 1000 and 1101 give 1050. The halved value lies between 0 and 2147483647, so the
    // cast back to a signed number keeps it.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a + b) / 2u);
}

// Rounds a value for the EXIF record: + 0.5 and truncated, a negative value or NaN gives 0,
// a value beyond the range gives its end.
std::uint32_t RoundForExif(double value) {
    // Written as a negated comparison so that NaN, which fails every comparison, is caught
    // together with the negative values.
    if (!(value >= 0.0)) {
        return 0;
    }
    value += 0.5;
    // Tested before the cast, since converting a double that does not fit the integer type is
    // undefined in C++.
    if (value >= 4294967295.0) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

// The conversions of the limit setters, through the part's converter.
struct Forms {
    // Power is the form in the middle: counts become temperatures by Pow and then Tmp,
    // temperatures become counts by PowT and then Cnt. The converter is held by reference, so a
    // Forms object must not outlive it; the setters build one per call.
    const CMeasureConv& c;

    // The clipped power of a count.
    double Pow(std::int64_t count) const { return c.ClipPow(c.ImgToPow(static_cast<long>(count)), nullptr); }
    // Does not clip by itself; the callers here pass a power that has already been clipped.
    std::int64_t Cnt(double power) const { return c.PowToImg(power); }
    // The temperature of a power, in kelvin.
    double Tmp(double power) const { return c.ObjSigToDblTemp(c.PowToObjSig(power)); }
    // The clipped power of a temperature in kelvin.
    double PowT(double kelvin) const {
        return c.ClipPow(c.ObjSigToPow(c.TempToObjSig(CTemperature(kelvin))), nullptr);
    }
    double Clip(double power) const { return c.ClipPow(power, nullptr); }
};

// The six limit fields of the extra info.
void SetLimits(BASIC_IMAGE_EXTRA_INFO_T& e, std::int64_t low, std::int64_t high, double lowP, double highP,
               double lowT, double highT) {
    // Only the counts are saturated. Levels and spans are left alone, so a caller that moves the
    // limits has to bring those in line itself.
    e.low = Saturate32(low);
    e.high = Saturate32(high);
    e.lowP = lowP;
    e.highP = highP;
    e.lowT = lowT;
    e.highT = highT;
}

// Level and span of the power and temperature forms from the two ends.
void SetLevelsAndSpans(BASIC_IMAGE_EXTRA_INFO_T& e, double lowP, double highP, double lowT, double highT) {
    // Limits of 293.15 and 313.15 give a level of 303.15 and a span of 20.
    e.levelP = (lowP + highP) * 0.5;
    e.levelT = (lowT + highT) * 0.5;
    e.spanP = highP - lowP;
    e.spanT = highT - lowT;
}

// Ties a sub-record's place in the record to the heading and the field table PrintData uses for
// it.
struct SubRecordPrint {
    std::size_t offset;
    const char* header;
    const SI_STRUCT_METADATA_T* table;
};

const SubRecordPrint kPrinted[] = {
    {offsetof(BASIC_IMAGE_DATA_T, GeometricInfo), "GEOMETRIC_INFO_T {", CBasicImageData::mMetaGeomInfo},
    {offsetof(BASIC_IMAGE_DATA_T, ObjectParameters), "OBJECT_PAR_T {", CBasicImageData::mMetaObjPar},
    {offsetof(BASIC_IMAGE_DATA_T, CalibParameters), "TEMP_CALIB_T {", CBasicImageData::mMetaTempCalib},
    {offsetof(BASIC_IMAGE_DATA_T, CalibInfo), "CALIB_INFO_T {", CBasicImageData::mMetaCalibInfo},
    {offsetof(BASIC_IMAGE_DATA_T, AdjustParameters), "ADJUST_PAR_T {", CBasicImageData::mMetaAdjustPar},
    {offsetof(BASIC_IMAGE_DATA_T, PresentParameters), "PRES_PAR_T {", CBasicImageData::mMetaPresPar},
    {offsetof(BASIC_IMAGE_DATA_T, DisplayParameters), "DISPLAY_PAR_T {", CBasicImageData::mMetaDisplayPar},
    {offsetof(BASIC_IMAGE_DATA_T, ImageInfo), "IMAGEINFO_T {", CBasicImageData::mMetaImageInfo},
    {offsetof(BASIC_IMAGE_DATA_T, DistrData), "DISTR_DATA_T {", CBasicImageData::mMetaDistrData},
    {offsetof(BASIC_IMAGE_DATA_T, ExtendedImageInfo), "EXTENDED_IMAGEINFO_T {",
     CBasicImageData::mMetaExtendedImageInfo},
    {offsetof(BASIC_IMAGE_DATA_T, WbRBFParameters), "WBRBF_PAR_T {", CBasicImageData::mMetawbRBFPar},
};


using Nodes = CBasicImageData;
// Notice bits handed to WriteUnlock: the extra info alone, or together with the presentation
// folder when the level or span in the record may have changed too.
constexpr unsigned int kExtra = Nodes::Folder(Nodes::kExtraInfoFolder);
constexpr unsigned int kPresentAndExtra = Nodes::Folder(Nodes::kPresentParamsFolder) | kExtra;

// The twelve sub-records of the record, in record order, as byte ranges.
struct SubRecordRange {
    std::size_t offset;
    std::size_t size;
};
// The position in this array is the sub-record number that ChangedSubRecords turns into a folder
// bit, so the order must be that of the SubRecord enumeration.
constexpr SubRecordRange kSubRecordRanges[] = {
    {offsetof(BASIC_IMAGE_DATA_T, GeometricInfo), sizeof(GEOMETRIC_INFO_T)},
    {offsetof(BASIC_IMAGE_DATA_T, ObjectParameters), sizeof(OBJECT_PAR_T)},
    {offsetof(BASIC_IMAGE_DATA_T, CalibParameters), sizeof(TEMP_CALIB_T)},
    {offsetof(BASIC_IMAGE_DATA_T, CalibInfo), sizeof(CALIB_INFO_T)},
    {offsetof(BASIC_IMAGE_DATA_T, AdjustParameters), sizeof(ADJUST_PAR_T)},
    {offsetof(BASIC_IMAGE_DATA_T, PresentParameters), sizeof(PRES_PAR_T)},
    {offsetof(BASIC_IMAGE_DATA_T, DisplayParameters), sizeof(DISPLAY_PAR_T)},
    {offsetof(BASIC_IMAGE_DATA_T, ImageInfo), sizeof(IMAGEINFO_T)},
    {offsetof(BASIC_IMAGE_DATA_T, DistrData), sizeof(DISTR_DATA_T)},
    {offsetof(BASIC_IMAGE_DATA_T, ExtendedImageInfo), sizeof(EXTENDED_IMAGEINFO_T)},
    {offsetof(BASIC_IMAGE_DATA_T, WbRBFParameters), sizeof(WBRBF_PAR_T)},
    {offsetof(BASIC_IMAGE_DATA_T, ExtendedPresentParameters), sizeof(EXTENDED_PRES_PAR_T)},
};
// Catches a missing or surplus row; two rows in the wrong order would still compile.
static_assert(std::size(kSubRecordRanges) == Nodes::kExtraInfoFolder, "one range per sub-record folder");

// The notices of the sub-records whose bytes differ between two records.
unsigned int ChangedSubRecords(const BASIC_IMAGE_DATA_T& before, const BASIC_IMAGE_DATA_T& after) {
    const auto* a = reinterpret_cast<const unsigned char*>(&before);
    const auto* b = reinterpret_cast<const unsigned char*>(&after);
    unsigned int notices = 0;
    for (unsigned int index = 0; index < std::size(kSubRecordRanges); ++index) {
        const SubRecordRange& range = kSubRecordRanges[index];
        // Compares bytes, not values: 0.0 and -0.0 count as a change, while a NaN with the same
        // bits does not.
        if (std::memcmp(a + range.offset, b + range.offset, range.size) != 0) {
            notices |= Nodes::Folder(static_cast<Nodes::SubRecord>(index));
        }
    }
    return notices;
}

// The value a notification message carries (from byte 16 of the message).
template <typename T>
T MessageValue(const VREX::CResource::SubscrMsg& message) {
    // Copied with memcpy because the payload is plain bytes with no promise of alignment for a
    // double. T has to be the type the sender wrote.
    T value{};
    std::memcpy(&value, message.data, sizeof value);
    return value;
}

// The text of a value node of a tree; empty when it is absent or holds no narrow text.
std::string NodeText(VREX::CServerResourceTree& tree, VREX::CResource* base, const char* path) {
    VREX::CResource* node = nullptr;
    if (tree.OpenResource(base, VREX::CResourcePath(path), &node, nullptr) != ERR_OK || node == nullptr) {
        return std::string();
    }
    VREX::CResourceValue value;
    std::string text;
    if (node->Get(value, nullptr) == ERR_OK && value.Type() == VREX::CResourceValue::VALUE_TYPE_ASCII &&
        value.GetAscii() != nullptr) {
        text = value.GetAscii();
    }
    // Reached only when the node was opened, so each successful open has its one close.
    node->Close();
    return text;
}

// Copies at most count characters of a text into a field of count + 1 bytes or more.
void CopyText(char* field, std::size_t fieldSize, const std::string& text, std::size_t count) {
    // Clearing first leaves a zero behind the text. With a count of 15, a text of 20 characters
    // keeps its first 15; the fieldSize - 1 bound keeps the last byte zero even if the count is
    // too large.
    std::memset(field, 0, fieldSize);
    std::memcpy(field, text.data(), std::min({text.size(), count, fieldSize - 1}));
}

}  // namespace

CBasicImageData::CBasicImageData() {
    mLimitSet.SetUniqueCheck(true);
    mImageLimitSet.SetUniqueCheck(true);
    mTimeSet.SetUniqueCheck(true);
}

CBasicImageData::~CBasicImageData() {
    CloseAllTempSensors();
    UnsubscribeAll();
}

// --- Set-up -------------------------------------------------------------------------------

unsigned int CBasicImageData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                   unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                   CSystemImage* image, CSystemImageContainer* container,
                                   CSystemImage::SYSIMG_TYPE_T type) {
    // The base comes first, because TakeCameraTexts and SetInvalid further down ask GetContainer
    // for the container passed here.
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    mData = BASIC_IMAGE_DATA_T{};
    // Nodes held since an earlier Init are let go before new ones are opened.
    CloseAllTempSensors();
    UnsubscribeAll();

    GEOMETRIC_INFO_T& geometry = mData.GeometricInfo;
    const std::uint32_t bitsPerPixel = frameBuffer.bitsPerPixel;
    geometry.imageWidth = Saturate16(frameBuffer.rect.Width());
    geometry.imageHeight = Saturate16(frameBuffer.rect.Height());
    geometry.lastValidX = LastValid(geometry.imageWidth);
    geometry.lastValidY = LastValid(geometry.imageHeight);
    // Whole bytes per pixel: 16 bits give 2. The full bit count goes to detectorDeep.
    geometry.pixelSize = static_cast<std::uint16_t>((bitsPerPixel >> 3) & 0x1FFF);
    geometry.detectorDeep = Saturate16(bitsPerPixel);
    geometry.minMeasRadius = Saturate16(frameBuffer.minMeasRadius);
    TakeCameraTexts();

    // Writes neither GeometricInfo nor CalibInfo, so the sizes and camera texts set above survive
    // it.
    SetInvalid();

    // Built after SetInvalid, which has just cleared mMeasureConvValid. The converter gets
    // addresses inside mData; the record is later overwritten in place, so these stay good as long
    // as the part lives.
    mpMeasureConv = std::make_unique<CMeasureConv>(&mData.AdjustParameters, &mData.ObjectParameters,
                                                   &mData.CalibParameters, nullptr);
    mMeasureConvValid = true;

    unsigned int status = CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE);
    const struct {
        const char* name;
        std::size_t offset;
        const SI_STRUCT_METADATA_T* table;
    } subtrees[] = {
        {"geometricInfo", offsetof(BASIC_IMAGE_DATA_T, GeometricInfo), mMetaGeomInfo},
        {"objectParams", offsetof(BASIC_IMAGE_DATA_T, ObjectParameters), mMetaObjPar},
        {"calibParams", offsetof(BASIC_IMAGE_DATA_T, CalibParameters), mMetaTempCalib},
        {"calibInfo", offsetof(BASIC_IMAGE_DATA_T, CalibInfo), mMetaCalibInfo},
        {"adjustParams", offsetof(BASIC_IMAGE_DATA_T, AdjustParameters), mMetaAdjustPar},
        {"presentParams", offsetof(BASIC_IMAGE_DATA_T, PresentParameters), mMetaPresPar},
        {"displayParams", offsetof(BASIC_IMAGE_DATA_T, DisplayParameters), mMetaDisplayPar},
        {"imageInfo", offsetof(BASIC_IMAGE_DATA_T, ImageInfo), mMetaImageInfo},
        {"distrData", offsetof(BASIC_IMAGE_DATA_T, DistrData), mMetaDistrData},
        {"extendedImageInfo", offsetof(BASIC_IMAGE_DATA_T, ExtendedImageInfo), mMetaExtendedImageInfo},
        {"wbRBFParams", offsetof(BASIC_IMAGE_DATA_T, WbRBFParameters), mMetawbRBFPar},
        {"extendedPresentParams", offsetof(BASIC_IMAGE_DATA_T, ExtendedPresentParameters), mMetaExtendedPresPar},
    };
    // The field nodes stay in the tree; the part does not hold their folders. "objectParams" is
    // held until the transmission caches are added below it.
    VREX::CServerResource* objectParams = nullptr;
    // The results are ORed, so a failing folder does not keep the later ones from being tried, and
    // the combined status is judged after the loop.
    for (const auto& subtree : subtrees) {
        VREX::CServerResource* folder = nullptr;
        status |= CreateSubtree(static_cast<unsigned int>(subtree.offset), LOCK_SYSIMG, subtree.name, subtree.table,
                                &folder);
        // The table's address identifies the row, so this choice does not depend on the order of
        // the list.
        if (subtree.table == mMetaObjPar) {
            objectParams = folder;
        } else {
            CheckedClose(&folder);
        }
    }
    if (status == ERR_OK && container != nullptr && container->GetResourceTree() != nullptr &&
        objectParams != nullptr) {
        AddTransmissionCaches(objectParams);
    }
    CheckedClose(&objectParams);
    if (status != ERR_OK) {
        return status;
    }
    // Taken from the image when there is one; with a null pointer ExtraInfo falls back to the
    // part's own structure.
    mpExtraInfo = image != nullptr ? image->GetBasicImageExtraInfo() : nullptr;
    // Nodes are opened and subscribed last, when the folders have been built.
    return SysimgTypeChanged();
}

unsigned int CBasicImageData::Unload() {
    CSystemImagePart::Unload();
    UnsubscribeAll();
    CloseAllTempSensors();
    // Dropping the converter ends the life of a pointer obtained from GetMeasureConv; a later call
    // would build a new one.
    mpMeasureConv.reset();
    mMeasureConvValid = false;
    return ERR_OK;
}

unsigned int CBasicImageData::Update(VREX::CResource::SubscrMsg* message, bool act) {
    // The first comparison protects the unsigned subtraction in the second: a param below the base
    // would otherwise wrap to a huge number.
    if (message == nullptr || message->param < GetFirstMsgParam() ||
        message->param - GetFirstMsgParam() >= kNumMsgParams) {
        return ERR_UNSUPPORTED;
    }
    const unsigned int id = message->param - GetFirstMsgParam();
    unsigned int status = ERR_UNSUPPORTED;
    // With act false no value is applied and ERR_UNSUPPORTED is returned, but the node is still
    // subscribed again below. The id picks both the setter and the payload type: id 4 reads an int
    // for UpdateSpan, id 5 a double for UpdateSpanP.
    if (act) {
        switch (id) {
        case 1: status = UpdateLevel(MessageValue<int>(*message), LOCK_NOTIFY); break;
        case 2: status = UpdateLevelP(MessageValue<double>(*message), LOCK_NOTIFY); break;
        case 3: status = UpdateLevelT(MessageValue<double>(*message), LOCK_NOTIFY); break;
        case 4: status = UpdateSpan(MessageValue<int>(*message), LOCK_NOTIFY); break;
        case 5: status = UpdateSpanP(MessageValue<double>(*message), LOCK_NOTIFY); break;
        case 6: status = UpdateSpanT(MessageValue<double>(*message), LOCK_NOTIFY); break;
        case 7: status = UpdateLow(MessageValue<int>(*message), LOCK_NOTIFY); break;
        case 8: status = UpdateLowP(MessageValue<double>(*message), LOCK_NOTIFY); break;
        case 9: status = UpdateLowT(MessageValue<double>(*message), LOCK_NOTIFY); break;
        case 10: status = UpdateHigh(MessageValue<int>(*message), LOCK_NOTIFY); break;
        case 11: status = UpdateHighP(MessageValue<double>(*message), LOCK_NOTIFY); break;
        case 12: status = UpdateHighT(MessageValue<double>(*message), LOCK_NOTIFY); break;
        // Ids 13, 14 and 15 become forms 0, 1 and 2, which CalcLatchedValues takes as the latch
        // type: the form that was written and from which the other two follow.
        case 13: case 14: case 15: status = UpdateImgLow(static_cast<short>(id - 13)); break;
        case 16: case 17: case 18: status = UpdateImgHigh(static_cast<short>(id - 16)); break;
        default:  // the raw record, the latch mode, the adjust, object and calibration folders
            status = RecalcLatchMode(LATCH_MODE_RECORD, LATCH_FROM_LEVEL_SPAN, LOCK_NOTIFY);
            break;
        }
    }
    // A queue subscription ends with its message: the node is followed again.
    if (VREX::CResource* node = MessageNode(id); mSubscribed && node != nullptr) {
        Subscribe(node, id);
    }
    return status;
}

// Lets go of the nodes and opens them again, which serves both as the last step of Init and as the
// answer to a changed image type. Without a part node there is nothing to follow, and that is a
// success.
unsigned int CBasicImageData::SysimgTypeChanged() {
    UnsubscribeAll();
    if (GetPartNode() == nullptr) {
        return ERR_OK;
    }
    // Without a message queue nothing would receive the messages: the nodes are held (their
    // subscribers are told of changes) but not subscribed.
    const CSystemImage* image = GetSystemImage();
    const bool subscribe = image != nullptr && image->GetQueueId() != 0xFFFFFFFFu;
    return OpenNodes(subscribe);
}

void CBasicImageData::CloseAllTempSensors() {
    // The loop variable is a reference to the pointer, so CheckedClose gets the address of the
    // array slot and not of a copy.
    for (VREX::CResource*& node : mSensorNodes) {
        CheckedClose(&node);
    }
    mTempSensorCount = 0;
}

void CBasicImageData::UnsubscribeAll() {
    ReleaseNodes();
}

void CBasicImageData::TakeCameraTexts() {
    CSystemImageContainer* container = GetContainer();
    VREX::CServerResourceTree* tree = container != nullptr ? container->GetResourceTree() : nullptr;
    // Without a tree the texts stay as they are, which in Init means zeroed.
    if (tree == nullptr) {
        return;
    }
    CALIB_INFO_T& info = mData.CalibInfo;
    VREX::CResource* node = nullptr;
    if (tree->OpenResource(VREX::CResourcePath("version.product"), &node, nullptr) == ERR_OK && node != nullptr) {
        CopyText(info.cameraName, sizeof info.cameraName, NodeText(*tree, node, "name"), 31);
        CopyText(info.cameraArtn, sizeof info.cameraArtn, NodeText(*tree, node, "article"), 15);
        CopyText(info.cameraSn, sizeof info.cameraSn, NodeText(*tree, node, "serial"), 15);
        node->Close();
    }
    node = nullptr;
    if (tree->OpenResource(VREX::CResourcePath("version.sw.AppCore"), &node, nullptr) == ERR_OK && node != nullptr) {
        // A number that cannot be read stays 0: with major 4, no intermediate and minor 7 the text
        // is "4.0.7".
        int parts[3] = {};
        const char* names[3] = {"major", "intermediate", "minor"};
        for (int i = 0; i < 3; ++i) {
            VREX::CResource* child = nullptr;
            VREX::CResourceValue value;
            if (tree->OpenResource(node, VREX::CResourcePath(names[i]), &child, nullptr) == ERR_OK &&
                child != nullptr) {
                if (child->Get(value, nullptr) == ERR_OK) {
                    parts[i] = value.GetInt();
                }
                child->Close();
            }
        }
        std::snprintf(info.cameraProgver, sizeof info.cameraProgver, "%d.%d.%d", parts[0], parts[1], parts[2]);
        node->Close();
    }
    VREX::CResource* root = tree->OpenRoot();
    if (root != nullptr) {
        VREX::CResource* date = nullptr;
        // Opened just to learn whether the date exists, then closed, since NodeText opens it again
        // from the root. When it is absent arcDate is not touched.
        if (tree->OpenResource(VREX::CResourcePath("calib.general.date"), &date, nullptr) == ERR_OK &&
            date != nullptr) {
            date->Close();
            CopyText(info.arcDate, sizeof info.arcDate, NodeText(*tree, root, "calib.general.date"), 10);
        }
        root->Close();
    }
}

unsigned int CBasicImageData::AddTransmissionCaches(VREX::CServerResource* objectParams) {
    using VREX::CResource;
    // The caches write a sibling: they run without the tree's node lock, so that the tree's
    // locks are still taken top-down.
    constexpr unsigned int kAttr =
        CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_SUBSCR | CResource::RES_ATTR_NO_LOCK;
    // The transmission is a double field: both caches hold and reset with the double 1.
    const VREX::CResourceValue one(1.0);
    // The two caches refer to each other and to "extOptTransm" by name, so renaming one of the
    // three means changing both constructor calls.
    unsigned int status =
        AddNode(objectParams, new CResImgsValueCache("extOptTransmAltVal", kAttr, "extOptTransm",
                                                     "extOptTransmAltActive", one));
    status |= AddNode(objectParams, new CResImgsValueResetCache("extOptTransmAltActive", kAttr, "extOptTransm",
                                                                "extOptTransmAltVal", one));
    VREX::CServerResourceTree* tree = objectParams->GetServerTree();
    // Kept values are looked up only when both caches were added and the tree can be reached.
    if (status != ERR_OK || tree == nullptr) {
        return status;
    }
    // A value kept in the registry under the node's own path is taken over.
    for (const char* name : {"extOptTransmAltVal", "extOptTransmAltActive"}) {
        CResource* node = nullptr;
        if (objectParams->OpenChild(VREX::CResourcePath(name), &node, nullptr) != ERR_OK || node == nullptr) {
            continue;
        }
        VREX::CResourcePath path;
        if (tree->GetAbsolutePath(node, path, nullptr) == ERR_OK) {
            // The kept value lies under "registry" followed by the node's absolute path. If there
            // is none, the cache stays at its default of 1.
            VREX::CResourcePath kept("registry");
            kept.Append(path);
            CResource* registry = nullptr;
            if (tree->OpenResource(kept, &registry, nullptr) == ERR_OK && registry != nullptr) {
                node->Set(*registry, CResource::RES_WAIT_NONE, 0, nullptr);
                registry->Close();
            }
        }
        node->Close();
    }
    // Trouble with a kept value is not an error, because the caches work with their defaults.
    return ERR_OK;
}

unsigned int CBasicImageData::SetInvalid() {
    // Writes default values field by field and does not zero the record, so fields not named here
    // keep what they hold. Init depends on that for the geometry and camera texts.
    OBJECT_PAR_T& o = mData.ObjectParameters;
    o.emissivity = 0.95f;
    o.objectDistance = 1.0f;
    // Temperatures are in kelvin: 293.15 is 20 degrees Celsius.
    o.ambTemp = 293.15f;
    o.atmTemp = 293.15f;
    o.extOptTemp = 293.15f;
    o.extOptTransm = 1.0f;
    o.estAtmTransm = 0.0f;
    o.relHum = 0.5f;
    o.convCoeff = 6.0f;

    TEMP_CALIB_T& c = mData.CalibParameters;
    c.typeOfPixelValues = 1;
    c.R = 184300.0f;
    c.B = 1436.5f;
    c.F = 1.0f;
    c.alpha1 = 0.006569f;
    c.alpha2 = 0.01262f;
    c.beta1 = -0.002276f;
    c.beta2 = -0.006677f;
    c.X = 1.9f;
    // The limits nest around the measuring range of 233.15 to 393.15 K (-40 to 120 degrees
    // Celsius): the warning limits lie outside it, the clip limits outside those, and TBlue and
    // TRed outermost at 218.15 and 473.15.
    c.TMax = 393.15f;
    c.TMin = 233.15f;
    c.TMaxClip = 453.15f;
    c.TMinClip = 223.15f;
    c.TMaxWarn = 423.15f;
    c.TMinWarn = 228.15f;
    c.TRed = 473.15f;
    c.TBlue = 218.15f;
    c.presPrec = 1;

    ADJUST_PAR_T& a = mData.AdjustParameters;
    // The same offset and gain are written to curGlobalOffset and curGlobalGain below; change them
    // together.
    a.normOffset = -23000;
    a.normGain = 1.0f;
    a.ipixUnderflow = 4;
    a.ipixOverflow = 65535;
    a.typeOfLcorr = 0;
    a.typeOfLatchMode = 0;

    PRES_PAR_T& p = mData.PresentParameters;
    // Level 1000 and span 100 stand for limits of 950 and 1050 once RecalcLatchMode derives them.
    p.level = 1000;
    p.span = 100;
    p.useHistogram = 0;
    p.useDDE = 0;

    mData.DisplayParameters.yxPixRatio = 1.0f;
    mData.DisplayParameters.zoomFactor = 1.0f;
    mData.ImageInfo.compassDeg = -1;

    DISTR_DATA_T& d = mData.DistrData;
    std::memset(d.imgName, 0, sizeof d.imgName);
    // Copies the 15 characters without a terminator; the bytes after them are zero from the
    // memset.
    std::memcpy(d.imgName, "###TESTPATTERN1", 15);
    d.distrLive = 0;
    d.distrRecalled = 1;
    d.curGlobalOffset = -23000;
    d.curGlobalGain = 1.0f;
    d.regulMethodMask = 1;
    d.focusDistance = 2.0f;

    EXTENDED_PRES_PAR_T& ep = mData.ExtendedPresentParameters;
    ep.gasDetectLowpassThres = 128;
    ep.gasDetectEdgeThres = 32;
    ep.gasDetectDynRange = 32;

    // The temperature sensors are taken from the resource tree, when there is one.
    CloseAllTempSensors();
    CSystemImageContainer* container = GetContainer();
    if (container != nullptr && container->GetResourceTree() != nullptr) {
        mTempSensorCount = TakeSensors(*container->GetResourceTree());
    }
    // The converter follows the record again at its next use.
    mMeasureConvValid = false;
    return ERR_OK;
}

// --- Records in and out -------------------------------------------------------------------

unsigned int CBasicImageData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) {
    // The block may come as a chain of fragments. They are gathered into one buffer, read into a
    // local record and committed only if that succeeds, so a refused block changes nothing but
    // errStatus.
    VREX::CResourceValue::TRANSPARENT_FRAGMENT_T* fragments = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    const unsigned int status = block.GetTransparent(&fragments, size, revision);
    if (status != ERR_OK) {
        return status;
    }
    // The part's own copy of at most one record's bytes: the value may refer to bytes that
    // must not be written, and nothing beyond the record is needed.
    unsigned char stored[kBasicImageDataSize] = {};
    const std::size_t wanted = std::min<std::size_t>(size, kBasicImageDataSize);
    std::size_t copied = 0;
    // Ends at the last fragment or when the record's worth of bytes is reached; a fragment that
    // runs past that point is cut by the min below.
    for (const auto* fragment = fragments; fragment != nullptr && copied < wanted; fragment = fragment->next) {
        const std::size_t run = std::min<std::size_t>(fragment->length, wanted - copied);
        // An empty fragment may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (run != 0) {
            std::memcpy(stored + copied, fragment->data, run);
        }
        copied += run;
    }
    // Fewer bytes than the value claims: the missing ones read as zero.
    WriteLock(lockNotify);
    BASIC_IMAGE_DATA_T record{};
    const BASIC_DATA_PRINT_T print = mPrintOnInsert != 0 ? mDoPrint : nullptr;
    if (ReadBasicImageData(stored, size, revision, record, print) != ERR_OK) {
        // The refusal is recorded in errStatus, the same word LimitsBlocked tests before a limit
        // may be changed.
        mData.DistrData.errStatus = kErrStatusRefused;
        WriteUnlock(lockNotify);
        return ERR_BAD_DATA;
    }
    // Must run before the assignment below, which overwrites the old record it compares with. A
    // caller that does not ask for notices saves the comparison.
    const unsigned int notices = lockNotify == LOCK_NOTIFY ? ChangedSubRecords(mData, record) : 0u;
    mData = record;
    if (mPrintOnInsert != 0) {
        PrintData(0, nullptr);
    }
    UpdateInsertCount();
    // The converter was set up from the old parameters; the next GetMeasureConv sets it up again.
    mMeasureConvValid = false;
    Updated(nullptr);
    // Releases the lock first and then tells the subscribers of the sub-records that differ.
    WriteUnlock(lockNotify, notices);
    return ERR_OK;
}

unsigned int CBasicImageData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                               CSystemImage::EXTRACT_STATE_T) {
    // The value gets a copy, as mData stays in use by the part. The requested revision is not
    // consulted: the current record layout is what goes out.
    return block.Set(reinterpret_cast<const char*>(&mData), static_cast<unsigned int>(sizeof mData),
                     VREX::CResourceValue::COPY_TYPE_COPY, kBasicImageDataRevision);
}

unsigned int CBasicImageData::PrintData(unsigned int level, PRINT_FUNC_T print) {
    // A null function selects mDoPrint, which InsertDataBlock relies on.
    if (print == nullptr) {
        print = mDoPrint;
    }
    const auto* bytes = reinterpret_cast<const char*>(&mData);
    unsigned int status = ERR_OK;
    print(level, "BASIC_IMAGE_DATA_T {");
    for (const SubRecordPrint& sub : kPrinted) {
        print(level + 1, sub.header);
        // Offset and table together let the base method print a sub-record without knowing its
        // type. The status is ORed so that printing goes on after a failure.
        status |= CSystemImagePart::PrintData(level + 2, bytes + sub.offset, sub.table, print);
        print(level + 1, "};");
    }
    print(level, "};");
    return status;
}

// --- Converter ----------------------------------------------------------------------------

void CBasicImageData::InitConverter() {
    // An existing converter is set up again in place, so pointers from GetMeasureConv survive a
    // change of parameters; Init and Unload of the part do end them.
    if (mpMeasureConv == nullptr) {
        mpMeasureConv = std::make_unique<CMeasureConv>(&mData.AdjustParameters, &mData.ObjectParameters,
                                                       &mData.CalibParameters, &mData.CalibInfo);
    } else {
        mpMeasureConv->Init(&mData.AdjustParameters, &mData.ObjectParameters, &mData.CalibParameters,
                            &mData.CalibInfo);
    }
    mMeasureConvValid = true;
}

CMeasureConv* CBasicImageData::GetMeasureConv() {
    // Setting up is put off until a conversion is wanted, so several changes in a row cost one
    // set-up.
    if (!mMeasureConvValid || mpMeasureConv == nullptr) {
        InitConverter();
    }
    return mpMeasureConv.get();
}

CMeasureConv& CBasicImageData::Converter() {
    // The pointer is not null here, since GetMeasureConv builds a converter when there is none.
    return *GetMeasureConv();
}

BASIC_IMAGE_EXTRA_INFO_T& CBasicImageData::ExtraInfo() {
    // Gives the setters one place to write to whether or not the image supplies the shared extra
    // info.
    return mpExtraInfo != nullptr ? *mpExtraInfo->GetExtraInfo() : mOwnExtraInfo;
}

unsigned int CBasicImageData::CalcLatchedValues(CMeasureConv* conv, int& raw, double& power, double& temperature,
                                                short latchType, int& clipState) {
    // One of the three values is the source, picked by latchType, and the others are overwritten
    // from it by way of the clipped power. clipState is set even when the call is refused; the
    // three values are then left as they were.
    clipState = CMeasureConv::CLIP_NONE;
    if (conv == nullptr || latchType < LATCH_TYPE_RAW || latchType > LATCH_TYPE_TEMPERATURE) {
        return ERR_BAD_DATA;
    }
    const Forms f{*conv};
    switch (latchType) {
    case LATCH_TYPE_RAW:
        // The count is kept as given even if its power had to be clipped, so raw may lie outside
        // the range that power and temperature show.
        power = conv->ClipPow(conv->ImgToPow(raw), &clipState);
        temperature = f.Tmp(power);
        break;
    case LATCH_TYPE_POWER:
        // Here the source itself is clipped, so the caller's power may come back changed.
        power = conv->ClipPow(power, &clipState);
        raw = static_cast<int>(f.Cnt(power));
        temperature = f.Tmp(power);
        break;
    default:
        // The temperature is kept as given, while power and count come from the clipped power.
        power = conv->ClipPow(conv->ObjSigToPow(conv->TempToObjSig(CTemperature(temperature))), &clipState);
        raw = static_cast<int>(f.Cnt(power));
        break;
    }
    return ERR_OK;
}

// --- Latching -----------------------------------------------------------------------------

short CBasicImageData::LatchTypeOf(LATCH_MODE_T mode) const {
    switch (mode) {
    case LATCH_MODE_RAW:
        return LATCH_TYPE_RAW;
    case LATCH_MODE_TEMPERATURE:
        return LATCH_TYPE_TEMPERATURE;
    case LATCH_MODE_POWER:
        return LATCH_TYPE_POWER;
    default:
        // LATCH_MODE_RECORD ends here, as would any other mode: the latch type stored in the
        // record decides.
        return static_cast<short>(mData.AdjustParameters.typeOfLatchMode);
    }
}

unsigned int CBasicImageData::WriteLock(LOCK_NOTIFY_T lockNotify) {
    CSystemImageContainer* container = GetContainer();
    // Anything but LOCK_NOTIFY means that no lock is taken here. WriteUnlock must get the same
    // argument, or lock and unlock do not pair up.
    return lockNotify == LOCK_NOTIFY && container != nullptr ? container->WriteLock(GetSysimgType()) : ERR_OK;
}

void CBasicImageData::WriteUnlock(LOCK_NOTIFY_T lockNotify, unsigned int notices) {
    CSystemImageContainer* container = GetContainer();
    // Where no lock was taken the notices are dropped as well, and telling the subscribers is left
    // to the caller.
    if (lockNotify != LOCK_NOTIFY || container == nullptr) {
        return;
    }
    container->WriteUnlock(GetSysimgType());
    // Subscribers are told after the lock is released.
    if (notices != 0) {
        NotifyNodes(notices);
    }
}

// Takes both limits from level and span, or from the stored limits, lets the latched form decide
// and rewrites the other forms from it. The image limits go through the same conversion at the
// end.
unsigned int CBasicImageData::RecalcLatchMode(LATCH_MODE_T mode, LATCH_LEVEL_SPAN_T source, LOCK_NOTIFY_T lockNotify) {
    WriteLock(lockNotify);
    const short latch = LatchTypeOf(mode);
    TEMP_CALIB_T& calib = mData.CalibParameters;
    unsigned int notices = kPresentAndExtra;
    if (calib.R == 0.0f && calib.B == 0.0f && calib.F == 0.0f) {
        calib.R = 1.0f;  // a calibration of all zeros would convert nothing
        notices |= CBasicImageData::Folder(CBasicImageData::kCalibParamsFolder);
    }
    // Set up again even if marked valid: R may have changed just above, and Update comes here when
    // parameter nodes were written.
    InitConverter();
    CMeasureConv* conv = mpMeasureConv.get();
    PRES_PAR_T& pres = mData.PresentParameters;
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();

    std::int64_t low = e.low;
    std::int64_t high = e.high;
    double lowP = e.lowP;
    double highP = e.highP;
    double lowT = e.lowT;
    double highT = e.highT;
    if (source != LATCH_FROM_LIMITS) {
        // Half the span is cut to a whole count: level 1000 with span 101 gives 950 and 1050.
        const std::int64_t half = pres.span / 2;
        high = static_cast<std::int64_t>(pres.level) + half;
        low = static_cast<std::int64_t>(pres.level) - half;
        lowP = e.levelP - e.spanP * 0.5;
        highP = e.levelP + e.spanP * 0.5;
        lowT = e.levelT - e.spanT * 0.5;
        highT = e.levelT + e.spanT * 0.5;
    }
    // CalcLatchedValues works on int references, so the 64-bit ends are saturated first.
    int low32 = Saturate32(low);
    int high32 = Saturate32(high);
    int clip = 0;
    // All three forms go in, but only the latched one counts; what was worked out above for the
    // other two is replaced.
    CalcLatchedValues(conv, low32, lowP, lowT, latch, clip);
    CalcLatchedValues(conv, high32, highP, highT, latch, clip);
    // Under a raw latch level and span are the source and stay. Otherwise they follow from the new
    // counts: 900 and 1101 give span 201 and level 1000.
    if (latch != LATCH_TYPE_RAW) {
        pres.span = Saturate32(static_cast<std::int64_t>(high32) - low32);
        pres.level = Saturate32((static_cast<std::int64_t>(high32) + low32) / 2);
    }
    e.spanP = highP - lowP;
    e.spanT = highT - lowT;
    e.levelP = (highP + lowP) * 0.5;
    e.levelT = (highT + lowT) * 0.5;
    SetLimits(e, low32, high32, lowP, highP, lowT, highT);

    // The limits of the image itself follow the same latch, so they also agree with the new
    // parameters.
    CalcLatchedValues(conv, e.imgLow, e.imgLowP, e.imgLowT, latch, clip);
    CalcLatchedValues(conv, e.imgHigh, e.imgHighP, e.imgHighT, latch, clip);
    WriteUnlock(lockNotify, notices);
    return ERR_OK;
}

// --- Limit setters ------------------------------------------------------------------------

bool CBasicImageData::LimitsBlocked() const {
    // Just the low byte of errStatus takes part: 0x0100 does not block, whatever bits the mask
    // has.
    return (static_cast<std::uint16_t>(mData.DistrData.errStatus) & 0xFF & kErrStatusBlocksLimits) != 0;
}

unsigned int CBasicImageData::UpdateLevel(int level, LOCK_NOTIFY_T lockNotify) {
    if (LimitsBlocked()) {
        return ERR_UNSUPPORTED;
    }
    CMeasureConv& conv = Converter();
    const Forms f{conv};
    WriteLock(lockNotify);
    PRES_PAR_T& pres = mData.PresentParameters;
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    const short latch = static_cast<short>(mData.AdjustParameters.typeOfLatchMode);
    pres.level = level;
    // The new level keeps the old span: level 2000 with span 100 gives 1950 and 2050.
    const std::int64_t half = pres.span / 2;
    std::int64_t lo = static_cast<std::int64_t>(level) - half;
    std::int64_t hi = static_cast<std::int64_t>(level) + half;
    const double pl = f.Pow(lo);
    const double ph = f.Pow(hi);
    // The power level is the middle between the powers of both ends, not the power of the middle
    // count; the two differ where the conversion is not linear. The temperature level is formed in
    // the same way.
    e.levelP = (pl + ph) * 0.5;
    e.levelT = (f.Tmp(pl) + f.Tmp(ph)) * 0.5;
    double lowP = e.levelP - e.spanP * 0.5;
    double highP = e.levelP + e.spanP * 0.5;
    double lowT = e.levelT - e.spanT * 0.5;
    double highT = e.levelT + e.spanT * 0.5;
    // With power or temperature latched the span of that form is what must stay. The counts are
    // therefore worked out again from it, and the span in counts may change.
    if (latch != LATCH_TYPE_RAW) {
        int lo32 = Saturate32(lo);
        int hi32 = Saturate32(hi);
        int clip = 0;
        CalcLatchedValues(&conv, lo32, lowP, lowT, latch, clip);
        CalcLatchedValues(&conv, hi32, highP, highT, latch, clip);
        lo = lo32;
        hi = hi32;
        pres.span = Saturate32(hi - lo);
        pres.level = Saturate32((hi + lo) / 2);
    }
    SetLimits(e, lo, hi, lowP, highP, lowT, highT);
    // Released without notices, because RecalcLatchMode takes the lock itself and reports the
    // final values.
    WriteUnlock(lockNotify);
    return RecalcLatchMode(LATCH_MODE_RECORD, LATCH_FROM_LEVEL_SPAN, lockNotify);
}

unsigned int CBasicImageData::UpdateLevelP(double level, LOCK_NOTIFY_T lockNotify) {
    if (LimitsBlocked()) {
        return ERR_UNSUPPORTED;
    }
    const Forms f{Converter()};
    WriteLock(lockNotify);
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    e.levelP = level;
    // The old power span is laid around the new level, so 50 with a span of 20 gives 40 and 60;
    // each end is then clipped by itself.
    const double pl = f.Clip(level - e.spanP * 0.5);
    const double ph = f.Clip(level + e.spanP * 0.5);
    const std::int64_t lo = f.Cnt(pl);
    const std::int64_t hi = f.Cnt(ph);
    // Only the level in counts is set. RecalcLatchMode derives the span in counts when the latch
    // is not raw; under a raw latch the old one stays.
    mData.PresentParameters.level = UnsignedHalf(lo, hi);
    const double tl = f.Tmp(pl);
    const double th = f.Tmp(ph);
    e.levelT = (tl + th) * 0.5;
    SetLimits(e, lo, hi, pl, ph, tl, th);
    WriteUnlock(lockNotify);
    return RecalcLatchMode(LATCH_MODE_RECORD, LATCH_FROM_LEVEL_SPAN, lockNotify);
}

unsigned int CBasicImageData::UpdateLevelT(double level, LOCK_NOTIFY_T lockNotify) {
    if (LimitsBlocked()) {
        return ERR_UNSUPPORTED;
    }
    const Forms f{Converter()};
    WriteLock(lockNotify);
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    e.levelT = level;
    // The ends are stored below as asked for, while the powers and counts belonging to them are
    // clipped.
    const double tl = level - e.spanT * 0.5;
    const double th = level + e.spanT * 0.5;
    const double pl = f.PowT(tl);
    const double ph = f.PowT(th);
    const std::int64_t lo = f.Cnt(pl);
    const std::int64_t hi = f.Cnt(ph);
    mData.PresentParameters.level = UnsignedHalf(lo, hi);
    e.levelP = (pl + ph) * 0.5;
    SetLimits(e, lo, hi, pl, ph, tl, th);
    WriteUnlock(lockNotify);
    return RecalcLatchMode(LATCH_MODE_RECORD, LATCH_FROM_LEVEL_SPAN, lockNotify);
}

unsigned int CBasicImageData::UpdateSpan(int span, LOCK_NOTIFY_T lockNotify) {
    if (LimitsBlocked()) {
        return ERR_UNSUPPORTED;
    }
    const Forms f{Converter()};
    WriteLock(lockNotify);
    PRES_PAR_T& pres = mData.PresentParameters;
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    pres.span = span;
    // Unlike the level setters, the span setters finish here without RecalcLatchMode, so the
    // levels and spans of the other forms are handled on the spot.
    const std::int64_t half = span / 2;
    const std::int64_t lo = static_cast<std::int64_t>(pres.level) - half;
    const std::int64_t hi = static_cast<std::int64_t>(pres.level) + half;
    const double pl = f.Pow(lo);
    const double ph = f.Pow(hi);
    const double tl = f.Tmp(pl);
    const double th = f.Tmp(ph);
    e.spanP = ph - pl;
    e.spanT = th - tl;
    // Without a raw latch the span is written back as the distance of the two ends, so 101 becomes
    // 100, and the levels move to the middle of the new limits. A raw latch keeps the 101 and the
    // old levels.
    if (mData.AdjustParameters.typeOfLatchMode != LATCH_TYPE_RAW) {
        pres.span = Saturate32(2 * half);
        e.levelP = (pl + ph) * 0.5;
        e.levelT = (tl + th) * 0.5;
    }
    SetLimits(e, lo, hi, pl, ph, tl, th);
    // The presentation folder is told only when its span may differ from the value passed in.
    const unsigned int notices = mData.AdjustParameters.typeOfLatchMode != LATCH_TYPE_RAW ? kPresentAndExtra
                                                                                        : kExtra;
    WriteUnlock(lockNotify, notices);
    return ERR_OK;
}

unsigned int CBasicImageData::UpdateSpanP(double span, LOCK_NOTIFY_T lockNotify) {
    if (LimitsBlocked()) {
        return ERR_UNSUPPORTED;
    }
    const Forms f{Converter()};
    WriteLock(lockNotify);
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    e.spanP = span;
    // The limits are laid around the unchanged power level. spanP keeps the requested value even
    // where clipping brings the ends closer together; the span in counts is that of the clipped
    // ends.
    const double pl = f.Clip(e.levelP - span * 0.5);
    const double ph = f.Clip(e.levelP + span * 0.5);
    const std::int64_t lo = f.Cnt(pl);
    const std::int64_t hi = f.Cnt(ph);
    mData.PresentParameters.span = Saturate32(hi - lo);
    mData.PresentParameters.level = UnsignedHalf(hi, lo);
    const double tl = f.Tmp(pl);
    const double th = f.Tmp(ph);
    e.spanT = th - tl;
    e.levelT = (tl + th) * 0.5;
    SetLimits(e, lo, hi, pl, ph, tl, th);
    WriteUnlock(lockNotify, kPresentAndExtra);
    return ERR_OK;
}

unsigned int CBasicImageData::UpdateSpanT(double span, LOCK_NOTIFY_T lockNotify) {
    if (LimitsBlocked()) {
        return ERR_UNSUPPORTED;
    }
    const Forms f{Converter()};
    WriteLock(lockNotify);
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    e.spanT = span;
    // A temperature level of 303.15 with a span of 20 gives 293.15 and 313.15. The power span and
    // level below are taken from the converted ends.
    const double tl = e.levelT - span * 0.5;
    const double th = e.levelT + span * 0.5;
    const double pl = f.PowT(tl);
    const double ph = f.PowT(th);
    const std::int64_t lo = f.Cnt(pl);
    const std::int64_t hi = f.Cnt(ph);
    mData.PresentParameters.span = Saturate32(hi - lo);
    mData.PresentParameters.level = UnsignedHalf(hi, lo);
    e.spanP = ph - pl;
    e.levelP = (pl + ph) * 0.5;
    SetLimits(e, lo, hi, pl, ph, tl, th);
    WriteUnlock(lockNotify, kPresentAndExtra);
    return ERR_OK;
}

// The six limit setters from here on do not look at the latch type and do not call
// RecalcLatchMode: the given limit is the source whatever is latched.
unsigned int CBasicImageData::UpdateLow(int low, LOCK_NOTIFY_T lockNotify) {
    if (LimitsBlocked()) {
        return ERR_UNSUPPORTED;
    }
    const Forms f{Converter()};
    WriteLock(lockNotify);
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    e.low = low;
    // A low count above the high one takes the high count with it, so the span in counts cannot be
    // negative: low 1200 over high 1100 gives 1200 for both, level 1200 and span 0.
    if (e.high < low) {
        e.high = low;
    }
    e.lowP = f.Pow(low);
    e.lowT = f.Tmp(e.lowP);
    // Added in 64 bits, since two large counts could overflow an int before the halving.
    mData.PresentParameters.level = Saturate32((static_cast<std::int64_t>(low) + e.high) / 2);
    mData.PresentParameters.span = Saturate32(static_cast<std::int64_t>(e.high) - low);
    SetLevelsAndSpans(e, e.lowP, e.highP, e.lowT, e.highT);
    WriteUnlock(lockNotify, CBasicImageData::kLimitSet);
    return ERR_OK;
}

unsigned int CBasicImageData::UpdateLowP(double low, LOCK_NOTIFY_T lockNotify) {
    if (LimitsBlocked()) {
        return ERR_UNSUPPORTED;
    }
    const Forms f{Converter()};
    WriteLock(lockNotify);
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    e.lowP = low;
    if (low > e.highP) {
        e.highP = low;
    }
    // lowP keeps the requested power; count, temperature, level and span are built from the
    // clipped one.
    const double pc = f.Clip(low);
    e.low = Saturate32(f.Cnt(pc));
    e.lowT = f.Tmp(pc);
    mData.PresentParameters.level = Saturate32((static_cast<std::int64_t>(e.low) + e.high) / 2);
    mData.PresentParameters.span = Saturate32(static_cast<std::int64_t>(e.high) - e.low);
    SetLevelsAndSpans(e, pc, e.highP, e.lowT, e.highT);
    WriteUnlock(lockNotify, CBasicImageData::kLimitSet);
    return ERR_OK;
}

unsigned int CBasicImageData::UpdateLowT(double low, LOCK_NOTIFY_T lockNotify) {
    if (LimitsBlocked()) {
        return ERR_UNSUPPORTED;
    }
    const Forms f{Converter()};
    WriteLock(lockNotify);
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    e.lowT = low;
    if (low > e.highT) {
        e.highT = low;
    }
    const double pc = f.PowT(low);
    e.low = Saturate32(f.Cnt(pc));
    // Here lowP takes the clipped power, while lowT keeps the requested temperature.
    e.lowP = pc;
    mData.PresentParameters.level = Saturate32((static_cast<std::int64_t>(e.low) + e.high) / 2);
    mData.PresentParameters.span = Saturate32(static_cast<std::int64_t>(e.high) - e.low);
    SetLevelsAndSpans(e, e.lowP, e.highP, e.lowT, e.highT);
    WriteUnlock(lockNotify, CBasicImageData::kLimitSet);
    return ERR_OK;
}

unsigned int CBasicImageData::UpdateHigh(int high, LOCK_NOTIFY_T lockNotify) {
    if (LimitsBlocked()) {
        return ERR_UNSUPPORTED;
    }
    const Forms f{Converter()};
    WriteLock(lockNotify);
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    e.high = high;
    // The mirror of UpdateLow: a high count of 800 under a low one of 900 pulls the low count down
    // to 800.
    if (e.low > high) {
        e.low = high;
    }
    e.highP = f.Pow(high);
    e.highT = f.Tmp(e.highP);
    mData.PresentParameters.level = Saturate32((static_cast<std::int64_t>(e.low) + high) / 2);
    mData.PresentParameters.span = Saturate32(static_cast<std::int64_t>(high) - e.low);
    SetLevelsAndSpans(e, e.lowP, e.highP, e.lowT, e.highT);
    WriteUnlock(lockNotify, CBasicImageData::kLimitSet);
    return ERR_OK;
}

unsigned int CBasicImageData::UpdateHighP(double high, LOCK_NOTIFY_T lockNotify) {
    if (LimitsBlocked()) {
        return ERR_UNSUPPORTED;
    }
    const Forms f{Converter()};
    WriteLock(lockNotify);
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    e.highP = high;
    if (high < e.lowP) {
        e.lowP = high;
    }
    // As in UpdateLowP, the clipped power feeds the derived values and highP stays as requested.
    const double pc = f.Clip(high);
    e.high = Saturate32(f.Cnt(pc));
    e.highT = f.Tmp(pc);
    mData.PresentParameters.level = Saturate32((static_cast<std::int64_t>(e.low) + e.high) / 2);
    mData.PresentParameters.span = Saturate32(static_cast<std::int64_t>(e.high) - e.low);
    SetLevelsAndSpans(e, e.lowP, pc, e.lowT, e.highT);
    WriteUnlock(lockNotify, CBasicImageData::kLimitSet);
    return ERR_OK;
}

unsigned int CBasicImageData::UpdateHighT(double high, LOCK_NOTIFY_T lockNotify) {
    if (LimitsBlocked()) {
        return ERR_UNSUPPORTED;
    }
    const Forms f{Converter()};
    WriteLock(lockNotify);
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    e.highT = high;
    if (high < e.lowT) {
        e.lowT = high;
    }
    // PowT clips, so highP and the count stay within range while highT keeps the requested
    // temperature.
    const double pc = f.PowT(high);
    e.high = Saturate32(f.Cnt(pc));
    e.highP = pc;
    mData.PresentParameters.level = Saturate32((static_cast<std::int64_t>(e.low) + e.high) / 2);
    mData.PresentParameters.span = Saturate32(static_cast<std::int64_t>(e.high) - e.low);
    SetLevelsAndSpans(e, e.lowP, e.highP, e.lowT, e.highT);
    WriteUnlock(lockNotify, CBasicImageData::kLimitSet);
    return ERR_OK;
}

// The form names which of the three low image values was just written; the other two are derived
// from it. A form outside the latch types is answered with ERR_BAD_DATA and changes no value.
unsigned int CBasicImageData::UpdateImgLow(short form) {
    CMeasureConv* conv = GetMeasureConv();
    WriteLock(LOCK_NOTIFY);
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    int clip = 0;
    const unsigned int status = CalcLatchedValues(conv, e.imgLow, e.imgLowP, e.imgLowT, form, clip);
    WriteUnlock(LOCK_NOTIFY, CBasicImageData::kImageLimitSet);
    return status;
}

// Works as UpdateImgLow does, on the high end.
unsigned int CBasicImageData::UpdateImgHigh(short form) {
    CMeasureConv* conv = GetMeasureConv();
    WriteLock(LOCK_NOTIFY);
    BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
    int clip = 0;
    const unsigned int status = CalcLatchedValues(conv, e.imgHigh, e.imgHighP, e.imgHighT, form, clip);
    WriteUnlock(LOCK_NOTIFY, CBasicImageData::kImageLimitSet);
    return status;
}

// --- Push and pop -------------------------------------------------------------------------

unsigned int CBasicImageData::Push() {
    // The record is saved here, the extra info by its own part, if the image has one.
    mPushedData = mData;
    UpdatePushCount();
    return mpExtraInfo != nullptr ? mpExtraInfo->Push() : ERR_OK;
}

unsigned int CBasicImageData::Pop() {
    if (!IsPushed()) {
        return ERR_OK;
    }
    mData = mPushedData;
    // Needed for two reasons: it sets the converter up for the restored record, and it derives the
    // limits from the restored level and span. It takes no lock, so the caller must hold it.
    const unsigned int status = RecalcLatchMode(LATCH_MODE_RECORD, LATCH_FROM_LEVEL_SPAN, LOCK_NOTIFY_NONE);
    Updated(nullptr);
    if (mpExtraInfo != nullptr) {
        // Comes after the recalculation, which writes to the same extra info and would overwrite
        // what is put back.
        mpExtraInfo->Pop();
    }
    return status;
}

// --- Geometry -----------------------------------------------------------------------------

unsigned int CBasicImageData::SetRescaleFactor(CSystemImage::SYSIMG_PART_NAME_T part, double factor, int, int) {
    // The stored geometry is that of the infrared pixels, so rescaling another part is accepted
    // without effect.
    if (part != CSystemImage::SYSIMG_IR_PIXELS) {
        return ERR_OK;
    }
    if (!std::isfinite(factor) || factor <= 0.0) {
        return ERR_BAD_PARAMETER;
    }
    GEOMETRIC_INFO_T& g = mData.GeometricInfo;
    // Both sizes are worked out and checked as doubles before a field changes. 320 x 240 with 0.5
    // gives 160 x 120; a factor of 300 would give 96000 columns and is refused.
    const double width = std::trunc(g.imageWidth * factor);
    const double height = std::trunc(g.imageHeight * factor);
    if (width < 1.0 || width > 65535.0 || height < 1.0 || height > 65535.0) {
        return ERR_BAD_PARAMETER;
    }
    g.imageWidth = static_cast<std::uint16_t>(width);
    g.imageHeight = static_cast<std::uint16_t>(height);
    g.lastValidX = LastValid(g.imageWidth);
    g.lastValidY = LastValid(g.imageHeight);
    // The smallest measuring radius grows with the image, 3 becoming 4 at a factor of 1.5, but is
    // not reduced when the image shrinks.
    if (factor > 1.0) {
        g.minMeasRadius = static_cast<std::uint16_t>(std::min(std::trunc(g.minMeasRadius * factor), 65535.0));
    }
    return ERR_OK;
}

unsigned int CBasicImageData::SetRotate(int angle) {
    if (angle != 90 && angle != -90) {
        return ERR_UNSUPPORTED;
    }
    GEOMETRIC_INFO_T& g = mData.GeometricInfo;
    // Swapped first, because the last valid column and row are taken from the new sizes.
    std::swap(g.imageWidth, g.imageHeight);
    g.lastValidX = LastValid(g.imageWidth);
    g.lastValidY = LastValid(g.imageHeight);
    DISPLAY_PAR_T& d = mData.DisplayParameters;
    // Both pan values are read before either is written, as each new one comes from the other. At
    // 90 a pan of (10, 4) becomes (-4, 10), and -90 turns that back.
    const int x = d.xpanVal;
    const int y = d.ypanVal;
    std::int16_t& tilt = mData.ImageInfo.tiltDeg;
    if (angle == 90) {
        d.xpanVal = static_cast<std::int16_t>(-y);
        d.ypanVal = static_cast<std::int16_t>(x);
        // A tilt of 0 or below is left as it is. The remainder keeps the result under 360: 270
        // becomes 0.
        if (tilt > 0) {
            tilt = static_cast<std::int16_t>((tilt + 90) % 360);
        }
    } else {
        d.xpanVal = static_cast<std::int16_t>(y);
        d.ypanVal = static_cast<std::int16_t>(-x);
        // Adding 270 is a quarter turn back without passing through negative numbers: 180 becomes
        // 90.
        if (tilt > 0) {
            tilt = static_cast<std::int16_t>((tilt + 270) % 360);
        }
    }
    return ERR_OK;
}

// --- EXIF ---------------------------------------------------------------------------------

unsigned int CBasicImageData::GenerateEXIF(_exif_data_t& exif, CSystemImage::EXTRACT_TYPE_T type,
                                           CSystemImage::EXTRACT_STATE_T) {
    CSystemImageContainer* container = GetContainer();
    // The read lock is held until the end of the method so that the values belong to one state of
    // the record. A return added in between would have to release it.
    if (container != nullptr) {
        container->ReadLock(GetSysimgType());
    }
    // This type gets the measurement values and image kind 1, the next one just image kind 2.
    // Orientation, model and time are filled in for any type.
    if (type == CSystemImage::EXTRACT_0X04) {
        const CALIB_INFO_T& ci = mData.CalibInfo;
        const TEMP_CALIB_T& c = mData.CalibParameters;
        const BASIC_IMAGE_EXTRA_INFO_T& e = ExtraInfo();
        // EXIF fields hold whole numbers, so fractions are scaled first: a lens angle of 24.5 is
        // written as 245, and an object distance of 1.0 as 100.
        exif.lensValue = RoundForExif(static_cast<double>(ci.lensHFoV) * 10.0);
        exif.subjectDistance = RoundForExif(static_cast<double>(mData.ObjectParameters.objectDistance) * 100.0);
        exif.exposureTime = RoundForExif(static_cast<double>(mData.ExtendedImageInfo.dataPoint[0].data) * 10.0);
        exif.focalLength = ci.lensFocLenTenths;
        exif.digitalZoomRatio = RoundForExif(static_cast<double>(mData.DisplayParameters.zoomFactor) * 10.0);
        // The temperatures are written in whole kelvin: the default TMin of 233.15 becomes 233.
        exif.makerValue6 = RoundForExif(static_cast<double>(c.TMin));
        exif.makerValue1 = RoundForExif(e.imgHighT);
        exif.makerValue2 = RoundForExif(e.imgLowT);
        // Rounding matters here: the float 0.95 is slightly less than 0.95, and plain truncation
        // after scaling would give 94 where 95 is meant.
        exif.emissivity = RoundForExif(static_cast<double>(mData.ObjectParameters.emissivity) * 100.0);
        exif.makerValue5 = RoundForExif(static_cast<double>(c.TMax));
        exif.imageKind = 1;
    } else if (type == CSystemImage::EXTRACT_0X08) {
        exif.imageKind = 2;
    }
    // Only exact quarter turns have an orientation code of their own; any other tilt, such as 45,
    // is written as upright.
    switch (mData.ImageInfo.tiltDeg) {
    case 270:
        exif.orientation = 6;
        break;
    case 90:
        exif.orientation = 8;
        break;
    case 180:
        exif.orientation = 3;
        break;
    default:
        exif.orientation = 1;
        break;
    }
    const char* name = mData.CalibInfo.cameraName;
    // The name may fill its field without a closing zero, so the search stops at the field's end.
    // The copy below is bounded by that length, which means exif.model must be at least as large
    // as cameraName.
    const std::size_t nameLength = strnlen(name, sizeof mData.CalibInfo.cameraName);
    std::memset(exif.model, 0, sizeof exif.model);
    std::memcpy(exif.model, name, nameLength);

    std::memset(exif.dateTime, 0, sizeof exif.dateTime);
    const std::time_t captured = static_cast<std::time_t>(mData.ImageInfo.imageTime);
    std::tm local{};
    // Converts to the local time zone into a structure of its own, so no static buffer is shared
    // between threads. If the time cannot be converted, dateTime stays zeroed.
    if (localtime_r(&captured, &local) != nullptr) {
        char text[160];  // room for any six numbers
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024 and 03. A usual
        // date takes 19 characters, as in "2024:03:07 09:05:02".
        std::snprintf(text, sizeof text, "%04ld:%02ld:%02ld %02ld:%02ld:%02ld", static_cast<long>(local.tm_year) + 1900,
                      static_cast<long>(local.tm_mon) + 1, static_cast<long>(local.tm_mday),
                      static_cast<long>(local.tm_hour), static_cast<long>(local.tm_min),
                      static_cast<long>(local.tm_sec));
        // A longer text is cut so that the last byte of the field keeps its zero.
        std::memcpy(exif.dateTime, text, std::min(std::strlen(text), sizeof exif.dateTime - 1));
    }
    if (container != nullptr) {
        container->ReadUnlock(GetSysimgType());
    }
    return ERR_OK;
}
