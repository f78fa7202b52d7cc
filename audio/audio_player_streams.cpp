// The player's Ogg Vorbis files, decoder plug-ins and network streams (internet radio).
#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/audio_player.h"
#include "audio/net_detect.h"
#include "host/message_queue.h"
#include "host/shared_library.h"
#include "host/sync.h"

namespace {

// Network reads ask for at most this much, and the Ogg file loop wants at least this much room
// left in an output block before it decodes.
constexpr uint32_t kChunkBytes = 4096;
// libmad decodes the last frame of a stream only with this many bytes after it.
constexpr uint32_t kStreamGuardBytes = 8;
// With fewer filled reader blocks than this, UnderrunWait holds the feed loops back instead of
// letting them run the reader dry.
constexpr int32_t kUnderrunBlocks = 2;

// Real time, or on the virtual clock until its next step (the play thread is a clocked one).
void WaitMs(uint32_t ms)
{
    // Nothing else can reach this event to set it, so the wait runs its full time.
    host::Event wait(false, false);
    wait.Wait(ms);
}

}  // namespace

// Ogg Vorbis files.

int CAudioPlayer::OpenOggFile(const std::u16string& path)
{
    CAutoLock control(&controlLock_);
    // Closing comes before opening, so a failed open leaves the player closed rather than on its
    // previous source.
    Close();
    oggFile_ = COggFileDecoder::OpenPath(path);
    if (!oggFile_)
        return 0;
    // Starting from an empty header clears MPEG fields a previous source may have left, since only
    // channels and rate are filled here.
    format_ = MpegFrameHeader{};
    format_.channels = oggFile_->Channels();
    format_.sampleRate = oggFile_->SampleRate();
    // The length is kept in PCM samples, not milliseconds: three minutes at 44100 Hz give 7938000.
    // A negative total becomes 0, and one too big for 32 bits is capped.
    length_ = static_cast<uint32_t>(std::clamp<int64_t>(oggFile_->TotalPcm(), 0, UINT32_MAX));
    path_ = path;
    atStart_.store(true);
    sourceKind_ = kSourceOggFile;
    return 1;
}

// Packs decoded audio into output blocks and reports how it ended through a kLoop code; unlike the
// network loops it does not call EndPlay itself.
int CAudioPlayer::PlayOggLoop()
{
    // The file decoder reads at least 4096 bytes at a time; smaller blocks (8 kHz mono) never
    // take a read.
    if (blockSize_ < kChunkBytes)
        return kLoopError;
    while (true) {
        if (stopRequested_.load())
            return kLoopStopped;
        // A block is sent off once it has no room for another full read. With a 16384 byte block
        // and 13000 bytes filled, 3384 are free, so 13000 bytes are written and a new block is
        // taken.
        if (current_ == nullptr || freeBytes_ < kChunkBytes) {
            if (current_ != nullptr) {
                WriteBlock(current_, blockSize_ - freeBytes_);
                current_ = nullptr;
            }
            // Tested only after the block in hand has been written, so audio already decoded is
            // not lost at the end.
            if (endReached_.load())
                return kLoopEnd;
            const int taken = TakeFreeBlock();
            if (taken < 0)
                return kLoopError;
            // Zero stands for a stop or a seek. On a seek the loop goes on without a block, and
            // the test under the decode lock handles it before current_ is used.
            if (taken == 0 && !seekPending_.load())
                return kLoopStopped;
        }
        CAutoLock decode(&decodeLock_);
        // The flag is read again once the lock is held, because a seek may have come in while this
        // thread waited for a block or for the lock.
        if (seekPending_.load()) {
            HandleSeek(true);
            continue;
        }
        uint8_t* out = current_->data + (blockSize_ - freeBytes_);
        uint32_t produced = 0;
        const int answer = COggFileDecoder::Read(oggFile_, out, freeBytes_, &produced);
        if (answer == 2)
            return kLoopEnd;
        if (answer < 0)
            return kLoopError;
        // freeBytes_ is unsigned and would wrap to a huge value if more were subtracted than is
        // free.
        produced = std::min(produced, freeBytes_);
        ApplySoftwareVolume(out, produced);
        freeBytes_ -= produced;
    }
}

int CAudioPlayer::SeekOgg(int32_t ms)
{
    // Multiplied in 64 bits, as 44100 Hz times more than about 48 seconds in milliseconds
    // overflows 32 bits. 1500 ms at 44100 Hz becomes sample 66150.
    const int64_t sample = static_cast<int64_t>(format_.sampleRate) * ms / 1000;
    if (!COggFileDecoder::SeekPcm(oggFile_, sample))
        return 0;
    // Raised before the output is reset, so the play thread finds the flag set when the reset
    // takes effect.
    seekPending_.store(true);
    // The position is read back from the decoder, so it reflects where the seek landed rather than
    // where it was asked to go.
    positionBase_.store(static_cast<uint32_t>(COggFileDecoder::TellPcm(oggFile_)));
    output_.Reset();
    return 1;
}

void CAudioPlayer::RewindOgg()
{
    if (oggFile_)
        COggFileDecoder::SeekPcm(oggFile_, 0);
}

void CAudioPlayer::CloseOgg()
{
    COggFileDecoder::Close(oggFile_);
    oggFile_ = nullptr;
}

// Decoder plug-ins.

void CAudioPlayer::LoadDecoderPlugins()
{
    // Both indices are places in the plug-in list, so they go back to none before the list is
    // filled.
    filePlugin_ = -1;
    streamPlugin_ = -1;
    pluginBitsPerSample_ = 0;
    plugins_.LoadDecoderPlugins(host::DecoderPluginPaths());
}

void CAudioPlayer::UnloadDecoderPlugins()
{
    plugins_.UnloadDecoderPlugins();
}

// The plug-in fills one output block per call and the block is written at whatever length it
// reports, whereas the Ogg loop gathers several reads in one block.
int CAudioPlayer::PlayPluginLoop()
{
    if (filePlugin_ < 0 || plugins_.OpenFile(filePlugin_) == 0)
        return kLoopError;
    // A plug-in with this flag handles volume itself; scaling its samples here as well would apply
    // the volume twice.
    const bool ownVolume = (plugins_.Flags(filePlugin_) & kPluginOwnVolume) != 0;
    while (true) {
        if (stopRequested_.load())
            return kLoopStopped;
        if (current_ == nullptr) {
            const int taken = TakeFreeBlock();
            if (taken < 0)
                return kLoopError;
            if (taken == 0 && !seekPending_.load())
                return kLoopStopped;
        }
        CAutoLock decode(&decodeLock_);
        if (seekPending_.load()) {
            HandleSeek(true);
            continue;
        }
        // The block offers the plug-in the whole output buffer. DecodeFile answers -1 if the
        // recorded length exceeds it, so the length used below stays inside the block.
        DecoderPluginBlock block{current_->data, blockSize_, 0};
        const int32_t answer = plugins_.DecodeFile(filePlugin_, &block);
        if (answer == -1)
            return kLoopError;
        if (!ownVolume)
            ApplySoftwareVolume(block.data, block.recordedLength);
        WriteBlock(current_, block.recordedLength);
        current_ = nullptr;
        // The end is acted on after the write, because the call that reports it may also have
        // delivered audio.
        if (answer == 1 || endReached_.load())
            return kLoopEnd;
    }
}

int CAudioPlayer::SeekPlugin(int32_t ms)
{
    if (filePlugin_ < 0 || (plugins_.Flags(filePlugin_) & kPluginSeeks) == 0)
        return 0;
    const int32_t at = plugins_.SeekFile(filePlugin_, ms);
    if (at == -1)
        return 0;
    seekPending_.store(true);
    // Uses the place the plug-in reports, in milliseconds, not the one requested. An answer of
    // 2500 at 22050 Hz gives sample 55125, and the double keeps the product from overflowing.
    positionBase_.store(static_cast<uint32_t>(static_cast<int64_t>(at * static_cast<double>(format_.sampleRate) / 1000.0)));
    output_.Reset();
    return 1;
}

void CAudioPlayer::ResetPlugin()
{
    if (filePlugin_ >= 0)
        plugins_.RewindFile(filePlugin_);
}

void CAudioPlayer::ClosePlugin()
{
    if (filePlugin_ >= 0)
        plugins_.CloseFile(filePlugin_);
    // With the index at -1, a second close, a rewind or a seek does nothing until another plug-in
    // is chosen.
    filePlugin_ = -1;
    pluginBitsPerSample_ = 0;
}

void CAudioPlayer::ClosePluginStream()
{
    if (streamPlugin_ >= 0)
        plugins_.CloseStream(streamPlugin_);
    streamPlugin_ = -1;
    // File and stream plug-ins share this field, so both closing methods clear it.
    pluginBitsPerSample_ = 0;
}

// Network streams.

void CAudioPlayer::PostTitle(const std::u16string& title)
{
    // Loaded once, so the null test and the Post use the same queue even if SetNotifyWindow
    // changes it in between.
    host::MessageQueue* window = notify_.load();
    if (window == nullptr)
        return;
    host::Message message;
    message.id = host::WM_STREAM_TITLE;
    // The payload is the title in UTF-16, low byte first and without a terminator: "A" travels as
    // 0x41 0x00.
    message.payload.resize(title.size() * 2);
    for (size_t i = 0; i < title.size(); ++i) {
        message.payload[2 * i] = static_cast<uint8_t>(title[i] & 0xFF);
        message.payload[2 * i + 1] = static_cast<uint8_t>(title[i] >> 8);
    }
    window->Post(std::move(message));
}

// Connects, fills the prebuffer, detects the format from the first chunks, opens the output and
// hands over to one feed loop. Every way out ends the play through EndPlay, here or in the method
// called.
void CAudioPlayer::PlayNetLoop()
{
    SetStatus(kPlayerOpening, 0);
    reconnectsWithoutAudio_ = 0;
    streamFormat_ = 0;
    if (!netReader_.Connect(&stopRequested_) || !WaitPrebuffer(0)) {
        // The second argument marks an error: a connection that failed because of a requested stop
        // is not reported as one.
        EndPlay(false, !stopRequested_.load());
        return;
    }
    // The extra bytes leave room for the zero guard FeedMpegStream puts behind the last data, even
    // when a full chunk precedes it.
    std::vector<uint8_t> buffer(kChunkBytes + kStreamGuardBytes);
    uint32_t length = 0;
    const int32_t turns = netReader_.GetPrebufferBlocks();
    // Detection tries one chunk per turn and gives up after as many chunks as the prebuffer has
    // blocks.
    for (int32_t turn = 0; turn < turns && streamFormat_ == 0; ++turn) {
        if (!netReader_.Read(buffer.data(), kChunkBytes, &length)) {
            EndPlay(false, !stopRequested_.load());
            return;
        }
        ReadId3Title(buffer.data(), static_cast<int32_t>(length));
        // MPEG first: a stream of MPEG frames may well hold an "OggS" somewhere.
        if (DetectMpegStream(buffer.data(), static_cast<int32_t>(length)))
            streamFormat_ = 1;
        else if (ProbeOggStream(buffer.data(), static_cast<int32_t>(length)))
            streamFormat_ = 2;
        else if (ProbePluginStream(buffer.data(), static_cast<int32_t>(length)))
            streamFormat_ = 3;
    }
    if (streamFormat_ == 0 || !OpenOutput()) {
        // An unrecognised format counts as an error even if a stop was requested; a failed output
        // does so only without a stop.
        EndPlay(false, !stopRequested_.load() || streamFormat_ == 0);
        return;
    }
    SetStatus(kPlayerPlaying, 0);
    // Only the Ogg feeder plays on from the detection chunk, which the probe has already copied
    // into its decoder. The other two read over the buffer from its start.
    if (streamFormat_ == 2)
        FeedOggStream(buffer.data(), length);
    else if (streamFormat_ == 3)
        FeedPluginStream(buffer.data(), length);
    else
        FeedMpegStream(buffer.data(), length);
}

int CAudioPlayer::WaitPrebuffer(int32_t count)
{
    if (count <= 0)
        count = netReader_.GetPrebufferBlocks();
    while (true) {
        if (stopRequested_.load())
            return 0;
        netReader_.WaitUntilReceived();
        // Tested before the connection, so a reader that already holds enough still plays after
        // the connection has dropped.
        if (netReader_.GetFilledCount() >= count)
            return 1;
        // A stream shorter than the prebuffer ends before the count is reached and is played with
        // what it has; a connection lost midway fails.
        if (!netReader_.IsConnected())
            return netReader_.IsEndOfStream() ? 1 : 0;
        WaitMs(1);
    }
}

bool CAudioPlayer::DetectMpegStream(const uint8_t* data, int32_t length)
{
    MpegFrameHeader header;
    // The leading colons pick the free function, which this method's own name would otherwise
    // hide. format_ changes only on a match.
    if (!::DetectMpegStream(data, length, &header))
        return false;
    format_ = header;
    return true;
}

bool CAudioPlayer::ProbeOggStream(const uint8_t* data, int32_t length)
{
    // Each probe starts with a new decoder, so nothing from an earlier chunk or connection mixes
    // with the new stream's headers.
    COggStreamDecoder::Destroy(oggStream_);
    oggStream_ = nullptr;
    if (length <= 0 || length > static_cast<int32_t>(kChunkBytes))
        return false;
    oggStream_ = COggStreamDecoder::Create();
    if (!oggStream_)
        return false;
    std::memcpy(oggStream_->InputBuffer(), data, static_cast<size_t>(length));
    oggStream_->SetInputLength(length);
    if (oggStream_->Sync() == 1) {
        OggStreamInfo info;
        oggStream_->GetInfo(&info);
        format_ = MpegFrameHeader{};
        format_.channels = info.channels;
        format_.sampleRate = info.sampleRate;
        // format_ holds kbit/s while the Ogg header gives bit/s: 128000 becomes 128.
        format_.bitRate = info.bitrateNominal / 1000;
        // Finding the headers is not enough: without a rate and a channel count the stream is not
        // taken as Ogg.
        if (format_.sampleRate != 0 && format_.channels != 0)
            return true;
    }
    // A failed probe leaves no decoder behind.
    COggStreamDecoder::Destroy(oggStream_);
    oggStream_ = nullptr;
    return false;
}

bool CAudioPlayer::ProbePluginStream(const uint8_t* data, int32_t length)
{
    DecoderPluginStreamInfo info{};
    const int32_t index = plugins_.ProbeStream(data, length, &info);
    if (index < 0)
        return false;
    format_ = MpegFrameHeader{};
    format_.channels = info.channels;
    format_.sampleRate = info.sampleRate;
    format_.bitRate = info.kbitPerSecond;
    pluginBitsPerSample_ = info.bitsPerSample;
    // Kept for FeedPluginStream and ClosePluginStream, which address the plug-in by this index.
    streamPlugin_ = index;
    return true;
}

void CAudioPlayer::ReadId3Title(const uint8_t* data, int32_t length)
{
    const std::u16string title = Id3StationTitle(data, length);
    // Fills in a name only where the station has none, so an ID3 title never replaces one already
    // set.
    if (!title.empty())
        netReader_.SetStationNameIfEmpty(title);
}

// Lets a feed loop read only when enough blocks are filled or the stream has ended. After a 0 the
// play is already over, so callers just return without calling EndPlay again.
int CAudioPlayer::UnderrunWait()
{
    // On the virtual clock the blocks are counted once the server's bytes are in.
    netReader_.WaitUntilReceived();
    // A stream that has ended is read to its last byte.
    while (!netReader_.IsEndOfStream() && netReader_.GetFilledCount() < kUnderrunBlocks) {
        if (stopRequested_.load()) {
            EndPlay(false, false);
            return 0;
        }
        // While the output still has blocks queued, waiting is inaudible; reconnecting is put off
        // until the queue has run empty.
        if (output_.GetQueuedCount() == 0) {
            if (!Reconnect())
                return 0;
            CAutoLock pause(&pauseLock_);
            // The output is held while it fills again, and the pause and the flag change under one
            // lock so that Pause cannot act between the two.
            output_.Pause(true);
            prebuffering_.store(true);
            return 2;
        }
        WaitMs(1);
        netReader_.WaitUntilReceived();
    }
    return 1;
}

int CAudioPlayer::Reconnect()
{
    // Only a server that sent an Icy name is reconnected to. Otherwise the queued audio plays out
    // and the play ends without an error.
    if (netReader_.IsEndOfStream() || !netReader_.HasIcyName()) {
        EndPlay(true, false);
        return 0;
    }
    // A station that keeps failing is given up, with growing pauses before that.
    if (reconnectsWithoutAudio_ >= kReconnectLimit) {
        EndPlay(false, true);
        return 0;
    }
    const int delay = ReconnectDelayMs(reconnectsWithoutAudio_);
    // Counted before the attempt and cleared by the feed loops once bytes arrive, so only failures
    // in a row add up to the limit.
    ++reconnectsWithoutAudio_;
    // Waiting in 5 ms slices lets a stop get through quickly. A delay of 12 ms takes three slices,
    // 15 ms in all.
    for (int waited = 0; waited < delay; waited += 5) {
        if (stopRequested_.load()) {
            EndPlay(false, false);
            return 0;
        }
        WaitMs(5);
    }
    const int32_t remembered = status_.load();
    SetStatus(kPlayerOpening, 0);
    netReader_.Disconnect();
    if (!netReader_.Connect(&stopRequested_) || !WaitPrebuffer(0)) {
        EndPlay(false, !stopRequested_.load());
        return 0;
    }
    // Puts back the status seen before the attempt instead of assuming the player was playing.
    SetStatus(remembered, 0);
    return 1;
}

// Each turn appends new bytes behind the undecoded tail, decodes what it can and moves the rest to
// the front, so a frame split across two reads is joined.
void CAudioPlayer::FeedMpegStream(uint8_t* buffer, uint32_t)
{
    // The detection chunk is not played: the tail starts empty.
    uint32_t tail = 0;
    while (true) {
        if (stopRequested_.load()) {
            EndPlay(false, false);
            return;
        }
        if (UnderrunWait() == 0)
            return;
        uint32_t got = 0;
        const bool whole = netReader_.Read(buffer + tail, kChunkBytes - tail, &got);
        if (got == 0)
            break;
        reconnectsWithoutAudio_ = 0;
        const uint32_t filled = tail + got;
        uint32_t used = 0;
        if (!whole) {
            // The stream's last bytes: the final frame decodes with the guard behind it.
            std::memset(buffer + filled, 0, kStreamGuardBytes);
            DecodeMpeg(buffer, filled + kStreamGuardBytes, &used);
            break;
        }
        DecodeMpeg(buffer, filled, &used);
        // DecodeMpeg's answer is not used here; a closed output is what tells that playing cannot
        // go on.
        if (!output_.IsOpen()) {
            EndPlay(false, true);
            return;
        }
        // A full buffer that gives nothing up holds no frame that fits: drop a byte.
        if (used == 0 && filled == kChunkBytes)
            used = 1;
        // With 4096 bytes filled and 3900 used, 196 move to the front and the next read asks for
        // 3900. Were a full buffer never shortened, the next read would ask for 0 bytes and look
        // like the end of the stream.
        std::memmove(buffer, buffer + used, filled - used);
        tail = filled - used;
    }
    // A stop can also cut a read short, so it is checked before the end is taken as natural; only
    // a natural end drains the output.
    if (stopRequested_.load()) {
        EndPlay(false, false);
        return;
    }
    EndPlay(true, false);
}

void CAudioPlayer::FeedOggStream(uint8_t* buffer, uint32_t length)
{
    if (length < kChunkBytes || !oggStream_) {
        EndPlay(false, true);
        return;
    }
    bool lastInput = false;
    while (true) {
        // A chained Ogg stream brings new tags with each link, so they are asked for on every
        // turn.
        OggTagInfo tags;
        oggStream_->GetTags(&tags);
        const std::u16string title = OggStreamTitle(tags);
        if (!title.empty()) {
            title_ = title;
            PostTitle(title_);
        }
        if (stopRequested_.load()) {
            EndPlay(false, false);
            return;
        }
        const int waited = UnderrunWait();
        if (waited == 0)
            return;
        // The new connection starts a new Ogg stream, so its first chunk is probed into a new
        // decoder, and the next turn picks up its tags.
        if (waited == 2) {
            uint32_t got = 0;
            netReader_.Read(buffer, kChunkBytes, &got);
            if (got == 0)
                break;
            if (!ProbeOggStream(buffer, static_cast<int32_t>(got))) {
                EndPlay(true, false);
                return;
            }
            continue;
        }
        // A non-zero length is the number of bytes the decoder asks for. If it asks again after
        // the last read, the stream is finished.
        if (oggStream_->InputLength() != 0) {
            if (lastInput)
                break;
            uint32_t got = 0;
            lastInput = !netReader_.Read(oggStream_->InputBuffer(), static_cast<uint32_t>(oggStream_->InputLength()), &got);
            oggStream_->SetInputLength(static_cast<int32_t>(got));
            if (got == 0)
                break;
            reconnectsWithoutAudio_ = 0;
        }
        if (current_ == nullptr) {
            const int taken = TakeFreeBlock();
            if (taken != 1) {
                EndPlay(false, taken < 0);
                return;
            }
        }
        uint8_t* out = current_->data + (blockSize_ - freeBytes_);
        uint32_t produced = 0;
        const int answer = oggStream_->Decode(out, freeBytes_, &produced);
        produced = std::min(produced, freeBytes_);
        ApplySoftwareVolume(out, produced);
        freeBytes_ -= produced;
        if (answer < 0) {
            EndPlay(false, true);
            return;
        }
        // Only a full block is written here; a partly filled one stays in current_ while the
        // decoder gets more input.
        if (answer == kOggOutputFull) {
            WriteBlock(current_, blockSize_ - freeBytes_);
            current_ = nullptr;
        }
    }
    if (stopRequested_.load()) {
        EndPlay(false, false);
        return;
    }
    EndPlay(true, false);
}

void CAudioPlayer::FeedPluginStream(uint8_t* buffer, uint32_t)
{
    const bool ownVolume = (plugins_.Flags(streamPlugin_) & kPluginOwnVolume) != 0;
    uint32_t tail = 0;
    bool ended = false;  // the stream's last bytes are in the buffer
    while (true) {
        if (stopRequested_.load()) {
            EndPlay(false, false);
            return;
        }
        uint32_t got = 0;
        // After the last read nothing more is fetched; the bytes left in the buffer are offered
        // again, with got at 0.
        if (!ended) {
            if (UnderrunWait() == 0)
                return;
            ended = !netReader_.Read(buffer + tail, kChunkBytes - tail, &got);
            if (got == 0)
                break;
            reconnectsWithoutAudio_ = 0;
        }
        if (current_ == nullptr) {
            const int taken = TakeFreeBlock();
            if (taken != 1) {
                EndPlay(false, taken < 0);
                return;
            }
        }
        const uint32_t filled = tail + got;
        if (filled == 0)
            break;
        DecoderPluginBlock block{current_->data, blockSize_, 0};
        int32_t consumed = 0;
        const int32_t answer = plugins_.FeedStream(streamPlugin_, buffer, static_cast<int32_t>(filled), &consumed, &block);
        if (answer == -1) {
            EndPlay(false, true);
            return;
        }
        // A plug-in may take input without producing audio yet. The block is then kept for the
        // next turn instead of being written empty.
        if (block.recordedLength > 0) {
            if (!ownVolume)
                ApplySoftwareVolume(block.data, block.recordedLength);
            WriteBlock(current_, block.recordedLength);
            current_ = nullptr;
        }
        if (answer == 1) {
            EndPlay(true, false);
            return;
        }
        // FeedStream has checked that consumed lies between 0 and filled, so the subtraction
        // cannot wrap.
        std::memmove(buffer, buffer + consumed, filled - static_cast<uint32_t>(consumed));
        tail = filled - static_cast<uint32_t>(consumed);
        // After the last read the plug-in gets the rest for as long as it takes some.
        if (ended && (consumed == 0 || tail == 0))
            break;
    }
    if (stopRequested_.load()) {
        EndPlay(false, false);
        return;
    }
    EndPlay(true, false);
}

void CAudioPlayer::CloseNetDecoders()
{
    COggStreamDecoder::Destroy(oggStream_);
    oggStream_ = nullptr;
    title_.clear();
    ClosePluginStream();
}

void CAudioPlayer::ResetNetState()
{
    // Zero means no format detected, the condition for the detection loop to run; 1 is MPEG, 2 Ogg
    // and 3 a plug-in.
    streamFormat_ = 0;
}
