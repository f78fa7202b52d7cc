#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/sound_manager.h"
#include "core/buffer.h"
#include "core/string8.h"
#include "graphics/image_cache.h"
#include "net/download_worker.h"
#include "platform/contact_lists.h"
#include "platform/vibration.h"
#include "scene/back_buf.h"
#include "scene/draw_list.h"
#include "scene/level.h"
#include "scene/object_set.h"
#include "scene/text/text_constants.h"
#include "scene/text/text_lines.h"
#include "scene/text/text_table.h"
#include "script/chess_game.h"

class CEngineControl;
class CImage;

struct FrameRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The state of one run of the engine. CEngineControl::InitEngine makes a new one for every
// start and restart, so a restart begins from a clean state. Members of later subsystems hold
// what their owners need so far; every plain field starts at zero unless Reset names a value.
class EngineContext {
public:
    explicit EngineContext(CEngineControl* owner);
    ~EngineContext();

    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    // Gives every field its start value; run once, by the constructor.
    void Reset();
    // Deletes the command interpreter's script objects and their tables.
    void DeleteScriptObjects();
    // The owner's HTTP worker pool.
    void DeleteHttpWorkers();

    CEngineControl* GetOwner() const { return owner; }

    CBuffer<CString8> textSlots;
    CBuffer<CString8> textSlots2;
    int32_t runningPackageId = 0;
    bool restartRequested = false;
    bool restartFlagAfter = false;
    CImageCache imageCache;
    // No key is built in: the network layer takes its default from the configuration, and the
    // encrypted mode stays off until a script sets its own key.
    CString8 bodyKey;
    bool encryptBodies = false;
    std::vector<FrameRect> frameRects;
    int32_t schedulerField0 = 0;
    int32_t schedulerField1 = 0;
    bool schedulerByte = false;
    int32_t minPriority = 0;
    FrameRect fullRect;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    int32_t fadeLength = 0;
    int32_t fadeStep = 0;
    int32_t fadeDelay = 0;
    std::unique_ptr<CImage> fadeImage;
    std::unique_ptr<CImage> capturedFrame;
    bool transitionCapture = false;
    bool transitionActive = false;
    bool transitionFromReady = false;
    bool transitionToReady = false;
    int32_t transitionDuration = 0;
    int32_t transitionType = 0;
    std::unique_ptr<CImage> transitionFrom;
    std::unique_ptr<CImage> transitionTo;
    int32_t startFlag = 0;
    uint32_t startRandom = 0;
    uint32_t startTick = 0;
    int32_t suspendFrame = 0;
    CString8 applyLabel;
    CString8 cancelLabel;
    CString8 thirdLabel;
    CString8 promptText;
    bool inputDone = false;
    bool inputDoneAfter = false;
    std::vector<std::unique_ptr<CImage>> imageSlots;
    bool vmMode = false;
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    int16_t blendWeights[6] = {};
    // Light painting: -1 paints nothing. The map (one cell per frame pixel) and the colour
    // table are blocks from AllocZeroed that the context frees.
    int16_t lightValue = -1;
    uint8_t lightLevel = 0;
    uint8_t* lightMap = nullptr;
    uint8_t lightMapInUse = 0;
    int8_t* lightColorTable = nullptr;
    int32_t rotationDirection = 0;
    CBuffer<int> pointerX;
    CBuffer<int> pointerY;
    int32_t dragMode = 0;
    int32_t pressX = 0;
    int32_t pressY = 0;
    int32_t dragKey = 0;
    int32_t pointerCount = 0;
    int32_t renderAfterQuit = 0;
    int32_t areaWidth = 0;
    int32_t areaHeight = 0;
    uint32_t keyWait = 0;
    int32_t scrollDivisor = 0;
    int32_t levelField1 = 0;
    int32_t activeKeywordMask = 0;
    int32_t letterSpacing = 0;
    bool levelDrawable = false;
    bool taskPending = false;
    bool taskResumed = false;
    int32_t taskKind = 0;
    int32_t taskResult = 0;
    int32_t taskPackageId = 0;
    CString8 taskUrl;
    CString8 taskBlobName;
    DownloadWorker downloadWorker;
    CTextTable textTable;
    bool levelPresent = false;
    bool moduleLoading = false;
    int8_t currentFont = 0;
    int8_t defaultFont = 0;
    int8_t inTextSpacing = 0;
    int8_t scriptSpacing = 0;
    DynamicLines dynamicLines;
    TextConstantsFile textConstants;
    bool inputBlocked = false;
    bool loadingBarShown = false;
    bool loadingScreenRequested = false;
    CBuffer<u8> keyPressed;
    CBuffer<u8> keyReleased;
    CBuffer<u8> keyHeld;
    CBuffer<u8> recordArea;
    CBuffer<int> globals;
    CObjectSet moduleObjectSet;
    CObjectSet loadingObjectSet;
    BackBuf backgroundBuffer;
    CDrawList drawList;
    Vibrator vibrator;
    CBuffer<int> keyTable;
    CBuffer<int> slotTable;
    std::unique_ptr<CSoundManager> soundManager;
    CString8 permissionText;
    CString8 permissionSessionText;
    CString8 permissionAlwaysText;
    CString8 permissionDenyText;
    std::vector<int32_t> sineTable;
    std::vector<int32_t> arcsineTable;
    CLevel level;
    bool levelNoMap = false;
    bool levelHaltRequest = false;
    bool levelResumeRequest = false;
    bool levelHalted = false;
    int32_t haltingObject = 0;
    int32_t iniNumber = 0;
    CChessGame chessGame;
    ContactLists contacts;
    CEngineControl* owner = nullptr;
};
