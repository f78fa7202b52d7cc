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

// A mistake made at many places, frame after frame, as a sprite drawn past the set in a loop over
// objects: each place is told once, in the first frame, and the later frames tell nothing and
// store nothing, also after the record of places has grown well past its first size. The draws
// that reach the sprite check tell the same way.
TEST(PackageMistakes, ManyPlacesAreEachToldOnceOverManyFrames)
{
    testsupport::NullEngineServices services;
    SceneContext scene(services);
    PlacedEngine engine;
    scene.scriptEngine = &engine;
    testsupport::LogCapture log;
    constexpr int32_t kPlaces = 3000;
    for (int frame = 0; frame < 3; ++frame) {
        for (int32_t place = 0; place < kPlaces; ++place) {
            // Places that differ in any one part of their key: the pc, the object, the module.
            engine.key = {place % 1000, 0, place / 1000, place % 7};
            engine.place = "place " + std::to_string(place);
            TellInvalidSprite(scene, 40000 + place);
        }
        EXPECT_EQ(scene.mistakes.Told(), static_cast<size_t>(kPlaces)) << "frame " << frame;
    }
    const size_t told = log.Count([](const std::string& line) {
        return line.find("drawn, but the module has no sprites: nothing is drawn (place ") != std::string::npos;
    });
    EXPECT_EQ(told, static_cast<size_t>(kPlaces));
    EXPECT_TRUE(log.Saw("Sprite 42999 drawn, but the module has no sprites: nothing is drawn (place 2999)")) << log.All();
}

}  // namespace
