/*
 * Drives the bytecode machine frame by frame and names the place of each fault. Init loads the
 * class file and arms the first tick; after that BeginTick turns finished HTTP requests into
 * events and RunTick runs the bytecode. A native that blocks leaves scene.task pending, and
 * savedThreadIndex records who waits: -1 for the callback thread, otherwise a slot of threads_. A
 * later RunTick polls the task and picks up at that point. Faults are noted while a thread runs
 * and placed once it has stopped.
 */
#include "vm/class_vm.h"
#include "vm/opcode_names.h"

#include <algorithm>
#include <iterator>

#include "core/engine_settings.h"
#include "core/log.h"
#include "net/http_worker.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "scene/text/font.h"
#include "vm/vm_thread.h"
#include "vm/well_known_fields.h"

CClassVM::CClassVM()
{
    Unload();
}

CClassVM::~CClassVM()
{
    Unload();
    callback_.reset();
}

bool CClassVM::Init(SceneContext& scene)
{
    // Stays set when the load below fails, so the tick methods test HasRuntime as well as scene_.
    scene_ = &scene;
    if (!LoadClassFile(kClassFileName)) {
        Log(kLogError, "unable to load class file");
        return false;
    }
    firstTick_ = true;
    mainCodeBlocked_ = false;
    // No module counts as loaded.
    std::fill(std::begin(scene.module.nameHashes), std::end(scene.module.nameHashes), -1);
    if (!scene.drawList.Init())
        return false;
    // No completion of an earlier run reaches this machine and its reused object ids.
    if (HttpCompletionMailbox* box = scene.services.GetHttpCompletions())
        box->Clear();
    scene.services.CreateHttpWorkers(kHttpConnectionSlots);
    scene.run.levelPresent = true;
    return true;
}

void CClassVM::DrainHttpCompletions()
{
    if (!scene_)
        return;
    if (HttpCompletionMailbox* box = scene_->services.GetHttpCompletions())
        box->Drain([this](int32_t id, int32_t outcome) {
            if (TakeHttpRequest(id))
                PostHttpFinished(id, outcome);
            else
                Log(kLogInfo, "HTTP request %d ended after its object was deleted", id);
        });
}

bool CClassVM::TakeHttpRequest(int32_t request)
{
    const auto at = std::find(httpRequests_.begin(), httpRequests_.end(), request);
    if (at == httpRequests_.end())
        return false;
    // One completion uses up one note, so an id noted twice can still be posted twice.
    httpRequests_.erase(at);
    return true;
}

bool CClassVM::BeginTick()
{
    // After a failed load there is nothing to run.
    if (!scene_ || !HasRuntime())
        return false;
    DrainHttpCompletions();
    return true;
}

void CClassVM::RunTick()
{
    if (!scene_ || !HasRuntime())
        return;
    SceneContext& scene = *scene_;
    ExclusiveTask& task = scene.task;

    if (firstTick_) {
        firstTick_ = false;
        // Set before the main code runs, so that a size it chooses through SetCallbackStackWords
        // is kept.
        callbackStackWords_ = kCallbackStackWords;
        callback_ = std::make_unique<CVMThread>(*this, 0, static_cast<int32_t>(startOffset_), 0,
                                                kCallbackStackWords);
        callbackEvent_ = -1;
        RunThread(*callback_);
        if (task.pending) {
            // A module load at start-up: resumed like a blocked callback.
            mainCodeBlocked_ = true;
            task.savedThreadIndex = -1;
            return;
        }
        // The finished main code leaves its focus listener in stack word 0. The tick then goes on
        // as an ordinary frame.
        firstFocusListener_ = focusListener_ = callback_->stack[0];
    }

    scene.draw.flag = 0;
    // Example: thread 3 of 5 blocks, so the frame that resumes it starts at slot 3 and runs 3 and
    // 4; slots 0 to 2 had their turn before the block. BeginFrame is skipped then, so it does not
    // reorder the slots in between.
    int32_t start = 0;
    if (task.pending) {
        if (!PollPendingTask(scene))
            return;
        if (task.savedThreadIndex < 0) {
            if (callback_) {
                // The native is called again to finish its work, then the bytecode after it runs
                // on.
                ResumeBlockedNative(*callback_);
                RunThread(*callback_);
            }
            if (task.pending) {
                task.savedThreadIndex = -1;
                return;
            }
            // Only the main code's end names the listener; word 0 of an ordinary callback must not
            // replace it.
            if (mainCodeBlocked_ && callback_) {
                mainCodeBlocked_ = false;
                firstFocusListener_ = focusListener_ = callback_->stack[0];
            }
        } else {
            start = task.savedThreadIndex;
            // Only the native is finished here; the loop below runs the thread itself, as its
            // first slot.
            if (CVMThread* thread = ThreadAt(start))
                ResumeBlockedNative(*thread);
        }
    } else {
        BeginFrame();
        if (task.pending) {
            task.savedThreadIndex = -1;
            return;
        }
    }

    if (scene.run.restartRequested)
        return;
    for (int32_t i = start; i < threadCount_; ++i) {
        CVMThread* thread = threads_[static_cast<size_t>(i)].get();
        if (thread && thread->runnable)
            RunThread(*thread);
        if (task.pending) {
            task.savedThreadIndex = i;
            return;
        }
        if (scene.run.restartRequested)
            return;
    }
}

// Engine fields are written before the events, so callbacks read this frame's values. Removal,
// activation and sorting follow while no table thread runs, even when a callback has blocked.
void CClassVM::BeginFrame()
{
    SceneContext& scene = *scene_;
    FontTable& fonts = scene.text.fonts;
    for (int32_t i = 0; i < FontTable::kSlots; ++i) {
        const CFont* font = fonts.Get(i);
        if (font && font->IsReleased()) {
            // Goes before the delete, while slot i still holds the font those lines were made
            // with.
            scene.textTable.InvalidateLinesOfFont(i);
            fonts.Delete(i);
        }
    }
    SyncEngineFields();
    DispatchEvents();

    if (removalsPending_) {
        int32_t i = 0;
        // Example: slots A, empty, C, empty. Slot 1 takes the empty slot 3, then C from slot 2,
        // which leaves A, C and a count of 2.
        while (i < threadCount_) {
            if (threads_[static_cast<size_t>(i)]) {
                ++i;
                continue;
            }
            // The last used slot fills the hole; when it was empty too, look at slot i again.
            threads_[static_cast<size_t>(i)] = std::move(threads_[static_cast<size_t>(threadCount_ - 1)]);
            --threadCount_;
            resortNeeded_ = true;
        }
        removalsPending_ = false;
    }
    if (activationPending_) {
        for (int32_t i = 0; i < threadCount_; ++i)
            if (CVMThread* thread = threads_[static_cast<size_t>(i)].get())
                thread->runnable = true;
        activationPending_ = false;
    }
    if (resortNeeded_) {
        SortThreads(0, threadCount_ - 1);
        resortNeeded_ = false;
    }
}

void CClassVM::ResumeBlockedNative(CVMThread& thread)
{
    CallNativeOn(thread, scene_ ? scene_->task.pendingNativeId : 0);
}

void CClassVM::CallNativeOn(CVMThread& thread, int32_t id)
{
    // Run like a thread's run, so that a native that stops its own thread leaves it whole.
    CVMThread* outer = running_;
    running_ = &thread;
    thread.CallNative(id);
    NoteFaultPlace(thread);
    running_ = outer;
    // Stopped threads are freed only at the outermost level, as an outer call may still be using
    // one of them.
    if (!outer)
        retired_.clear();
}

void CClassVM::Fault(const char* text)
{
    ++faultCount_;
    // Where the loop runs, its pc is its own until the thread stops: the place is named then.
    if (running_ != nullptr && faultThread_ == nullptr) {
        faultThread_ = running_;
        faultNative_ = running_->NativeId();
    }
    if (scene_)
        scene_->services.Fail(text);
    else
        Log(kLogError, "%s", text);
}

void CClassVM::FaultAt(const char* text, const CString8& place)
{
    Fault(text);
    if (scene_)
        scene_->services.NoteFaultPlace(place.CStr());
}

void CClassVM::FaultOfInstruction(const char* text, int32_t at)
{
    // Must come before Fault, which sets faultThread_ and would make this test fail.
    if (running_ != nullptr && faultThread_ == nullptr)
        faultInstruction_ = at;
    Fault(text);
}

void CClassVM::FaultOfCall(const char* text)
{
    // pc - 1 is the instruction's last byte: one of 3 bytes at 40 leaves pc at 43, and
    // OpcodeHolding finds it from 42.
    FaultOfInstruction(text, running_ != nullptr ? running_->pc - 1 : -1);
}

void CClassVM::NoteFaultPlace(const CVMThread& thread)
{
    // A nested thread that stops must not use up the fault of the thread outside it.
    if (faultThread_ != &thread)
        return;
    faultThread_ = nullptr;
    const int32_t at = faultInstruction_ == kInstructionBeforePc ? thread.pc - 1 : faultInstruction_;
    faultInstruction_ = -1;
    if (!scene_)
        return;
    CString8 place = ThreadPlace(thread, faultNative_, true);
    // The instruction by name: a place alone leaves the author to disassemble it.
    const int32_t opcode = at >= 0 ? OpcodeHolding(at) : -1;
    if (opcode >= 0)
        place = CString8::Formatted("by %s %s", MachineOpcodeName(static_cast<uint8_t>(opcode)), place);
    scene_->services.NoteFaultPlace(place.CStr());
}

void CClassVM::SyncEngineFields()
{
    if (!scene_ || !HasRuntime())
        return;
    const LevelState& level = scene_->map;
    const EngineSettings* settings = scene_->services.GetSettings();
    SetEngineField(kFieldCameraX, level.cameraX);
    SetEngineField(kFieldCameraY, level.cameraY);
    SetEngineField(kFieldTileWidth, level.tileWidth);
    SetEngineField(kFieldTileHeight, level.tileHeight);
    SetEngineField(kFieldMapWidth, level.mapWidth);
    SetEngineField(kFieldMapHeight, level.mapHeight);
    SetEngineField(kFieldDefaultTileAttribute, settings ? static_cast<int32_t>(settings->GetDefaultTileAttribute()) : 0);
    SetEngineField(kFieldScreenWidth, scene_->render.frameWidth);
    SetEngineField(kFieldScreenHeight, scene_->render.frameHeight);
}
