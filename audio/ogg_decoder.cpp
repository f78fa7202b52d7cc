/*
 * Decodes Ogg Vorbis to interleaved 16-bit PCM in two ways. The stream decoder is fed by its
 * caller: bytes written into libogg's sync buffer become pages, pages become packets, and packets
 * become samples that are copied out as far as the output has room. Sync must accept the first
 * page before Decode can yield anything; after that, Decode carries on from where input or output
 * last ran out, because its progress is kept in State. A negative header count there makes Decode
 * fail until Sync is called again. The file decoder leaves paging and seeking to Tremor, which
 * reads a host file through callbacks.
 */
#include "audio/ogg_decoder.h"

#include <tremor/ivorbiscodec.h>
#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "host/files.h"
#include "host/utf.h"

// The init flags record which libogg and Tremor structures are live, so ClearStream clears exactly
// those, at whatever stage the stream stopped.
struct COggStreamDecoder::State {
    int headerCount = 0;  // header packets after the identification header; -1 after an error
    ogg_sync_state sync;
    ogg_stream_state stream;
    // Points into the sync buffer, so it is good only until that buffer is next filled or moved.
    ogg_page page;
    ogg_packet packet;
    vorbis_info info;
    vorbis_comment comments;
    vorbis_dsp_state dsp;
    vorbis_block block;
    bool pending = false;  // synthesized samples did not fit the last output
    // Set when a logical stream has ended and the next page must open a new one. It stays set
    // across Decode calls until StartStream succeeds.
    bool restartPending = false;
    bool pageEos = false;  // the current page ends its logical stream
    bool streamInit = false;
    bool infoInit = false;
    bool synthInit = false;
    // Format of the first link, 0 until one is set up. ClearStream leaves both fields alone, so
    // ParseHeaders can compare later links with them.
    int firstChannels = 0;
    long firstRate = 0;
};

namespace {

inline int16_t Clip16(ogg_int32_t sample)
{
    // Tremor's samples carry 9 more fraction bits than 16-bit PCM: 512 becomes 1, and 16777216
    // becomes 32768, which is clipped to 32767.
    const ogg_int32_t v = sample >> 9;
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

}  // namespace

COggStreamDecoder* COggStreamDecoder::Create()
{
    auto* decoder = new (std::nothrow) COggStreamDecoder();
    if (!decoder)
        return nullptr;
    decoder->state_.reset(new (std::nothrow) State());
    if (!decoder->state_) {
        delete decoder;
        return nullptr;
    }
    // Must come before FreshInput, which asks this state for its buffer.
    ogg_sync_init(&decoder->state_->sync);
    decoder->FreshInput();
    return decoder;
}

void COggStreamDecoder::Destroy(COggStreamDecoder* decoder)
{
    delete decoder;
}

COggStreamDecoder::~COggStreamDecoder()
{
    // Create deletes a decoder whose State could not be allocated; there is nothing to clear then.
    if (!state_)
        return;
    ClearStream();
    ogg_sync_clear(&state_->sync);
}

// Fetches a new write position from libogg, which may move its storage to make room, so an earlier
// pointer must not be used again. When libogg has no memory the length becomes 0.
void COggStreamDecoder::FreshInput()
{
    input_ = reinterpret_cast<uint8_t*>(ogg_sync_buffer(&state_->sync, kOggInputSpan));
    inputLength_ = input_ ? kOggInputSpan : 0;
}

// Undoes ParseHeaders and StartStream in reverse order: the block refers to the dsp state and the
// dsp state to the info, so each goes before what it uses. The sync buffer is untouched, so bytes
// already received for a following link survive.
void COggStreamDecoder::ClearStream()
{
    State& s = *state_;
    if (s.synthInit) {
        vorbis_block_clear(&s.block);
        vorbis_dsp_clear(&s.dsp);
        s.synthInit = false;
    }
    if (s.infoInit) {
        vorbis_comment_clear(&s.comments);
        vorbis_info_clear(&s.info);
        s.infoInit = false;
    }
    if (s.streamInit) {
        ogg_stream_clear(&s.stream);
        s.streamInit = false;
    }
    s.pending = false;
    s.headerCount = 0;
}

// Sets up the logical stream of the current page and reads its identification header.
bool COggStreamDecoder::StartStream()
{
    State& s = *state_;
    ClearStream();
    ogg_stream_init(&s.stream, ogg_page_serialno(&s.page));
    s.streamInit = true;
    vorbis_info_init(&s.info);
    vorbis_comment_init(&s.comments);
    s.infoInit = true;
    // The first page must yield a complete packet that Tremor takes as an identification header.
    // On failure the structures stay set up, with their flags true, for the next ClearStream to
    // free.
    if (ogg_stream_pagein(&s.stream, &s.page) != 0 || ogg_stream_packetout(&s.stream, &s.packet) != 1
        || vorbis_synthesis_headerin(&s.info, &s.comments, &s.packet) != 0)
        return false;
    s.headerCount = 0;
    s.restartPending = false;
    // Read now, while the page still points at valid bytes; Decode may not look at it until a
    // later call.
    s.pageEos = ogg_page_eos(&s.page) != 0;
    return true;
}

// Needs a whole page at the very start of the buffered bytes: libogg answers 1 only if it skipped
// nothing, and a page cut short by the end of the input fails too.
int COggStreamDecoder::Sync()
{
    State& s = *state_;
    if (inputLength_ > 0)
        ogg_sync_wrote(&s.sync, std::min(inputLength_, kOggInputSpan));
    inputLength_ = 0;
    if (ogg_sync_pageout(&s.sync, &s.page) == 1 && StartStream()) {
        // The remaining headers may not have arrived yet; this takes what is there and Decode
        // continues.
        ParseHeaders();
        FreshInput();
        return 1;
    }
    ClearStream();
    ogg_sync_reset(&s.sync);
    FreshInput();
    return 0;
}

// Answers 1 when synthesis is ready, 0 when more input is needed and -1 on an error. It can be
// left and called again between packets, since headerCount tells how many of the comment and setup
// headers are in.
int COggStreamDecoder::ParseHeaders()
{
    State& s = *state_;
    if (s.headerCount < 0)
        return -1;
    if (s.synthInit)
        return 1;
    if (!s.infoInit)
        return 0;
    for (;;) {
        while (s.headerCount < 2) {
            const int got = ogg_stream_packetout(&s.stream, &s.packet);
            if (got == 0)
                break;
            if (got < 0 || vorbis_synthesis_headerin(&s.info, &s.comments, &s.packet) != 0) {
                s.headerCount = -1;
                return -1;
            }
            ++s.headerCount;
        }
        if (s.headerCount >= 2) {
            // A later link of a chain must keep the format the output was opened with.
            if (s.firstChannels != 0 && (s.info.channels != s.firstChannels || s.info.rate != s.firstRate)) {
                s.headerCount = -1;
                return -1;
            }
            // WritePcm divides by the frame size, so a channel count of 0 must not get past here.
            if (s.info.channels <= 0 || vorbis_synthesis_init(&s.dsp, &s.info) != 0) {
                s.headerCount = -1;
                return -1;
            }
            vorbis_block_init(&s.dsp, &s.block);
            s.synthInit = true;
            s.firstChannels = s.info.channels;
            s.firstRate = s.info.rate;
            return 1;
        }
        const int page = ogg_sync_pageout(&s.sync, &s.page);
        if (page == 0)
            return 0;
        if (page < 0)
            return -1;
        ogg_stream_pagein(&s.stream, &s.page);
        s.pageEos = ogg_page_eos(&s.page) != 0;
    }
}

// Tries to start the next link of a chain: 1 when it started, 2 when no whole page is buffered
// yet, 0 on an error. Stray bytes before the page count as an error, because libogg then answers a
// negative value.
int COggStreamDecoder::PumpPages()
{
    State& s = *state_;
    const int page = ogg_sync_pageout(&s.sync, &s.page);
    if (page == 0)
        return 2;
    if (page < 0 || !StartStream())
        return 0;
    return 1;
}

int COggStreamDecoder::GetInfo(OggStreamInfo* info) const
{
    if (!info)
        return 1;
    std::memset(info, 0, sizeof *info);
    const State& s = *state_;
    if (s.infoInit) {
        info->version = s.info.version;
        info->channels = s.info.channels;
        info->sampleRate = static_cast<int32_t>(s.info.rate);
        info->bitrateUpper = static_cast<int32_t>(s.info.bitrate_upper);
        info->bitrateNominal = static_cast<int32_t>(s.info.bitrate_nominal);
        info->bitrateLower = static_cast<int32_t>(s.info.bitrate_lower);
        info->bitrateWindow = static_cast<int32_t>(s.info.bitrate_window);
    }
    return 1;
}

int COggStreamDecoder::GetTags(OggTagInfo* tags)
{
    if (!tags)
        return 1;
    std::memset(tags, 0, sizeof *tags);
    State& s = *state_;
    if (!s.infoInit || !s.comments.user_comments)
        return 1;
    static constexpr struct {
        const char* name;
        size_t offset;
    } kFields[] = {
        {"DATE", offsetof(OggTagInfo, date)},     {"TRACKNUMBER", offsetof(OggTagInfo, trackNumber)},
        {"TITLE", offsetof(OggTagInfo, title)},   {"ARTIST", offsetof(OggTagInfo, artist)},
        {"ALBUM", offsetof(OggTagInfo, album)},   {"GENRE", offsetof(OggTagInfo, genre)},
        {"COMMENT", offsetof(OggTagInfo, comment)},
    };
    for (int i = 0; i < s.comments.comments; ++i) {
        char* comment = s.comments.user_comments[i];
        const int length = s.comments.comment_lengths ? s.comments.comment_lengths[i] : 0;
        if (!comment || length <= 0)
            continue;
        // The name ends at the first "=", and the cut below ends the string there: a later call
        // sees only the name, however many "=" the value holds.
        const size_t text = strnlen(comment, static_cast<size_t>(length));
        auto* equals = static_cast<char*>(std::memchr(comment, '=', text));
        if (!equals)
            continue;
        *equals = 0;
        // Names match in any case: "title=Dawn" is cut to "title" and raised to "TITLE", and
        // "Dawn" goes to the title field. If a name occurs twice, the later value is converted
        // into the same array.
        StrUpperAscii(comment);
        for (const auto& field : kFields) {
            if (std::strcmp(comment, field.name) == 0) {
                auto* out = reinterpret_cast<char16_t*>(reinterpret_cast<uint8_t*>(tags) + field.offset);
                Utf8ToWide(equals + 1, out, kOggTagUnits);
            }
        }
    }
    return 1;
}

// Copies synthesized samples until Tremor runs dry or the output is full, moving output and room
// forward for the caller. Only whole frames are written: a stereo frame is 4 bytes, so a room of
// 10 takes 2 frames and leaves 2 bytes over. produced must not be null.
bool COggStreamDecoder::WritePcm(uint8_t*& output, uint32_t& room, uint32_t* produced)
{
    State& s = *state_;
    s.pending = false;
    if (!s.synthInit)
        return true;
    const int channels = s.info.channels;
    const uint32_t frameBytes = static_cast<uint32_t>(channels) * 2u;
    for (;;) {
        ogg_int32_t** pcm = nullptr;
        const int samples = vorbis_synthesis_pcmout(&s.dsp, &pcm);
        if (samples <= 0)
            return true;
        const int fit = static_cast<int>(std::min<uint32_t>(room / frameBytes, static_cast<uint32_t>(samples)));
        if (fit > 0) {
            auto* dest = reinterpret_cast<int16_t*>(output);
            // pcm holds one array per channel; in stereo, frame 3 of channel 1 lands at index 3 *
            // 2 + 1 = 7.
            for (int c = 0; c < channels; ++c) {
                const ogg_int32_t* src = pcm[c];
                for (int j = 0; j < fit; ++j)
                    dest[j * channels + c] = Clip16(src[j]);
            }
            // Only the copied samples are marked as read; the rest stay in the dsp state for the
            // next call.
            vorbis_synthesis_read(&s.dsp, fit);
            const uint32_t bytes = static_cast<uint32_t>(fit) * frameBytes;
            output += bytes;
            room -= bytes;
            *produced += bytes;
        }
        if (fit < samples) {
            s.pending = true;
            return false;
        }
    }
}

// Samples are written out before each new packet because Tremor refuses a block while earlier
// samples are unread. A full output leaves the remaining packets queued in the stream for a later
// call.
int COggStreamDecoder::Drain(uint8_t*& output, uint32_t& room, uint32_t* produced)
{
    State& s = *state_;
    for (;;) {
        if (!WritePcm(output, room, produced))
            return kOggOutputFull;
        const int got = ogg_stream_packetout(&s.stream, &s.packet);
        if (got == 0)
            return kOggMoreInput;
        if (got < 0)
            continue;  // a hole in the data: libogg resynchronised
        if (vorbis_synthesis(&s.block, &s.packet) == 0)
            vorbis_synthesis_blockin(&s.dsp, &s.block);
    }
}

// Works through what is already buffered before asking for more: leftover samples, then the
// current page's packets, then further pages. That order keeps the sound in sequence when a call
// stops halfway.
int COggStreamDecoder::Decode(uint8_t* output, uint32_t room, uint32_t* produced)
{
    uint32_t ignored = 0;
    if (!produced)
        produced = &ignored;
    *produced = 0;
    State& s = *state_;
    if (s.headerCount < 0 || !output)
        return kOggError;
    if (s.pending && !WritePcm(output, room, produced)) {
        inputLength_ = 0;
        return kOggOutputFull;
    }
    // The count comes from SetInputLength. After a full output it is 0, and nothing is added.
    if (inputLength_ > 0)
        ogg_sync_wrote(&s.sync, std::min(inputLength_, kOggInputSpan));
    inputLength_ = kOggInputSpan;
    int result = kOggMoreInput;
    for (;;) {
        if (s.restartPending) {
            const int pumped = PumpPages();
            if (pumped == 0) {
                result = kOggError;
                s.headerCount = -1;
                break;
            }
            // The flag stays set, so the next call looks for the new link's first page again.
            if (pumped == 2)
                break;
        }
        const int headers = ParseHeaders();
        if (headers < 0) {
            result = kOggError;
            break;
        }
        if (headers == 0)
            break;
        if (Drain(output, room, produced) == kOggOutputFull) {
            inputLength_ = 0;
            return kOggOutputFull;
        }
        // Tested only after Drain has emptied the stream, since ClearStream throws away queued
        // packets and unread samples.
        if (s.pageEos) {
            // The logical stream ended: a chained one may follow.
            ClearStream();
            s.restartPending = true;
            continue;
        }
        const int page = ogg_sync_pageout(&s.sync, &s.page);
        if (page == 0)
            break;
        // A negative answer means libogg had to skip bytes. The header count of -1 makes later
        // Decode calls fail too.
        if (page < 0) {
            result = kOggError;
            s.headerCount = -1;
            break;
        }
        ogg_stream_pagein(&s.stream, &s.page);
        s.pageEos = ogg_page_eos(&s.page) != 0;
    }
    if (inputLength_ != 0)
        FreshInput();
    return result;
}

// The file decoder: Tremor's file interface over a host file.

struct COggFileDecoder::Impl {
    std::unique_ptr<host::File> file;
    OggVorbis_File vf;
    bool open = false;
};

namespace {

// Follows fread in counting whole items: 10 bytes read with a size of 4 give 2. Requests are
// capped at 1 GiB to fit the host's int count.
size_t ReadCallback(void* buffer, size_t size, size_t count, void* source)
{
    auto* file = static_cast<host::File*>(source);
    const uint64_t want = static_cast<uint64_t>(size) * count;
    if (size == 0 || want == 0)
        return 0;
    const int n = file->Read(buffer, static_cast<int>(std::min<uint64_t>(want, 1u << 30)));
    return n > 0 ? static_cast<size_t>(n) / size : 0;
}

int SeekCallback(void* source, ogg_int64_t offset, int whence)
{
    auto* file = static_cast<host::File*>(source);
    const host::SeekOrigin origin = whence == 1 ? host::SeekOrigin::Current : (whence == 2 ? host::SeekOrigin::End : host::SeekOrigin::Start);
    return file->Seek(offset, origin) ? 0 : -1;
}

int CloseCallback(void*)
{
    return 0;  // the decoder owns the file
}

long TellCallback(void* source)
{
    return static_cast<long>(static_cast<host::File*>(source)->Tell());
}

}  // namespace

// ov_clear runs while the file behind vf still exists; impl_ is destroyed after this body.
COggFileDecoder::~COggFileDecoder()
{
    if (impl_ && impl_->open)
        ov_clear(&impl_->vf);
}

COggFileDecoder* COggFileDecoder::OpenPath(const std::u16string& path)
{
    auto file = host::OpenFile(host::Utf16ToUtf8(path), host::OpenMode::Read);
    if (!file)
        return nullptr;
    auto* decoder = new (std::nothrow) COggFileDecoder();
    if (!decoder)
        return nullptr;
    decoder->impl_.reset(new (std::nothrow) Impl());
    if (!decoder->impl_) {
        delete decoder;
        return nullptr;
    }
    Impl& impl = *decoder->impl_;
    impl.file = std::move(file);
    const ov_callbacks callbacks{ReadCallback, SeekCallback, CloseCallback, TellCallback};
    // On failure open is still false, so the destructor skips ov_clear; deleting the decoder also
    // releases the file, which Impl took over above.
    if (ov_open_callbacks(impl.file.get(), &impl.vf, nullptr, 0, callbacks) != 0) {
        delete decoder;
        return nullptr;
    }
    impl.open = true;
    return decoder;
}

// One call may fill far less than room, since ov_read decodes at most one packet at a time;
// callers have to loop.
int COggFileDecoder::Read(COggFileDecoder* handle, uint8_t* output, uint32_t room, uint32_t* produced)
{
    if (!handle || !handle->impl_ || !handle->impl_->open)
        return -2;
    if (room < 4096)
        return 1;
    int bitstream = 0;
    const long got = ov_read(&handle->impl_->vf, reinterpret_cast<char*>(output), static_cast<int>(std::min<uint32_t>(room, 1u << 30)), &bitstream);
    if (got == 0)
        return 2;
    // A gap in the data is reported the same way as a fatal error.
    if (got < 0)
        return -2;
    if (produced)
        *produced = static_cast<uint32_t>(got);
    return 0;
}

int COggFileDecoder::SeekPcm(COggFileDecoder* handle, int64_t sample)
{
    if (!handle || !handle->impl_ || !handle->impl_->open)
        return 0;
    return ov_pcm_seek(&handle->impl_->vf, sample) == 0 ? 1 : 0;
}

int64_t COggFileDecoder::TellPcm(COggFileDecoder* handle)
{
    if (!handle || !handle->impl_ || !handle->impl_->open)
        return 0;
    return ov_pcm_tell(&handle->impl_->vf);
}

void COggFileDecoder::Close(COggFileDecoder* handle)
{
    delete handle;
}

int64_t COggFileDecoder::TotalPcm() const
{
    // -1 asks for the length of the whole file, all chained links together.
    return impl_ && impl_->open ? ov_pcm_total(&impl_->vf, -1) : 0;
}

int32_t COggFileDecoder::Channels() const
{
    // Here -1 means the current link, so in a chained file the answer can change as reading goes
    // on.
    const vorbis_info* info = impl_ && impl_->open ? ov_info(&impl_->vf, -1) : nullptr;
    return info ? info->channels : 0;
}

int32_t COggFileDecoder::SampleRate() const
{
    const vorbis_info* info = impl_ && impl_->open ? ov_info(&impl_->vf, -1) : nullptr;
    return info ? static_cast<int32_t>(info->rate) : 0;
}
