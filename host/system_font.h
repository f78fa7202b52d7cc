// The system font: a face chosen by name, drawn as coverage for the engine to colour.
//
// Sizes follow the phone's font calls: a requested height > 0 is the cell height (ascent plus
// descent), < 0 the character height, 0 the default (a cell of 16 pixels). A drawn text puts
// its cell's top-left corner at the position given. Bold asks for weight 700, else 400.
// Antialiased faces give grey coverage (0..255); others give only 0 or 255.
//
// Two back-ends: FreeType with the face fontconfig matches for the name (DejaVu Sans on a
// stock Debian for "Tahoma"), and a built-in test face whose every measure is fixed, so that
// tests and golden frames never depend on an installed face.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

// A coverage plane over a rectangle of the caller's surface: cells[(y - top) * width + (x - left)]
// for left <= x < left + width, top <= y < top + height.
struct TextCoverage {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> cells;

    // Sizes the plane to the rectangle and clears it (an empty rectangle gives no cells).
    void Reset(int32_t x, int32_t y, int32_t w, int32_t h);
    uint8_t At(int32_t x, int32_t y) const;
};

class SystemFont {
public:
    // Never null: when no face can be opened the test face stands in.
    static std::unique_ptr<SystemFont> Open(const std::string& face, int32_t height, bool bold,
                                            bool italic, bool antialiased);
    virtual ~SystemFont() = default;

    virtual int32_t Ascent() const = 0;
    virtual int32_t Descent() const = 0;
    int32_t CellHeight() const { return Ascent() + Descent(); }
    // Pen advance of the first count units of the text.
    virtual int32_t TextWidth(const char16_t* text, int32_t count) = 0;
    // Adds the text's coverage, its cell's top-left corner at (x, y), to the plane: each cell
    // keeps the larger of its value and the glyph's. Parts outside the plane are dropped.
    virtual void Render(const char16_t* text, int32_t count, int32_t x, int32_t y,
                        TextCoverage& plane) = 0;
    // Which face draws: the file FreeType opened, or "test face".
    virtual std::string Description() const = 0;
};

// Opens the desktop's font library (fontconfig) once for the process: finds the program's own
// faces and lists the installed ones. Called at start-up; later Opens never reach the library:
// a face name asked for later takes the installed face of that family nearest in weight and
// slant, else the default face. Nothing to do with the test face. Returns why the library gave
// no faces when it failed (every face is then the test face), else "". Called while the program
// has one thread (it forks a child that reads the library).
std::string OpenSystemFont();

// Makes every later Open use the test face (tests select it; so does CORVELLO_TEST_FACE=1 in
// the environment, for whole-program runs).
void UseSystemFontTestFace(bool on);
bool IsSystemFontTestFace();

// The test face's measures for a requested height, for tests that state them.
struct TestFaceMeasures {
    int32_t ascent = 0;
    int32_t descent = 0;
    int32_t advance = 0;       // every character but the space (bold adds 1)
    int32_t spaceAdvance = 0;  // the space (bold adds 1)
};
TestFaceMeasures TestFaceMeasuresFor(int32_t height, bool bold);

}  // namespace host
