#include "scene/package_mistakes.h"

#include <gtest/gtest.h>

#include <string>

#include "scene/scene_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_engine_services.h"

namespace {

// An engine whose running place the test sets.
class PlacedEngine : public IdleScriptEngine {
public:
    bool RunningPlaceKey(CodePlaceKey& key) const override
    {
        key = this->key;
        return running;
    }
    CString8 RunningPlace() override { return running ? CString8(place.c_str()) : CString8(); }

    bool running = true;
    CodePlaceKey key;
    std::string place;
};

size_t Warnings(const testsupport::LogCapture& log, const std::string& line)
{
    return log.Count([&](const std::string& seen) { return seen == line; });
}

// A mistake is told once for each place with the place, once where no code runs; a repeat
// where it was told leaves the record of told places as it was (nothing is inserted).
TEST(PackageMistakes, ARepeatIsNotToldAgainAndStoresNothing)
{
    testsupport::NullEngineServices services;
    SceneContext scene(services);
    PlacedEngine engine;
    scene.scriptEngine = &engine;
    testsupport::LogCapture log;
    struct Step {
        bool running;
        CodePlaceKey key;
        PackageMistake kind;
        size_t told;  // places told of after the step
    };
    const Step steps[] = {
        {true, {8, 0, 1, 0}, PackageMistake::kDivisionByZero, 1},
        {true, {8, 0, 1, 0}, PackageMistake::kDivisionByZero, 1},
        {true, {8, 0, 1, 0}, PackageMistake::kRemainderByZero, 2},
        {true, {8, 0, 2, 0}, PackageMistake::kDivisionByZero, 3},
        {true, {8, 0, 1, 0}, PackageMistake::kDivisionByZero, 3},
        {false, {8, 0, 1, 0}, PackageMistake::kDivisionByZero, 4},
        {false, {9, 9, 9, 9}, PackageMistake::kDivisionByZero, 4},
    };
    for (const Step& step : steps) {
        engine.running = step.running;
        engine.key = step.key;
        engine.place = "in object " + std::to_string(step.key.c) + " at pc=" + std::to_string(step.key.a);
        TellMistake(scene, step.kind, "Mistake %d", static_cast<int>(step.kind));
        EXPECT_EQ(scene.mistakes.Told(), step.told);
    }
    EXPECT_EQ(Warnings(log, "Mistake 0 (in object 1 at pc=8)"), 1u) << log.All();
    EXPECT_EQ(Warnings(log, "Mistake 1 (in object 1 at pc=8)"), 1u) << log.All();
    EXPECT_EQ(Warnings(log, "Mistake 0 (in object 2 at pc=8)"), 1u) << log.All();
    EXPECT_EQ(Warnings(log, "Mistake 0"), 1u) << log.All();

    // Told after the code ran, at the place it ran then.
    const CodePlaceKey ran{12, 0, 1, 0};
    TellMistakeAt(scene, PackageMistake::kNoTileSet, ran, CString8("in object 1 at pc=12"), "No tile set");
    TellMistakeAt(scene, PackageMistake::kNoTileSet, ran, CString8("in object 1 at pc=12"), "No tile set");
    EXPECT_EQ(Warnings(log, "No tile set (in object 1 at pc=12)"), 1u) << log.All();
    EXPECT_EQ(scene.mistakes.Told(), 5u);
}

}  // namespace
