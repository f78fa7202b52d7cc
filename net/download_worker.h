#pragma once

class CEngineControl;

// The scene context's content download worker.
class DownloadWorker {
public:
    explicit DownloadWorker(CEngineControl* owner) : owner_(owner) {}
    virtual ~DownloadWorker() = default;

    CEngineControl* GetOwner() const { return owner_; }

private:
    CEngineControl* owner_ = nullptr;
};
