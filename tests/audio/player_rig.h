// A player under test: a headless device (capturing when asked), files in a package folder of
// the test's own, and the player's messages read from a queue of the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_player.h"
#include "host/files.h"
#include "host/message_queue.h"
#include "host/utf.h"
#include "host/wave_out.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_data.h"

namespace playertest {

inline std::vector<uint8_t> ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(CORVELLO_FIXTURES_DIR) + "/audio/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using testsupport::WaveData;

class PlayerRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(dir_.Path());
        host::SetDataDir("");
        UseDevice(host::HeadlessPace::Immediate);
    }
    void TearDown() override
    {
        host::SetAudioDevice(nullptr);
        host::SetPackageDir("");
    }

    void UseDevice(host::HeadlessPace pace)
    {
        host::HeadlessAudioOptions options;
        options.pace = pace;
        dir_.Put("capture/.keep", "");
        options.captureDir = dir_.File("capture");
        device_ = host::CreateHeadlessAudio(options);
        host::SetAudioDevice(device_);
    }

    std::u16string Put(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        dir_.Put(name, bytes);
        return host::Utf8ToUtf16(dir_.File(name));
    }

    // The next message of the player, waiting up to timeoutMs of real time (generous: the play
    // thread runs on the real clock of a loaded machine).
    bool NextMessage(host::Message& m, uint32_t timeoutMs = 120000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!queue_.Peek(m)) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            queue_.Wait(10);
        }
        return true;
    }

    // Status messages until status 0, as {status, lParam}; level messages are counted.
    std::vector<std::pair<int, int>> StatusesUntilStopped(int* levels = nullptr, int* finalLevels = nullptr)
    {
        std::vector<std::pair<int, int>> statuses;
        host::Message m;
        while (NextMessage(m)) {
            if (m.id == host::WM_PLAYER_LEVEL) {
                if (levels)
                    ++*levels;
                if (finalLevels && m.wParam == 0 && m.lParam == 0)
                    ++*finalLevels;
                continue;
            }
            if (m.id != host::WM_PLAYER_STATUS)
                continue;
            statuses.emplace_back(static_cast<int>(m.wParam), static_cast<int>(m.lParam));
            if (m.wParam == 0)
                break;
        }
        return statuses;
    }

    // The capture of the n-th output opened on the device.
    std::vector<uint8_t> Capture(int n)
    {
        std::ifstream in(device_->CapturePath(n), std::ios::binary);
        return WaveData(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }

    testsupport::TempDir dir_;
    std::shared_ptr<host::HeadlessAudio> device_;
    host::MessageQueue queue_;
};

}  // namespace playertest
