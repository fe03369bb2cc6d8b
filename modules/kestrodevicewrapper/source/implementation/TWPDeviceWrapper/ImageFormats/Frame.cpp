/*
 * Translates the FFC and shutter states to and from text and assembles a frame from its two
 * images. One constant table per state type serves both directions: the forward functions look a
 * row up by value, the reverse ones by the start of the metadata text. A failed lookup comes back
 * as a null row, and the public function then picks its own fallback. The Frame constructor uses
 * none of this; it stores states that are already decoded.
 */
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/Frame.h"

#include <cstring>

namespace TWPDeviceWrapper {

namespace {

// The value is a plain int32_t, the underlying type of both enums, so one row type and one pair of
// lookups serve both tables.
struct FrameStateText {
    int32_t value;
    const char* name;
    const char* transport;
};

constexpr FrameStateText kFFCStateTexts[] = {
    {FFCState::INVALID, "INVALID", "FFC_INVALID"},     {FFCState::PROGRESS, "PROGRESS", "FFC_PROGRESS"},
    {FFCState::VALID_RAD, "VALID_RAD", "FFC_VALID_RAD"}, {FFCState::VALID_IMG, "VALID_IMG", "FFC_VALID_IMG"},
    {FFCState::DESIRED, "DESIRED", "FFC_DESIRED"},     {FFCState::RAD_APPROX, "RAD_APPROX", "FFC_RAD_APPROX"},
    {FFCState::BAD, "BAD", "FFC_BAD"},
};

// In the order in which metadata texts are tried.
constexpr FrameStateText kShutterStateTexts[] = {
    {ShutterState::INVALID, "INVALID", "IVLD"}, {ShutterState::OFF, "OFF", "OFF"},
    {ShutterState::ON, "ON", "ON"},             {ShutterState::FFC, "FFC", "FFC"},
    {ShutterState::BAD, "BAD", "BAD"},
};

template <size_t N>
const FrameStateText* frameStateEntry(const FrameStateText (&table)[N], int32_t value) noexcept {
    for (const FrameStateText& entry : table) {
        if (entry.value == value) return &entry;
    }
    return nullptr;
}

// The first entry (BAD excluded) whose metadata text the text begins with.
template <size_t N>
const FrameStateText* frameStateEntryForText(const FrameStateText (&table)[N], int32_t bad, const char* text) noexcept {
    if (text == nullptr) return nullptr;
    for (const FrameStateText& entry : table) {
        // The comparison covers only the length of the table's text, so "ONLINE" gives ON. No text
        // here begins another, so at most one row can match. The BAD row is skipped, and the
        // caller's fallback gives BAD for "BAD" itself.
        if (entry.value != bad && std::strncmp(text, entry.transport, std::strlen(entry.transport)) == 0) return &entry;
    }
    return nullptr;
}

}  // namespace

const char* FFCState::asString(Value state) noexcept {
    const FrameStateText* entry = frameStateEntry(kFFCStateTexts, state);
    return entry != nullptr ? entry->name : "";
}

const char* FFCState::asTransportString(Value state) noexcept {
    const FrameStateText* entry = frameStateEntry(kFFCStateTexts, state);
    // An unlisted value such as 9 is sent as "FFC_BAD", which fromTransportString reads back as
    // BAD, whereas asString gives it an empty text.
    return entry != nullptr ? entry->transport : "FFC_BAD";
}

FFCState::Value FFCState::fromTransportString(const char* text) noexcept {
    const FrameStateText* entry = frameStateEntryForText(kFFCStateTexts, BAD, text);
    return entry != nullptr ? static_cast<Value>(entry->value) : BAD;
}

const char* getTransportStringFromFFCState(FFCState::Value state) noexcept { return FFCState::asTransportString(state); }

const char* ShutterState::asString(Value state) noexcept {
    const FrameStateText* entry = frameStateEntry(kShutterStateTexts, state);
    return entry != nullptr ? entry->name : "";
}

const char* ShutterState::asTransportString(Value state) noexcept {
    const FrameStateText* entry = frameStateEntry(kShutterStateTexts, state);
    return entry != nullptr ? entry->transport : "BAD";
}

ShutterState::Value ShutterState::fromTransportString(const char* text) noexcept {
    const FrameStateText* entry = frameStateEntryForText(kShutterStateTexts, BAD, text);
    return entry != nullptr ? static_cast<Value>(entry->value) : BAD;
}

// Members are initialised in the order the class declares them, so the visual bytes are already
// copied when the thermal decoding throws. The thermal sizes are the sensor's: 80 x 60 gives an
// image 60 wide and 80 high.
Frame::Frame(const void* thermalData, size_t thermalLength, size_t thermalWidth, size_t thermalHeight, bool bigEndianThermal,
             const void* visualData, size_t visualLength, FFCState::Value ffcStateValue,
             ShutterState::Value shutterStateValue, float shutterTemperatureValue, uint16_t fpaTemp, uint32_t uptime,
             bool flagValue)
    : ffcState(ffcStateValue),
      shutterState(shutterStateValue),
      shutterTemperature(shutterTemperatureValue),
      visualImage(visualData, visualLength, 640, 480),
      flag(flagValue),
      thermalImage(thermalData, thermalLength, thermalWidth, thermalHeight, bigEndianThermal, fpaTemp, uptime) {}

}  // namespace TWPDeviceWrapper
