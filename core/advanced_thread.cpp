#include "core/advanced_thread.h"

#include <new>

#include "host/out_of_memory.h"

CAdvancedThread::CAdvancedThread(bool startIdle, bool isClocked, const char* what) : clocked(isClocked), what_(what)
{
    idle.store(startIdle);
}

CAdvancedThread::~CAdvancedThread()
{
    Kill("kill advanced thread");
    thread.Join();
}

bool CAdvancedThread::Start()
{
    const auto body = [this] { ThreadProc(this); };
    if (!(clocked ? thread.StartClocked(body, what_) : thread.Start(body, what_)))
        throw "Failed to create thread";
    return thread.SetPriority(priority);
}

int CAdvancedThread::ThreadProc(CAdvancedThread* self)
{
    try {
        self->Run();
    } catch (const std::bad_alloc&) {
        // The run ends on it; the owner that kills this worker must not wait for it.
        host::NoteOutOfMemory("%s", self->what_);
        self->finished.store(true);
        self->doneEvent.Set();
    }
    return 0;
}

void CAdvancedThread::Run()
{
    if (idle.load())
        wakeEvent.Wait();
    OnStart();
    while (!stopRequested.load()) {
        Step();
        while (idle.load() && !stopRequested.load())
            wakeEvent.Wait();
    }
    OnEnd();
    finished.store(true);
    OnFinished();
    doneEvent.Set();
}

void CAdvancedThread::Sleep()
{
    if (!stopRequested.load())
        idle.store(true);
}

void CAdvancedThread::Wake()
{
    bool wasIdle = true;
    if (idle.compare_exchange_strong(wasIdle, false))
        wakeEvent.Set();
}

void CAdvancedThread::Stop()
{
    stopRequested.store(true);
    // Signalled even when the worker was not idle: a Sleep racing with this call must not
    // leave the thread waiting for a wake that never comes.
    idle.store(false);
    wakeEvent.Set();
}

void CAdvancedThread::Kill(const char* /*reason*/)
{
    if (!thread.Started())
        return;
    if (!finished.load()) {
        Stop();
        if (thread.IsCurrent())
            return;  // a worker that kills itself ends after its current step
        doneEvent.Wait();
    }
    // finished is set before OnFinished runs; joining makes sure the hook has returned before a
    // derived destructor tears down what it uses.
    if (!thread.IsCurrent())
        thread.Join();
}
