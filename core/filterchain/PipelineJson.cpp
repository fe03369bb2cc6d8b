// PipelineFactory::createFromJSON: pipelines described in JSON.

#include "core/filterchain/PipelineFactory.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <fmt/format.h>

// RapidJSON asserts on misuse; the description is checked before use, and this turns any
// assertion left into an exception instead of an abort.
#define RAPIDJSON_ASSERT(x) ((x) ? static_cast<void>(0) : throw std::logic_error("JSON assertion failed: " #x))
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/detail/LayerHooks.h"

#include <string_view>
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/utilities/Logger.h"

namespace quarn::filterChain {

namespace {

using JsonValue = rapidjson::Value;

constexpr char jsonCreateSignature[] =
    "quarn::filterChain::Pipeline *quarn::filterChain::PipelineFactory::createFromJSON(const char *)";
constexpr char jsonShortSignature[] = "PipelineFactory::createFromJSON";

// The member of an object, or null when it is absent.
JsonValue const* jsonMember(JsonValue const& object, char const* name) {
    // FindMember asserts that the value is an object, so callers must have established that. A
    // member set to JSON null is present and comes back as a non-null pointer, unlike an absent
    // one.
    auto const member = object.FindMember(name);
    return member != object.MemberEnd() ? &member->value : nullptr;
}

// A flag counts as set only when it is the literal true.
bool jsonFlag(JsonValue const* value) { return value != nullptr && value->IsTrue(); }

// IsInt64 alone would miss values from 2^63 up to 2^64 - 1, which only IsUint64 accepts. A number
// written with a fraction, such as 1.0, is parsed as a double and is neither.
bool jsonIsInteger(JsonValue const& value) { return value.IsInt64() || value.IsUint64(); }

// The integer's 64 bits in two's complement.
std::uint64_t jsonBits(JsonValue const& value) {
    // For example, -1 gives 64 set bits, so a later cast to an 8-bit type gives 255. The value
    // must have passed jsonIsInteger, because the getters assert on other kinds.
    return value.IsInt64() ? static_cast<std::uint64_t>(value.GetInt64()) : value.GetUint64();
}

// Whether the parameter object sets a shader program ("vertexShader", "fragmentShader").
bool isShaderParameter(JsonValue const& parameter) {
    JsonValue const* name = jsonMember(parameter, "name");
    if (name == nullptr || !name->IsString()) return false;
    std::string_view const text(name->GetString(), name->GetStringLength());
    return text == "vertexShader" || text == "fragmentShader";
}

// Checks a whole description against the kinds each member must have, before anything is
// created; a refusal names the member by its path.
class PipelineDescriptionCheck {
public:
    void checkRoot(JsonValue const& root) {
        if (!root.IsObject()) fail("root", "expected an object");
        JsonValue const* pipeline = jsonMember(root, "pipeline");
        if (pipeline == nullptr) throw std::invalid_argument("No pipeline node exists");
        checkPipeline(*pipeline, "pipeline");
    }

private:
    // Never returns, which is what lets the helpers below dereference a pointer right after
    // testing it for null.
    [[noreturn]] static void fail(std::string const& path, char const* problem) {
        throw std::invalid_argument(path + ": " + problem);
    }

    static void expectObject(JsonValue const& value, std::string const& path) {
        if (!value.IsObject()) fail(path, "expected an object");
    }

    // The returned reference points into the parsed document and lives only as long as that does.
    static JsonValue const& required(JsonValue const& object, char const* name, std::string const& path) {
        JsonValue const* value = jsonMember(object, name);
        if (value == nullptr) fail(path + "." + name, "missing");
        return *value;
    }

    static void requireString(JsonValue const& object, char const* name, std::string const& path) {
        if (!required(object, name, path).IsString()) fail(path + "." + name, "expected a string");
    }

    static void optionalString(JsonValue const& object, char const* name, std::string const& path) {
        JsonValue const* value = jsonMember(object, name);
        // Optional means that the member may be left out; an explicit JSON null is present without
        // being a string and is refused.
        if (value != nullptr && !value->IsString()) fail(path + "." + name, "expected a string");
    }

    static void optionalInteger(JsonValue const& object, char const* name, std::string const& path) {
        JsonValue const* value = jsonMember(object, name);
        if (value != nullptr && !jsonIsInteger(*value)) fail(path + "." + name, "expected an integer");
    }

    // Each element of an optional array member, checked as an object.
    template <typename Check>
    static void forEachObject(JsonValue const& object, char const* name, std::string const& path, Check&& check) {
        // An absent array counts as empty. Paths grow on the way down: element 2 of "filters"
        // under "pipeline" is checked as "pipeline.filters[2]", and its parameters extend that
        // text, so a refusal shows the exact place.
        JsonValue const* array = jsonMember(object, name);
        if (array == nullptr) return;
        std::string const arrayPath = path + "." + name;
        if (!array->IsArray()) fail(arrayPath, "expected an array");
        for (rapidjson::SizeType i = 0; i < array->Size(); ++i) {
            std::string const elementPath = fmt::format("{}[{}]", arrayPath, i);
            // The element is proven to be an object before the check runs, so the check can look
            // up members without tripping the assertion in FindMember.
            expectObject((*array)[i], elementPath);
            check((*array)[i], elementPath);
        }
    }

    static void checkConnection(JsonValue const& connection, std::string const& path) {
        expectObject(connection, path);
        requireString(connection, "filterName", path);
        requireString(connection, "pinName", path);
    }

    static void checkPipeline(JsonValue const& pipeline, std::string const& path) {
        expectObject(pipeline, path);
        requireString(pipeline, "className", path);
        requireString(pipeline, "name", path);
        forEachObject(pipeline, "filters", path, checkFilter);
        auto const checkPipelinePin = [](JsonValue const& pin, std::string const& pinPath) {
            requireString(pin, "name", pinPath);
            // A pipeline pin needs its connection even when its "isActive" is false, because
            // addPipelinePins resolves the inner pin before it looks at that flag.
            checkConnection(required(pin, "connection", pinPath), pinPath + ".connection");
        };
        forEachObject(pipeline, "inputPins", path, checkPipelinePin);
        forEachObject(pipeline, "outputPins", path, checkPipelinePin);
    }

    static void checkFilter(JsonValue const& filter, std::string const& path) {
        requireString(filter, "className", path);
        optionalString(filter, "name", path);
        optionalString(filter, "pluginPath", path);
        forEachObject(filter, "parameters", path, checkParameter);
        // A filter may stay unnamed until one of its pin elements has to find it again in the
        // finished pipeline. The two loops below record that need, and the name is demanded after
        // both.
        bool pinsLookUpTheFilter = false;
        forEachObject(filter, "outputPins", path, [&](JsonValue const& pin, std::string const& pinPath) {
            // Set for a deactivated output pin as well, since connectJsonOutput finds the filter
            // by name in order to switch the pin off.
            pinsLookUpTheFilter = true;
            requireString(pin, "name", pinPath);
            optionalInteger(pin, "majorStreamType", pinPath);
            JsonValue const* connection = jsonMember(pin, "connection");
            if (connection == nullptr) return;
            // Even an unused connection must be an object; only its inner members are exempt for a
            // deactivated pin.
            expectObject(*connection, pinPath + ".connection");
            // A deactivated pin does not use its connection.
            JsonValue const* active = jsonMember(pin, "isActive");
            if (active == nullptr || active->IsTrue()) checkConnection(*connection, pinPath + ".connection");
        });
        forEachObject(filter, "inputPins", path, [&](JsonValue const& pin, std::string const& pinPath) {
            // connectJsonFilters skips input pins without "isActive", so such an entry needs no
            // name and does not oblige the filter to have one.
            if (jsonMember(pin, "isActive") == nullptr) {
                optionalString(pin, "name", pinPath);
                return;
            }
            pinsLookUpTheFilter = true;
            requireString(pin, "name", pinPath);
        });
        if (pinsLookUpTheFilter) requireString(filter, "name", path);
    }

    static void checkParameter(JsonValue const& parameter, std::string const& path) {
        // buildJsonParameter reads "name", "type" and "value" without testing for them, so all
        // three must be proven present here.
        requireString(parameter, "name", path);
        JsonValue const& type = required(parameter, "type", path);
        if (!jsonIsInteger(type)) fail(path + ".type", "expected an integer");
        JsonValue const& value = required(parameter, "value", path);
        // A description names a built-in shader program; it never carries a text of its own.
        if (isShaderParameter(parameter) &&
            (!value.IsString() || detail::findShaderProgramText(value.GetString()) == nullptr)) {
            fail(path + ".value", "unknown shader program");
        }
        if (!type.IsInt64()) return;  // an unsupported type, logged and skipped
        switch (type.GetInt64()) {
            case Parameter::TYPE_CHAR:
            case Parameter::TYPE_UNSIGNED_CHAR:
            case Parameter::TYPE_SHORT:
            case Parameter::TYPE_UNSIGNED_SHORT:
            case Parameter::TYPE_INTEGER:
            case Parameter::TYPE_UNSIGNED_INTEGER:
            case Parameter::TYPE_LONG_INTEGER:
            case Parameter::TYPE_UNSIGNED_LONG_INTEGER:
            case Parameter::TYPE_ENUM:
                // Only the 64-bit range is enforced, not that of the narrower target type. An
                // integer literal beyond 64 bits, such as 18446744073709551616, is parsed as a
                // double and is therefore refused.
                if (!jsonIsInteger(value)) fail(path + ".value", "expected an integer of at most 64 bits");
                return;
            case Parameter::TYPE_FLOAT:
            case Parameter::TYPE_DOUBLE:
                // IsNumber also accepts integers, so 2 is as good as 2.0; GetDouble converts
                // either when the parameter is built.
                if (!value.IsNumber()) fail(path + ".value", "expected a number");
                return;
            case Parameter::TYPE_STRING:
            case Parameter::TYPE_BLOB:
                if (!value.IsString()) fail(path + ".value", "expected a string");
                return;
            default:
                return;  // a flag takes any value; other types are logged and skipped
        }
    }
};

// The parameter of a description's parameter object; false for an unsupported type. A shader
// program's name becomes the program's text.
bool buildJsonParameter(JsonValue const& element, Parameter& parameter) {
    // operator[] asserts on a missing member, so the element must have passed checkParameter
    // first.
    JsonValue const& type = element["type"];
    JsonValue const& value = element["value"];
    std::string name = element["name"].GetString();
    // Decided before the type code is looked at: a shader program is built as a string parameter
    // holding the looked-up text. The check has already found a program for this value, so the
    // lookup is not tested again.
    if (isShaderParameter(element)) {
        parameter = Parameter(std::move(name), std::string(detail::findShaderProgramText(value.GetString())));
        return true;
    }
    // A type that fits only an unsigned 64-bit integer cannot be held here and is replaced by -1;
    // the check has returned early for such a type without examining the value's kind.
    std::int64_t const code = type.IsInt64() ? type.GetInt64() : -1;
    switch (code) {
        case Parameter::TYPE_CHAR:
            // Going through the unsigned type keeps just the low 8 bits, so signed and unsigned
            // spellings agree: 200 and -56 both become the byte 0xC8.
            parameter = Parameter(std::move(name), static_cast<char>(static_cast<std::uint8_t>(jsonBits(value))));
            return true;
        case Parameter::TYPE_UNSIGNED_CHAR:
            parameter = Parameter(std::move(name), static_cast<unsigned char>(jsonBits(value)));
            return true;
        case Parameter::TYPE_SHORT:
            // The low 16 bits are kept and then reread as signed, so 65535 and -1 both give the
            // short -1.
            parameter = Parameter(std::move(name), static_cast<short>(static_cast<std::uint16_t>(jsonBits(value))));
            return true;
        case Parameter::TYPE_UNSIGNED_SHORT:
            parameter = Parameter(std::move(name), static_cast<unsigned short>(jsonBits(value)));
            return true;
        case Parameter::TYPE_INTEGER:
        case Parameter::TYPE_ENUM:  // built as a plain int, which enumeration settings accept
            parameter = Parameter(std::move(name), static_cast<int>(static_cast<std::uint32_t>(jsonBits(value))));
            return true;
        case Parameter::TYPE_UNSIGNED_INTEGER:
            parameter = Parameter(std::move(name), static_cast<unsigned int>(jsonBits(value)));
            return true;
        case Parameter::TYPE_LONG_INTEGER:
            // The width of long depends on the platform; where it has 32 bits, the upper half of
            // the value is dropped.
            parameter = Parameter(std::move(name), static_cast<long>(jsonBits(value)));
            return true;
        case Parameter::TYPE_UNSIGNED_LONG_INTEGER:
            parameter = Parameter(std::move(name), static_cast<unsigned long>(jsonBits(value)));
            return true;
        case Parameter::TYPE_BOOLEAN:
            // Only the literal true sets the flag; 1 or the string "true" gives false without an
            // error.
            parameter = Parameter(std::move(name), value.IsTrue());
            return true;
        case Parameter::TYPE_FLOAT:
            // Narrowing rounds to the nearest float where the value has no exact one: 16777217
            // becomes 16777216.
            parameter = Parameter(std::move(name), static_cast<float>(value.GetDouble()));
            return true;
        case Parameter::TYPE_DOUBLE:
            parameter = Parameter(std::move(name), value.GetDouble());
            return true;
        case Parameter::TYPE_STRING:
            parameter = Parameter(std::move(name), std::string(value.GetString()));
            return true;
        case Parameter::TYPE_BLOB: {
            char const* bytes = value.GetString();
            // The blob is the string's bytes up to the first zero byte, with the terminator left
            // out: "abc" gives a blob of 3 bytes.
            parameter = Parameter::fromBlob(std::move(name), bytes, std::strlen(bytes));
            return true;
        }
        default:
            // The message needs both getters because the type may lie above the signed range,
            // where GetInt64 would assert.
            detail::logError(jsonShortSignature,
                             fmt::format("Unsupported parameter type: {}",
                                         type.IsInt64() ? fmt::to_string(type.GetInt64())
                                                        : fmt::to_string(type.GetUint64())));
            return false;
    }
}

void setJsonParameters(Filter& filter, JsonValue const& element) {
    JsonValue const* parameters = jsonMember(element, "parameters");
    if (parameters == nullptr) return;
    for (auto const& entry : parameters->GetArray()) {
        // The try block sits inside the loop, so a setting the filter rejects by a standard
        // exception costs that parameter alone: it is logged, and the remaining ones are still
        // applied.
        try {
            Parameter parameter;
            if (buildJsonParameter(entry, parameter)) filter.setParameter(parameter);
        } catch (std::exception const& error) {
            detail::logError(jsonShortSignature, fmt::format("Caught an exception: {}", error.what()));
            detail::logError(jsonShortSignature,
                             fmt::format("Failed to set parameter: {}", entry["name"].GetString()));
        }
    }
}

[[noreturn]] void throwFilterNotFound(std::string const& name) {
    throw std::runtime_error("Couldn't find filter: " + name + " in the pipeline");
}

Filter* findJsonFilter(Pipeline& pipeline, JsonValue const* name) {
    // Uses the filter-level name, so when several filters share a name the first in insertion
    // order is found, including one inside a nested pipeline.
    return name != nullptr ? pipeline.getFilter(name->GetString()) : nullptr;
}

// Steps 7 and 8: the pipeline's own pins, standing for inner pins.
template <typename PinType>
void addPipelinePins(Pipeline& pipeline, JsonValue const& description, char const* member, char const* direction) {
    JsonValue const* pins = jsonMember(description, member);
    if (pins == nullptr) return;
    for (auto const& entry : pins->GetArray()) {
        JsonValue const& connection = entry["connection"];
        std::string const filterName = connection["filterName"].GetString();
        std::string const pinName = connection["pinName"].GetString();
        // Names are resolved against the members already added, which is why this must run after
        // every filter has been created.
        Filter* filter = pipeline.getFilter(filterName.c_str());
        if (filter == nullptr) throwFilterNotFound(filterName);
        // The cast gives null for a missing pin and also for a pin of the other direction, so
        // naming an output pin under "inputPins" ends in the same error as a misspelt name.
        auto* inner = dynamic_cast<PinType*>(filter->getPin(pinName.c_str()));
        if (inner == nullptr) {
            throw std::runtime_error(fmt::format("Couldn't get the {} pin: {} from filter: {}", direction, pinName,
                                                 filterName));
        }
        Pin* added = nullptr;
        if constexpr (std::is_same_v<PinType, InputPin>) {
            added = pipeline.addInputPin(entry["name"].GetString(), inner);
        } else {
            added = pipeline.addOutputPin(entry["name"].GetString(), inner);
        }
        // The pipeline may return null instead of a pin, as addInputPin does for a name already in
        // use; the flag is then skipped and the loop goes on. An absent "isActive" keeps the new
        // pin's own state.
        if (JsonValue const* active = jsonMember(entry, "isActive"); added != nullptr && active != nullptr) {
            added->setActive(active->IsTrue());
        }
    }
}

// A missing output pin named in an element with "majorStreamType": only a format demultiplexer
// makes outputs on demand.
OutputPin* createMissingOutputPin(Filter& filter, std::string const& name, JsonValue const& output) {
    struct MajorStreamType {
        std::int64_t value;
        DeviceType device;
        DataType dataType;
    };
    // Maps the description's number to a device and a data type: 7 gives gpuOpencl with ir.
    // Numbers that are not listed, such as 2 or 3, leave both undefined instead of being refused.
    static MajorStreamType const majorStreamTypes[] = {
        {1, DeviceType::undefined, DataType::frameObject}, {4, DeviceType::cpu, DataType::ir},
        {5, DeviceType::cpu, DataType::undefined},         {6, DeviceType::cpu, DataType::visual},
        {7, DeviceType::gpuOpencl, DataType::ir},          {8, DeviceType::gpuOpencl, DataType::undefined},
        {9, DeviceType::gpuOpencl, DataType::visual},      {10, DeviceType::gpuOpengl, DataType::ir},
        {11, DeviceType::gpuOpengl, DataType::undefined},  {12, DeviceType::gpuOpengl, DataType::visual},
    };
    // The caller has made sure the member exists, and the check that it is an integer. A value
    // above the signed range turns negative here and matches no row.
    auto const value = static_cast<std::int64_t>(jsonBits(output["majorStreamType"]));
    DeviceType device = DeviceType::undefined;
    DataType dataType = DataType::undefined;
    for (auto const& entry : majorStreamTypes) {
        if (entry.value == value) {
            device = entry.device;
            dataType = entry.dataType;
        }
    }
    // An empty optional and a null pointer mean different things: the first is reported here as an
    // unsupported filter, while the second goes back to the caller, where connect refuses it.
    std::optional<OutputPin*> const pin = detail::addDemultiplexerOutput(filter, name.c_str(), device, dataType);
    if (!pin) throw std::runtime_error("Failed to create pin, only FormatDemuxFilter are supported at the moment");
    return *pin;
}

// Step 9 for one output pin element O of the filter element F.
void connectJsonOutput(Pipeline& pipeline, JsonValue const& filterElement, JsonValue const& output) {
    JsonValue const* filterName = jsonMember(filterElement, "name");
    Filter* source = findJsonFilter(pipeline, filterName);
    std::string const pinName = output["name"].GetString();
    JsonValue const* active = jsonMember(output, "isActive");
    // Handled before the connection is read, because the check does not examine the connection's
    // members for a deactivated pin. A missing pin is only worth a warning here, as nothing was to
    // be connected.
    if (source != nullptr && active != nullptr && !active->IsTrue()) {
        if (Pin* pin = source->getPin(pinName.c_str())) {
            pin->setActive(false);
        } else {
            detail::logWarning(jsonShortSignature, fmt::format("Filter {} doesn't have a pin with name {}",
                                                               filterName->GetString(), pinName));
        }
        return;
    }
    JsonValue const* connection = jsonMember(output, "connection");
    // An output without a connection is allowed and leaves the pin as it is; the warning is the
    // only trace.
    if (connection == nullptr) {
        getLogger()->logWrite(LogLevel::warn, "[PipelineFactory::createFromJSON]: Don't have a connection field\n");
        return;
    }
    std::string const destinationName = (*connection)["filterName"].GetString();
    std::string const destinationPin = (*connection)["pinName"].GetString();
    Filter* destination = pipeline.getFilter(destinationName.c_str());
    if (source != nullptr && destination != nullptr) {
        Pin* pin = source->getPin(pinName.c_str());
        if (pin == nullptr) {
            detail::logWarning(jsonShortSignature,
                               fmt::format("The output pin: {} doesn't exist, try create one", pinName));
            // Without "majorStreamType" nothing is created and pin stays null; connect then
            // refuses it, and the error names both ends.
            if (jsonMember(output, "majorStreamType") != nullptr) {
                pin = createMissingOutputPin(*source, pinName, output);
            }
        }
        // A deactivated pin has already left the function, so the flag is true at this point. If
        // the pin still reports itself inactive after being switched on, it is left unconnected.
        if (pin != nullptr && active != nullptr) {
            pin->setActive(active->IsTrue());
            if (!pin->isActive()) return;
        }
        try {
            // Both casts turn a missing pin or one of the wrong direction into null, which connect
            // refuses by throwing. That way absent pins, wrong directions, refused device pairs
            // and cycles all end in the one message below.
            pipeline.connect(dynamic_cast<OutputPin*>(pin),
                             dynamic_cast<InputPin*>(destination->getPin(destinationPin.c_str())));
        } catch (std::exception const&) {
            throw std::runtime_error(fmt::format(
                "Couldn't connect output pin: {} of filter: {} with input pin: {} of filter: {}", pinName,
                filterName->GetString(), destinationPin, destinationName));
        }
        return;
    }
    // Reached when at least one of the two filters was not found. A missing destination is
    // tolerated only if the source's pin exists and is inactive, since it would not have been
    // connected anyway.
    if (source != nullptr) {
        if (Pin* pin = source->getPin(pinName.c_str())) {
            if (active != nullptr) pin->setActive(active->IsTrue());
            if (!pin->isActive()) return;
        }
    }
    // The source is blamed first: the destination's name is reported only when the source was
    // found, even if both are missing.
    throwFilterNotFound(source != nullptr ? destinationName
                                          : std::string(filterName != nullptr ? filterName->GetString() : ""));
}

void connectJsonFilters(Pipeline& pipeline, JsonValue const& description) {
    JsonValue const* filters = jsonMember(description, "filters");
    if (filters == nullptr) return;
    // Works through the elements in the order of the description, each one's outputs before its
    // inputs. An output can name a filter listed later, because all of them are members by now.
    for (auto const& element : filters->GetArray()) {
        if (JsonValue const* outputs = jsonMember(element, "outputPins")) {
            for (auto const& output : outputs->GetArray()) connectJsonOutput(pipeline, element, output);
        }
        JsonValue const* inputs = jsonMember(element, "inputPins");
        if (inputs == nullptr) continue;
        for (auto const& input : inputs->GetArray()) {
            JsonValue const* active = jsonMember(input, "isActive");
            if (active == nullptr) continue;
            Filter* filter = findJsonFilter(pipeline, jsonMember(element, "name"));
            Pin* pin = filter != nullptr ? filter->getPin(input["name"].GetString()) : nullptr;
            // Applied in element order, so an output of an earlier filter was connected to this
            // pin before the flag changes, and an output of a later filter is connected
            // afterwards. An unknown filter or pin is passed over silently, unlike on the output
            // side.
            if (pin != nullptr) pin->setActive(active->IsTrue());
        }
    }
}

}  // namespace

// Works in a fixed order: parse, check everything, create the pipeline, add the configured
// filters, add the pipeline's own pins, then connect. Each later step finds filters by name and so
// depends on the filters having been added.
Pipeline* PipelineFactory::createFromJSON(char const* json) const {
    if (json == nullptr) throw std::invalid_argument("input data is null");
    // Owns the whole JSON tree. The references and C strings used below point into it, so it has
    // to outlive every step.
    rapidjson::Document document;
    // The iterative parser keeps its stack on the heap: deep nesting cannot exhaust the thread's.
    document.Parse<rapidjson::kParseIterativeFlag>(json);
    if (document.HasParseError()) {
        std::string const message = rapidjson::GetParseError_En(document.GetParseError());
        detail::logError(jsonCreateSignature, fmt::format("Failed to parse the input string: \nError(offset {}): {}",
                                                          document.GetErrorOffset(), message));
        throw std::runtime_error("Failed to parse the input string with error: " + message);
    }
    // From here on, members are read with operator[] and GetString without further tests; a member
    // newly read that way needs a matching rule in the check.
    PipelineDescriptionCheck().checkRoot(document);
    JsonValue const& description = document["pipeline"];

    std::string const className = description["className"].GetString();
    // Held by a smart pointer from the start, so an exception in a later step releases the
    // pipeline, and with it the filters it already owns.
    std::unique_ptr<Pipeline, FilterRelease> pipeline(create(className.c_str(), description["name"].GetString()));
    if (!pipeline) throw std::runtime_error("Failed to create the pipeline: " + className);
    // Once present, any value other than the literal true switches asynchronous mode off; an
    // absent member leaves the pipeline's default.
    if (JsonValue const* async = jsonMember(description, "isAsync")) pipeline->setAsync(async->IsTrue());

    if (JsonValue const* filters = jsonMember(description, "filters")) {
        auto& factory = FilterFactory::instance();
        for (auto const& element : filters->GetArray()) {
            JsonValue const* pluginPath = jsonMember(element, "pluginPath");
            // Loading comes before the factory call because the class may be one that the plug-in
            // provides. The path alone is not enough: "isPlugin" must be the literal true.
            if (jsonFlag(jsonMember(element, "isPlugin")) && pluginPath != nullptr) {
                factory.loadPlugins(pluginPath->GetString());
            }
            std::string const filterClass = element["className"].GetString();
            JsonValue const* name = jsonMember(element, "name");
            FilterPtr filter(factory.create(filterClass.c_str(), name != nullptr ? name->GetString() : nullptr));
            if (!filter) throw std::runtime_error("Failed to create the filter: " + filterClass);
            if (JsonValue const* isInline = jsonMember(element, "isInline")) filter->setInline(isInline->IsTrue());
            if (JsonValue const* active = jsonMember(element, "isActive")) filter->setActive(active->IsTrue());
            // Configured while this loop still owns the filter, so it joins the pipeline with its
            // flags and parameters set. If a step up to the add throws, the local pointer releases
            // the filter.
            setJsonParameters(*filter, element);
            pipeline->addFilter(std::move(filter));
        }
    }
    addPipelinePins<InputPin>(*pipeline, description, "inputPins", "input");
    addPipelinePins<OutputPin>(*pipeline, description, "outputPins", "output");
    connectJsonFilters(*pipeline, description);
    // Ownership leaves the smart pointer only after the last step that can throw, so the caller
    // gets a completed pipeline or an exception, never a partly built one.
    return pipeline.release();
}

}  // namespace quarn::filterChain

#undef RAPIDJSON_ASSERT
