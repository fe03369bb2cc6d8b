// Pipelines built from JSON descriptions.

#include "core/filterchain/PipelineFactory.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/PluginLoader.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/PluginFolder.h"
#include "tests/core/filterchain/TestFilters.h"

namespace quarn::filterChain {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using test::linesLoggedBy;

// A filter that keeps every parameter set on it (and refuses the name "refused"), and counts
// its live instances.
class JsonProbeFilter : public GenericFilter {
public:
    // Shared by every test in the process. The constructor raises it and the destructor lowers it,
    // so any value above zero after a test means a probe was left behind.
    static inline int live = 0;
    // Has the shape registerStatic takes: a plain function returning a new object. The caller owns
    // the raw pointer and gives it back through release(), which deletes it.
    static Filter* create() { return new JsonProbeFilter(); }
    JsonProbeFilter() {
        ++live;
        setName("JsonProbeFilter");
        // The pins exist from construction, so a description can refer to "input", "output" and
        // "second" without asking for pins to be made. Two outputs let a test connect one and
        // switch off the other, or lead a chain through either.
        addInputPin("input", this, {}, {}, {});
        addOutputPin("output", this, {}, {}, {});
        addOutputPin("second", this, {}, {}, {});
    }
    ~JsonProbeFilter() override { --live; }
    char const* getDescription() const override { return "probe"; }
    void release() override { delete this; }
    void setParameter(Parameter const& parameter) override {
        // The throw comes before the map is touched, so a refused parameter leaves no entry. It
        // also gives the tests a filter that rejects a parameter of a valid type.
        if (std::string(parameter.getName()) == "refused") throw std::invalid_argument("Unsupported parameter name: refused");
        // Setting the same name again replaces the earlier value.
        parameters[parameter.getName()] = parameter;
    }
    std::map<std::string, Parameter> parameters;

protected:
    // The tests here look at how a chain is built and deliver no objects through it, so an empty
    // result is enough.
    FilterResult updateImpl(Object const&, InputPin const&) override { return {}; }
};

// A pipeline type that counts its live instances.
class CountingPipeline : public GenericPipeline {
public:
    // Kept apart from the probe count, so a failed build shows whether the pipeline itself or one
    // of its filters survived.
    static inline int live = 0;
    static Pipeline* create(char const* name) { return new CountingPipeline(name); }
    explicit CountingPipeline(char const* name) : GenericPipeline(name) { ++live; }
    ~CountingPipeline() override { --live; }
    void release() override { delete this; }
};

// Fixture that registers the two counting types and checks after each test that none of their
// objects is left. The tests hold only the pipeline, so a probe count of zero also shows that the
// filters go when their pipeline is released.
class PipelineJson : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Both names have to be registered before any
    // description mentions them, and the factories are reached through instance(), so the
    // registration holds for all tests that follow.
    static void SetUpTestSuite() {
        FilterFactory::instance().registerStatic("JsonProbeFilter", &JsonProbeFilter::create);
        PipelineFactory::instance().registerStatic("CountingPipeline", &CountingPipeline::create);
    }
    // Runs after the test body has returned, when pipelines held in its local variables are
    // already released. Zero is therefore expected even if a test did not reset its pipeline.
    void TearDown() override {
        EXPECT_EQ(JsonProbeFilter::live, 0);
        EXPECT_EQ(CountingPipeline::live, 0);
    }

    using PipelinePtr = std::unique_ptr<Pipeline, FilterRelease>;
    // Ownership is taken in the same expression that creates the pipeline, so a failing assertion
    // later in a test can't leak it.
    static PipelinePtr build(std::string const& json) {
        return PipelinePtr(PipelineFactory::instance().createFromJSON(json.c_str()));
    }
    // The name must belong to a probe: the cast to a reference throws std::bad_cast for a filter
    // of another type. The reference is valid only as long as the pipeline lives.
    static JsonProbeFilter& probe(Pipeline& pipeline, char const* name) {
        return dynamic_cast<JsonProbeFilter&>(*pipeline.getFilter(name));
    }
    // Returns the message of the expected exception type. An exception of another type passes
    // through and fails the test, so the template argument is part of what is checked. If the
    // build succeeds, the temporary pipeline is released at once and the text "no exception" fails
    // the comparison with the expected message.
    template <typename Exception>
    static std::string refusal(std::string const& json) {
        try {
            build(json);
        } catch (Exception const& error) {
            return error.what();
        }
        return "no exception";
    }
};

// Puts the filters inside the array and the extra text after its closing bracket, still inside the
// pipeline object. The extra text must therefore start with a comma: ", \"inputPins\": []" gives
// "filters": [...], "inputPins": [].
std::string withFilters(std::string const& filters, std::string const& extra = "") {
    return R"({"pipeline": {"className": "CountingPipeline", "name": "p", "filters": [)" + filters + "]" + extra + "}}";
}

TEST_F(PipelineJson, AMinimalDescriptionGivesAnEmptyPipelineAndIsAsyncTakesOnlyTrue) {
    // The key "unknown" has no meaning to the factory and must be passed over without a refusal.
    // The "filters" key is left out altogether, which has to count as no filters.
    auto pipeline = build(R"({"pipeline": {"className": "Pipeline", "name": "p", "unknown": [1, 2]}})");
    ASSERT_NE(dynamic_cast<GenericPipeline*>(pipeline.get()), nullptr);
    EXPECT_STREQ(pipeline->getName(), "p");
    EXPECT_EQ(pipeline->getNumFilters(), 0);
    EXPECT_FALSE(pipeline->isAsync());
    struct Case { char const* value; bool async; };
    // Only the JSON literal true switches the flag on. The number 1, the string "true" and null
    // all read as false and are not refused, unlike a parameter's "type", where a string is an
    // error.
    for (Case const c : {Case{"1", false}, Case{"true", true}, Case{"\"true\"", false}, Case{"null", false}}) {
        SCOPED_TRACE(c.value);
        auto made = build(std::string(R"({"pipeline": {"className": "Pipeline", "name": "p", "isAsync": )") + c.value + "}}");
        EXPECT_EQ(made->isAsync(), c.async);
    }
}

// Builds one probe with a single parameter "v" for each row, then compares the type of the stored
// parameter and its value.
TEST_F(PipelineJson, ParametersAreBuiltByTheirTypeNumber) {
    struct Case {
        int type;
        char const* value;
        Parameter::PARAMETER_TYPE built;
        std::function<void(Parameter const&)> check;
    };
    // Integers too wide for their type keep their low bits: 300 - 256 = 44, 70000 - 65536 = 4464,
    // 65537 - 65536 = 1 and 4294967297 - 4294967296 = 1, while -1 becomes 255 or 4294967295. Type
    // 13 gives a TYPE_INTEGER just as type 5 does. Type 9 takes only the literal true, so 1 gives
    // false. The blob ends at the escaped zero character, which leaves "ab" with a size of 2.
    std::vector<Case> const cases = {
        {1, "300", Parameter::TYPE_CHAR, [](Parameter const& p) { EXPECT_EQ(p.getAsChar(), 44); }},
        {2, "-1", Parameter::TYPE_UNSIGNED_CHAR, [](Parameter const& p) { EXPECT_EQ(p.getAsUnsignedChar(), 255); }},
        {3, "70000", Parameter::TYPE_SHORT, [](Parameter const& p) { EXPECT_EQ(p.getAsShort(), 4464); }},
        {4, "65537", Parameter::TYPE_UNSIGNED_SHORT, [](Parameter const& p) { EXPECT_EQ(p.getAsUnsignedShort(), 1); }},
        {5, "70000", Parameter::TYPE_INTEGER, [](Parameter const& p) { EXPECT_EQ(p.getAsInteger(), 70000); }},
        {6, "-1", Parameter::TYPE_UNSIGNED_INTEGER,
         [](Parameter const& p) { EXPECT_EQ(p.getAsUnsignedInteger(), 4294967295u); }},
        {7, "-9000000000", Parameter::TYPE_LONG_INTEGER,
         [](Parameter const& p) { EXPECT_EQ(p.getAsLongInteger(), -9000000000L); }},
        {8, "18446744073709551615", Parameter::TYPE_UNSIGNED_LONG_INTEGER,
         [](Parameter const& p) { EXPECT_EQ(p.getAsUnsignedLongInteger(), 18446744073709551615UL); }},
        {9, "1", Parameter::TYPE_BOOLEAN, [](Parameter const& p) { EXPECT_FALSE(p.getAsBoolean()); }},
        {9, "true", Parameter::TYPE_BOOLEAN, [](Parameter const& p) { EXPECT_TRUE(p.getAsBoolean()); }},
        {10, "2.5", Parameter::TYPE_FLOAT, [](Parameter const& p) { EXPECT_EQ(p.getAsFloat(), 2.5f); }},
        {11, "7", Parameter::TYPE_DOUBLE, [](Parameter const& p) { EXPECT_EQ(p.getAsDouble(), 7.0); }},
        {12, "\"text\"", Parameter::TYPE_STRING, [](Parameter const& p) { EXPECT_STREQ(p.getAsString(), "text"); }},
        {13, "4294967297", Parameter::TYPE_INTEGER, [](Parameter const& p) { EXPECT_EQ(p.getAsInteger(), 1); }},
        {14, "\"ab\\u0000cd\"", Parameter::TYPE_BLOB, [](Parameter const& p) { EXPECT_EQ(p.getSize(), 2); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.value);
        // The value goes into the JSON as it stands, so string rows carry their own quotes. The
        // zero in the blob row is still a backslash escape at this point and doesn't cut the text
        // short in c_str().
        auto pipeline = build(withFilters(R"({"className": "JsonProbeFilter", "name": "f", "parameters": [{"name": "v", "type": )" +
                                          std::to_string(c.type) + R"(, "value": )" + c.value + "}]}"));
        auto const& parameters = probe(*pipeline, "f").parameters;
        // Has to stop the test when the entry is missing, because at() below would throw
        // std::out_of_range.
        ASSERT_EQ(parameters.count("v"), 1u);
        EXPECT_EQ(parameters.at("v").getType(), c.built);
        c.check(parameters.at("v"));
    }
}

TEST_F(PipelineJson, ParametersThatCannotBeSetAreLoggedAndSkipped) {
    std::vector<test::LogLine> lines;
    // Declared outside the lambda so the pipeline outlives the log capture and can be examined
    // afterwards.
    PipelinePtr pipeline;
    lines = linesLoggedBy([&] {
        // Types 0 and 15 lie just outside the accepted range of 1 to 14. The good parameter comes
        // last, so finding it shows that the ones before it didn't end the loop.
        pipeline = build(withFilters(R"({"className": "JsonProbeFilter", "name": "f", "parameters": [
            {"name": "zero", "type": 0, "value": 1}, {"name": "fifteen", "type": 15, "value": "x"},
            {"name": "refused", "type": 5, "value": 1}, {"name": "kept", "type": 5, "value": 2}]})"));
    });
    // Three bad parameters give four lines: "refused" is logged once for the exception the filter
    // threw and once for the parameter that could not be set. The matcher wants exactly these
    // lines in this order.
    EXPECT_THAT(lines, ElementsAre(test::error("[PipelineFactory::createFromJSON]: Unsupported parameter type: 0"),
                                   test::error("[PipelineFactory::createFromJSON]: Unsupported parameter type: 15"),
                                   test::error("[PipelineFactory::createFromJSON]: Caught an exception: Unsupported "
                                               "parameter name: refused"),
                                   test::error("[PipelineFactory::createFromJSON]: Failed to set parameter: refused")));
    auto const& parameters = probe(*pipeline, "f").parameters;
    EXPECT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters.at("kept").getAsInteger(), 2);
}

// One description covers the flags of filters and pins, connections between filters and pins
// published by the pipeline. Filter a connects to b, which is listed after it, so connections
// can't depend on the target having been listed first.
TEST_F(PipelineJson, FilterFlagsPinsAndConnections) {
    std::vector<test::LogLine> lines;
    PipelinePtr pipeline;
    lines = linesLoggedBy([&] {
        pipeline = build(withFilters(R"(
            {"className": "JsonProbeFilter", "name": "a", "isInline": true, "isActive": 1, "outputPins": [
                {"name": "output", "connection": {"filterName": "b", "pinName": "input"}},
                {"name": "second", "isActive": false, "connection": {"filterName": "b", "pinName": "input"}},
                {"name": "ghost", "isActive": false},
                {"name": "loose"}]},
            {"className": "JsonProbeFilter", "name": "b", "inputPins": [{"name": "input", "isActive": false},
                                                                         {"name": "nothing"}]},
            {"className": "CUDAIdentityFilter"})",
                                     R"(, "inputPins": [{"name": "in", "connection": {"filterName": "a", "pinName": "input"}, "isActive": false}],
                                         "outputPins": [{"name": "out", "connection": {"filterName": "b", "pinName": "output"}}])"));
    });
    // The probe has no pins called "ghost", "loose" or "nothing", but the missing-pin warning
    // comes only for "ghost", the one of the three entries that sets isActive.
    EXPECT_THAT(lines, ElementsAre(test::warning("[PipelineFactory::createFromJSON]: Filter a doesn't have a pin with name ghost"),
                                   test::warning("[PipelineFactory::createFromJSON]: Don't have a connection field")));
    Filter& a = *pipeline->getFilter("a");
    Filter& b = *pipeline->getFilter("b");
    EXPECT_EQ(pipeline->getNumFilters(), 3);
    // The third filter has no "name" in the description, so it keeps the name it gave itself,
    // which differs from its className. It is looked up by index, which follows the order in the
    // description.
    EXPECT_STREQ(pipeline->getFilter(2)->getName(), "IdentityFilter");
    EXPECT_TRUE(a.isInline());
    // The description says "isActive": 1, and a number is not the literal true, so the filter ends
    // up switched off.
    EXPECT_FALSE(a.isActive());
    EXPECT_EQ(a.getPin("output")->getConnected(), b.getPin("input"));
    EXPECT_FALSE(a.getPin("second")->isActive());
    // The entry does carry a connection, but an output described as inactive is left unconnected.
    EXPECT_FALSE(a.getPin("second")->isConnected());
    // An inactive input is treated differently from an inactive output: a's "output" stays
    // connected to it, as checked above.
    EXPECT_FALSE(b.getPin("input")->isActive());
    ASSERT_NE(pipeline->getPin("in"), nullptr);
    EXPECT_FALSE(pipeline->getPin("in")->isActive());
    // The pipeline publishes b's own output pin under the new name "out"; the pointers are equal,
    // so changes to one are changes to the other.
    EXPECT_EQ(pipeline->getPin("out"), b.getPin("output"));
}

// These descriptions are well formed and fail only when the pipeline is put together. That is
// reported as std::runtime_error, whereas a malformed description gives std::invalid_argument.
TEST_F(PipelineJson, FailuresAfterCreationReleaseEverything) {
    struct Case { std::string json; char const* message; };
    // Several rows fail with a filter already listed before the faulty part, so there may be
    // something to give back. A pin name of the wrong direction is refused too: "output" is not
    // accepted as an input, nor "input" as an output. The last row asks for a new pin by
    // majorStreamType, which the probe doesn't support.
    Case const cases[] = {
        {R"({"pipeline": {"className": "NoPipeline", "name": "p"}})", "Failed to create the pipeline: NoPipeline"},
        {withFilters(R"({"className": "JsonProbeFilter", "name": "a"}, {"className": "NoSuchFilter"})"),
         "Failed to create the filter: NoSuchFilter"},
        {withFilters(R"({"className": "JsonProbeFilter", "name": "a"})",
                     R"(, "inputPins": [{"name": "in", "connection": {"filterName": "x", "pinName": "input"}}])"),
         "Couldn't find filter: x in the pipeline"},
        {withFilters(R"({"className": "JsonProbeFilter", "name": "a"})",
                     R"(, "inputPins": [{"name": "in", "connection": {"filterName": "a", "pinName": "output"}}])"),
         "Couldn't get the input pin: output from filter: a"},
        {withFilters(R"({"className": "JsonProbeFilter", "name": "a"})",
                     R"(, "outputPins": [{"name": "o", "connection": {"filterName": "a", "pinName": "input"}}])"),
         "Couldn't get the output pin: input from filter: a"},
        {withFilters(R"({"className": "JsonProbeFilter", "name": "a", "outputPins": [
                         {"name": "output", "connection": {"filterName": "x", "pinName": "input"}}]})"),
         "Couldn't find filter: x in the pipeline"},
        {withFilters(R"({"className": "JsonProbeFilter", "name": "a", "outputPins": [
                         {"name": "output", "connection": {"filterName": "a", "pinName": "nothing"}}]})"),
         "Couldn't connect output pin: output of filter: a with input pin: nothing of filter: a"},
        {withFilters(R"({"className": "JsonProbeFilter", "name": "a", "outputPins": [
                         {"name": "made", "majorStreamType": 4, "connection": {"filterName": "a", "pinName": "input"}}]})"),
         "Failed to create pin, only FormatDemuxFilter are supported at the moment"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(refusal<std::runtime_error>(c.json), c.message);
        // Checked in every round and not just in TearDown, so the trace names the description that
        // left something behind.
        EXPECT_EQ(JsonProbeFilter::live, 0);
        EXPECT_EQ(CountingPipeline::live, 0);
    }
}

// A description whose connections form a cycle would hand its first object round it without
// end: the connection that closes the cycle is refused, and nothing of the pipeline is left.
TEST_F(PipelineJson, ConnectionsThatFormACycleAreRefused) {
    // Describes a probe whose given output pin leads to the "input" of another filter. For
    // example, filter("a", "output", "b") connects a to b.
    auto const filter = [](char const* name, char const* pin, char const* to) {
        return std::string(R"({"className": "JsonProbeFilter", "name": ")") + name +
               R"(", "outputPins": [{"name": ")" + pin + R"(", "connection": {"filterName": ")" + to +
               R"(", "pinName": "input"}}]})";
    };
    struct Case { std::string json; char const* message; };
    // The message names the connection that closes the cycle, not the first one in it: with a to b
    // already made, b to a is refused. A filter connected to itself is the shortest cycle. The
    // third row passes through b's "second" pin, so looking only at the pin called "output" would
    // miss it.
    Case const cases[] = {
        {withFilters(filter("a", "output", "b") + ", " + filter("b", "output", "a")),
         "Couldn't connect output pin: output of filter: b with input pin: input of filter: a"},
        {withFilters(filter("a", "second", "a")),
         "Couldn't connect output pin: second of filter: a with input pin: input of filter: a"},
        {withFilters(filter("a", "output", "b") + ", " + filter("b", "second", "c") + ", " + filter("c", "output", "a")),
         "Couldn't connect output pin: output of filter: c with input pin: input of filter: a"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(refusal<std::runtime_error>(c.json), c.message);
        EXPECT_EQ(JsonProbeFilter::live, 0);
        EXPECT_EQ(CountingPipeline::live, 0);
    }
    // The same filters in a line are connected.
    auto pipeline = build(withFilters(filter("a", "output", "b") + ", " + filter("b", "second", "c") +
                                      R"(, {"className": "JsonProbeFilter", "name": "c"})"));
    // The links a to b and b to c are the same as in the three-filter cycle above. They hold here
    // because c has no connection back to a.
    EXPECT_EQ(probe(*pipeline, "b").getPin("second")->getConnected(), probe(*pipeline, "c").getPin("input"));
}

// Each message starts with the path to the faulty value, made of the keys and zero-based array
// positions that lead to it. A fault in the second filter, for example, is reported under
// pipeline.filters[1].
TEST_F(PipelineJson, MalformedDescriptionsAreRefusedWithTheirPathBeforeAnythingIsCreated) {
    struct Case { std::string json; std::string message; };
    std::string const probeA = R"({"className": "JsonProbeFilter", "name": "a"})";
    // Type numbers must be written as integers, so both "5" and 5.0 are refused. The value 1e30 is
    // a number but doesn't fit into 64 bits. A filter needs a "name" once it has outputPins; the
    // rows with only parameters leave it out and are refused for other reasons. The last row nests
    // arrays 100000 deep and must still end in an ordinary refusal.
    std::vector<Case> const cases = {
        {"[1]", "root: expected an object"},
        {R"({"other": 1})", "No pipeline node exists"},
        {R"({"pipeline": []})", "pipeline: expected an object"},
        {R"({"pipeline": {"name": "p"}})", "pipeline.className: missing"},
        {R"({"pipeline": {"className": 5, "name": "p"}})", "pipeline.className: expected a string"},
        {R"({"pipeline": {"className": "CountingPipeline", "name": "p", "filters": {}}})",
         "pipeline.filters: expected an array"},
        {withFilters(probeA + R"(, 7)"), "pipeline.filters[1]: expected an object"},
        {withFilters(probeA + R"(, {"name": "b"})"), "pipeline.filters[1].className: missing"},
        {withFilters(probeA + R"(, {"className": "JsonProbeFilter", "parameters": [{"name": "v", "type": "5", "value": 1}]})"),
         "pipeline.filters[1].parameters[0].type: expected an integer"},
        {withFilters(R"({"className": "JsonProbeFilter", "parameters": [{"name": "v", "type": 5.0, "value": 1}]})"),
         "pipeline.filters[0].parameters[0].type: expected an integer"},
        {withFilters(R"({"className": "JsonProbeFilter", "parameters": [{"name": "v", "type": 5, "value": "1"}]})"),
         "pipeline.filters[0].parameters[0].value: expected an integer of at most 64 bits"},
        {withFilters(R"({"className": "JsonProbeFilter", "parameters": [{"name": "v", "type": 7, "value": 1e30}]})"),
         "pipeline.filters[0].parameters[0].value: expected an integer of at most 64 bits"},
        {withFilters(R"({"className": "JsonProbeFilter", "parameters": [{"name": "v", "type": 11, "value": "2"}]})"),
         "pipeline.filters[0].parameters[0].value: expected a number"},
        {withFilters(R"({"className": "JsonProbeFilter", "parameters": [{"name": "v", "type": 12, "value": 2}]})"),
         "pipeline.filters[0].parameters[0].value: expected a string"},
        {withFilters(R"({"className": "JsonProbeFilter", "parameters": [{"name": "v", "type": 9}]})"),
         "pipeline.filters[0].parameters[0].value: missing"},
        {withFilters(R"({"className": "JsonProbeFilter", "parameters": [{"type": 9, "value": true}]})"),
         "pipeline.filters[0].parameters[0].name: missing"},
        {withFilters(R"({"className": "JsonProbeFilter", "outputPins": [{"name": "output"}]})"),
         "pipeline.filters[0].name: missing"},
        {withFilters(R"({"className": "JsonProbeFilter", "name": "a", "outputPins": [{"name": "output", "majorStreamType": "4"}]})"),
         "pipeline.filters[0].outputPins[0].majorStreamType: expected an integer"},
        {withFilters(R"({"className": "JsonProbeFilter", "name": "a", "outputPins": [{"name": "output", "connection": {"filterName": "a"}}]})"),
         "pipeline.filters[0].outputPins[0].connection.pinName: missing"},
        {withFilters(probeA, R"(, "outputPins": [{"name": "o", "connection": []}])"),
         "pipeline.outputPins[0].connection: expected an object"},
        {withFilters(R"({"className": "JsonProbeFilter", "isPlugin": true, "pluginPath": 1})"),
         "pipeline.filters[0].pluginPath: expected a string"},
        {withFilters(std::string(100000, '[') + std::string(100000, ']')), "pipeline.filters[0]: expected an object"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(refusal<std::invalid_argument>(c.json), c.message);
        EXPECT_EQ(JsonProbeFilter::live, 0);
        EXPECT_EQ(CountingPipeline::live, 0);
    }
    // The text "null" is valid JSON for a value that isn't an object, so it gets the same message
    // as an array would. It differs from the null pointer below, which has a message of its own.
    EXPECT_EQ(refusal<std::invalid_argument>("null"), "root: expected an object");
    try {
        // Called directly because build() takes a std::string and could not pass a null pointer
        // on.
        PipelineFactory::instance().createFromJSON(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& error) {
        EXPECT_STREQ(error.what(), "input data is null");
    }
}

// Both texts break off too early, so the fault lies at their end and the offset equals the length:
// 13 for the first, 100000 for the second. The offset appears only in the log; the exception
// carries just the reason.
TEST_F(PipelineJson, MalformedJsonIsLoggedWithItsOffset) {
    for (std::string const& text : {std::string(R"({"pipeline": )"), std::string(100000, '[')}) {
        std::string message;
        auto const lines = linesLoggedBy([&] { message = refusal<std::runtime_error>(text); });
        EXPECT_EQ(message, "Failed to parse the input string with error: Invalid value.");
        // The expected text includes the function's return type and signature and is compared
        // exactly, so it has to follow any change to them.
        EXPECT_THAT(lines, ElementsAre(test::error(
                               "[quarn::filterChain::Pipeline *quarn::filterChain::PipelineFactory::createFromJSON(const "
                               "char *)]: Failed to parse the input string: \nError(offset " +
                               std::to_string(text.size()) + "): Invalid value.")));
    }
}

TEST_F(PipelineJson, PlugInsLoadOnlyFromConfiguredFolders) {
    test::PluginFolder folder;
    folder.copy("testfilter", "libtestfilter.so");
    auto& factory = FilterFactory::instance();
    // Starts with no folder configured, so even a folder that does hold the plug-in must be
    // refused.
    setPluginDirectories({});
    std::string const json = withFilters(R"({"className": "CPUTestFilter", "isPlugin": true, "pluginPath": ")" +
                                         folder.path() + R"("})");
    std::string message;
    auto const lines = linesLoggedBy([&] { message = refusal<std::runtime_error>(json); });
    EXPECT_EQ(message, "Failed to create the filter: CPUTestFilter");
    // Other lines may be logged during the failed build, so this looks for one matching line and
    // leaves the rest open.
    EXPECT_THAT(lines, Contains(::testing::Field(&test::LogLine::message,
                                                 HasSubstr("Plug-in folder \"" + folder.path() +
                                                           "\" is not configured; nothing was loaded from it"))));
    // A missing filter alone would not prove that the library stayed unloaded; this checks that
    // the plug-in's code did not run.
    EXPECT_FALSE(folder.ran("testfilter"));

    // A missing folder loads nothing and the filter is created as usual.
    auto pipeline = build(withFilters(R"({"className": "JsonProbeFilter", "isPlugin": true, "pluginPath": "/no/such/folder"})"));
    EXPECT_EQ(pipeline->getNumFilters(), 1);
    pipeline.reset();

    // The description is the same one that was refused above. Only the configured folders have
    // changed, so they decide whether it succeeds.
    setPluginDirectories({folder.path()});
    auto loaded = build(json);
    EXPECT_TRUE(folder.ran("testfilter"));
    // The text comes from the plug-in, which shows that the created filter is the one it supplies.
    EXPECT_STREQ(loaded->getFilter(0)->getDescription(), "A filter from a test plug-in");
    (void)factory;
}

}  // namespace
}  // namespace quarn::filterChain

namespace quarn::filterChain {
namespace {

TEST_F(PipelineJson, MajorStreamTypeMakesTheMissingOutputsOfADemultiplexer) {
    auto pipeline = build(withFilters(R"(
        {"className": "FormatDemuxFilter", "name": "d", "outputPins": [
            {"name": "IR", "majorStreamType": 4, "connection": {"filterName": "a", "pinName": "input"}},
            {"name": "Frame", "majorStreamType": 1, "connection": {"filterName": "b", "pinName": "input"}}]},
        {"className": "JsonProbeFilter", "name": "a"}, {"className": "JsonProbeFilter", "name": "b"})"));
    Filter& demux = *pipeline->getFilter("d");
    // Two of the three pins are the outputs named in the description; the third is the
    // demultiplexer's own.
    EXPECT_EQ(demux.getNumPins(), 3);
    ASSERT_NE(demux.getPin("IR"), nullptr);
    EXPECT_EQ(demux.getPin("IR")->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::cpu));
    // The demultiplexer is listed before the filters it feeds, so its new pins must be connected
    // after those filters exist.
    EXPECT_EQ(demux.getPin("IR")->getConnected(), pipeline->getFilter("a")->getPin("input"));
    EXPECT_EQ(demux.getPin("Frame")->getConnected(), pipeline->getFilter("b")->getPin("input"));
    // Released now so that the counts at the end of the test speak only for the refused build.
    pipeline.reset();

    // A stream type without a data type: the demultiplexer's refusal, and nothing is left.
    std::string message;
    (void)linesLoggedBy([&] {  // the refusal is logged; the log is not the point here
        // The demultiplexer's own exception type comes through unchanged. This failure is
        // therefore std::invalid_argument, although it happens while the chain is being built.
        message = refusal<std::invalid_argument>(withFilters(R"(
            {"className": "FormatDemuxFilter", "name": "d", "outputPins": [
                {"name": "X", "majorStreamType": 5, "connection": {"filterName": "a", "pinName": "input"}}]},
            {"className": "JsonProbeFilter", "name": "a"})"));
    });
    // Only the end of the message is fixed; whatever the demultiplexer puts in front of it is left
    // open.
    EXPECT_THAT(message, ::testing::EndsWith("No data type specified"));
    EXPECT_EQ(JsonProbeFilter::live, 0);
    EXPECT_EQ(CountingPipeline::live, 0);
}

}  // namespace
}  // namespace quarn::filterChain
