// Script functions without an engine: texts kept and bounded, files read only when regular
// and small enough, every engine call "unsupported", no temporary file written.
#include "legacy/measure/CMScript.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CResourceValueSet.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace {

TEST(CScript, EveryEngineCallIsUnsupported) {
    VREX::CScript engine(VREX::CScript::SCRIPT_TYPE_MEASURE);
    EXPECT_EQ(engine.Type(), VREX::CScript::SCRIPT_TYPE_MEASURE);
    EXPECT_EQ(engine.Init(), ERR_UNSUPPORTED);
    EXPECT_EQ(engine.Compile(CText("/nonexistent.p")), ERR_UNSUPPORTED);
    EXPECT_EQ(engine.LoadProgram("/nonexistent.amx"), ERR_UNSUPPORTED);
    const unsigned char program[64] = {};
    EXPECT_EQ(engine.SetCode(program, sizeof program), ERR_UNSUPPORTED);
    void* code = nullptr;
    unsigned int size = 7;
    EXPECT_EQ(engine.GetCode(&code, size), ERR_UNSUPPORTED);
    EXPECT_EQ(size, 7u);
    // A const engine hands its program out through the same plain pointer.
    using ConstGetCode = unsigned int (VREX::CScript::*)(void**, unsigned int&) const;
    [[maybe_unused]] constexpr ConstGetCode kConstGetCode = &VREX::CScript::GetCode;
    EXPECT_EQ(std::as_const(engine).GetCode(&code, size), ERR_UNSUPPORTED);
    EXPECT_EQ(size, 7u);
    EXPECT_FALSE(engine.IsCompiled());
    VREX::CResourceValueSet arguments;
    EXPECT_EQ(engine.Execute("MF_PreCalc", arguments), ERR_UNSUPPORTED);
}

TEST(CMScript, KeepsItsTextsWithoutAnEngineAndWritesNoFile) {
    quarn::testing::ScratchDirectory scratch;
    const std::string tmp = scratch.path();
    mtest::MeasuredImage image(8, 8);
    bool active = true;
    CMScript* script = image.data->GetMScript(1, active);
    ASSERT_NE(script, nullptr);
    EXPECT_FALSE(active);
    EXPECT_EQ(script->GetCalcMask(), 0x0202);  // the standalone default mask 0xFFFF
    const CMScript fresh(nullptr, nullptr, mtest::kMain, nullptr, 9, CText(), nullptr, 0, CText(), nullptr);
    EXPECT_EQ(fresh.GetCalcMask(), 0x0002);
    EXPECT_EQ(fresh.GetValidCalcMask(), 0x0202);
    EXPECT_EQ(script->GetPrioFunc(), MFR_VALUE);

    EXPECT_EQ(script->SetScript(CText("main() { return 1; }")), ERR_UNSUPPORTED);
    CText text;
    script->GetScript(text);
    EXPECT_STREQ(text.AsChar(), "main() { return 1; }");
    EXPECT_FALSE(script->IsScriptValid());
    EXPECT_EQ(script->SetScriptParameters(CText()), ERR_OK);  // empty: nothing changes
    ASSERT_EQ(script->SetScriptParameters(CText("gain = 2")), ERR_OK);
    script->GetScriptParameters(text);
    EXPECT_STREQ(text.AsChar(), "gain = 2");
    VREX::CResourceValueSet arguments;
    EXPECT_EQ(script->ExecuteScript(CText("MF_Init"), arguments), ERR_UNSUPPORTED);
    VREX::CResourceValue code;
    EXPECT_EQ(script->GetScriptCode(code), ERR_OK);
    EXPECT_EQ(code.Type(), VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    EXPECT_EQ(code.GetSize(), 0u);
    EXPECT_EQ(script->PreCalc(image.basic, image.conv(), image.pixels.data(), image.functions()), 2u);

    // A text that would not fit one record entry beside the parameters is refused.
    const std::string huge(CMScript::kMaxTextBytes, 'x');
    EXPECT_EQ(script->SetScript(CText(huge.c_str())), ERR_BAD_DATA);
    // The bound counts the bytes of the text, also when it is given in wide form.
    const std::wstring wide(CMScript::kMaxTextBytes / 2 + 1, L'\u00e9');
    EXPECT_EQ(script->SetScript(CText(wide.c_str())), ERR_BAD_DATA);
    script->GetScript(text);
    EXPECT_STREQ(text.AsChar(), "main() { return 1; }");

    // Copies take the texts.
    bool ignored = false;
    CMScript* other = image.data->GetMScript(2, ignored);
    ASSERT_EQ(other->CopyContent(script), ERR_OK);
    other->GetScriptParameters(text);
    EXPECT_STREQ(text.AsChar(), "gain = 2");
    other->GetScript(text);
    EXPECT_STREQ(text.AsChar(), "main() { return 1; }");
    EXPECT_EQ(other->CopyContent(image.data->GetMFunc(MFUNC_SPOT, 1, ignored)), ERR_BAD_DATA);

    // No temporary file anywhere we can see: nothing was compiled.
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST(CMScript, ScriptFilesMustBeRegularAndSmallEnough) {
    quarn::testing::ScratchDirectory scratch;
    const std::string good = scratch / "good.p";
    std::ofstream(good) << "main() {}";
    const std::string empty = scratch / "empty.p";
    std::ofstream(empty) << "";
    const std::string large = scratch / "large.p";
    std::ofstream(large) << std::string(CMScript::kMaxTextBytes + 1, 'y');
    CMScript script(nullptr, nullptr, mtest::kMain, nullptr, 3, CText(), nullptr, 0, CText(), nullptr);
    const struct {
        std::string path;
        unsigned int status;
    } cases[] = {
        {scratch.path(), ERR_BAD_DATA},       // a folder
        {"/dev/zero", ERR_BAD_DATA},          // a device: never read
        {scratch / "absent.p", ERR_BAD_DATA},
        {empty, ERR_BAD_DATA},
        {large, ERR_BAD_DATA},
        {good, ERR_UNSUPPORTED},              // read, then no compiler
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(script.SetScriptFile(CText(c.path.c_str())), c.status);
    }
    CText text;
    script.GetScript(text);
    EXPECT_STREQ(text.AsChar(), "main() {}");
    script.GetScriptFile(text);
    EXPECT_STREQ(text.AsChar(), good.c_str());
}

}  // namespace
