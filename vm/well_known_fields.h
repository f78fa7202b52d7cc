#pragma once

// The well-known field numbers that the machine, its natives and the engine read and write. The
// class file's well-known field map says where each lives in an object; these are the numbers
// packages and engine agree on, and every read or write by number names one of them.

#include <cstdint>

enum WellKnownField : int32_t {
    // A layered sprite object: its first sprite and layers, and the box of the selected layers.
    kFieldSpriteFirst = 0,
    kFieldSpriteCount = 1,
    kFieldSpriteMask = 2,
    kFieldSpriteWidth = 3,
    kFieldSpriteHeight = 4,
    kFieldSpriteLeft = 5,
    kFieldSpriteTop = 6,
    // An image object: its image slot, size and loaded flag.
    kFieldImageHandle = 7,
    kFieldImageWidth = 8,
    kFieldImageHeight = 9,
    kFieldImageLoaded = 10,
    // The three fields that native 9 sets to 0; what they hold is the package's business.
    kFieldClearedFirst = 11,
    kFieldClearedLast = 13,
    // A string object: the dynamic text line that holds its text.
    kFieldStringLine = 14,
    // A JSON object: its JSON slot.
    kFieldJsonSlot = 15,
    // An HTTP request object: the connection slot (its worker) and the outcome.
    kFieldConnectionSlot = 16,
    kFieldRequestOutcome = 17,
    // A font object.
    kFieldFontSlot = 18,
    kFieldFontKind = 19,
    kFieldFontSpacing = 20,
    kFieldFontLineHeight = 21,
    kFieldFontSprite = 22,
    kFieldFontTextColor = 23,
    kFieldFontOutline = 24,
    kFieldFontOutlineColor = 25,
    // Read and write buffer objects: the byte buffer slot and the position in it.
    kFieldReadSlot = 26,
    kFieldReadPosition = 27,
    kFieldWriteSlot = 28,
    kFieldWritePosition = 29,
    // The global object's copy of the engine state, and the camera corner centerCamera works out.
    kFieldCameraX = 30,
    kFieldCameraY = 31,
    kFieldCameraCornerX = 32,
    kFieldCameraCornerY = 33,
    kFieldTileWidth = 34,
    kFieldTileHeight = 35,
    kFieldMapWidth = 36,
    kFieldMapHeight = 37,
    kFieldDefaultTileAttribute = 38,
    kFieldScreenWidth = 39,
    kFieldScreenHeight = 40,
    // An object with a thread: 1 while it has one, its run mode and the rectangle run mode 1
    // tests against the view.
    kFieldHasThread = 41,
    kFieldRunMode = 42,
    kFieldRunLeft = 43,
    kFieldRunRight = 44,
    kFieldRunTop = 45,
    kFieldRunBottom = 46,
    // The origin object of native 50's touch area.
    kFieldOriginX = 47,
    kFieldOriginY = 48,
    // A purchase object: its item name (a string object), state and listener.
    kFieldPurchaseName = 51,
    kFieldPurchaseState = 53,
    kFieldPurchaseListener = 56,
    // The global object: the stream volume a script set last.
    kFieldStreamVolume = 70,
    // A rect object (also the touch-area object).
    kFieldRectX = 71,
    kFieldRectY = 72,
    kFieldRectWidth = 73,
    kFieldRectHeight = 74,
    // The global object: the key codes of the touch area's eight directions and the touch-area
    // object.
    kFieldDragKeys = 75,
    kFieldTouchArea = 76,
    // The global object: the screen transition's state, the frame interval restored after it,
    // its rectangle and its easing curve.
    kFieldTransitionState = 77,
    kFieldTransitionFrameInterval = 78,
    kFieldTransitionX0 = 79,
    kFieldTransitionY0 = 80,
    kFieldTransitionX1 = 81,
    kFieldTransitionY1 = 82,
    kFieldTransitionCurve = 83,
};

// Run modes (kFieldRunMode): other values always run.
enum : int32_t {
    kRunWhileInView = 1,
    kRunNever = 2,
};
