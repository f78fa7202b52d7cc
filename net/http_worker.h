#pragma once

#include "core/string8.h"

class CEngineControl;
class EngineSettings;

// A pooled HTTP request worker, owned by the engine control's worker pool.
class HttpWorker {
public:
    HttpWorker(EngineSettings* settings, CEngineControl* owner) : settings_(settings), owner_(owner) {}
    virtual ~HttpWorker() = default;

    void SetUserAgent(const CString8& userAgent) { userAgent_ = userAgent; }
    const CString8& GetUserAgent() const { return userAgent_; }

    EngineSettings* GetSettings() const { return settings_; }
    CEngineControl* GetOwner() const { return owner_; }

private:
    EngineSettings* settings_ = nullptr;
    CEngineControl* owner_ = nullptr;
    CString8 userAgent_;
};
