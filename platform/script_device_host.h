#pragma once

// The platform's side of the phone and shell services that the script commands and the modal
// screens reach (scene/device_host.h).

#include "scene/device_host.h"

class CEngineControl;

class ScriptDeviceHost : public DeviceHost {
public:
    explicit ScriptDeviceHost(CEngineControl& owner) : owner_(owner) {}

    bool ModalPass() override;
    void OpenUrlFormatted(const CString8& url) override;
    void OpenUrlFromString(const CString8& url) override;
    void SetDialogLabel(int32_t which, const CString8& text) override;
    bool ComposeEmail(const CString8& address, const CString8& subject, const CString8& body) override;
    bool LoadKeyMap(uint8_t layout) override;
    int32_t GetKeyLayout() override;
    int32_t GetLastKey() override;
    int32_t GetFps() override;
    void SetVibrationEnabled(bool on) override;
    void Vibrate(int32_t ms) override;
    bool SendTextSms(const CString8& number, const CString8& text) override;
    bool PopReceivedText(CString8& out) override;
    int32_t SmsStatus() override;
    bool SendDataSms(const CString8& number, const uint8_t* bytes, int32_t length) override;
    bool PopReceivedData(uint8_t* bytes, int32_t length) override;
    int32_t ContactsLoad(int32_t maxLength, int32_t mode) override;
    int32_t ContactsFilter(const CString8& word) override;
    bool ContactsCopyNames(int32_t first, int32_t count, int32_t nameLine, int32_t numberLine) override;
    int32_t ContactsCountNumbers(int32_t n) override;
    bool ContactsCopyNumber(int32_t n, int32_t k, int32_t line) override;
    bool StreamOpen(const CString8& urlOrPath) override;
    void StreamClose() override;
    void StreamPlay() override;
    void StreamStop() override;
    void StreamSetVolume(int32_t percent) override;
    int32_t ContactsListSize() override;
    CString8 ContactsName(int32_t n) override;
    CString8 ContactsNumber(int32_t n, int32_t k) override;
    void ContactsClear() override;
    void SuspendEngine() override;
    void ResumeEngine() override;
    bool ShowTextInput(int32_t line, int32_t maxLength, int32_t mode) override;
    bool GetDeviceID(CString8& out) override;

private:
    CEngineControl& owner_;
};
