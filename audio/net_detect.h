// The decisions of network playback that need no player: which format a stream's first chunk
// holds, the station name in an ID3 tag at its start, the title of a Vorbis link, and how long
// to wait before the next reconnect.
#pragma once

#include <cstdint>
#include <string>

#include "audio/mpeg_header.h"
#include "audio/ogg_decoder.h"

// True when the chunk holds an MPEG audio frame whose successor starts where its length says;
// the header of that frame is stored.
bool DetectMpegStream(const uint8_t* data, int32_t length, MpegFrameHeader* header);

// "artist - title" (or the title alone when that would not fit 519 units) of an ID3v2 tag at the
// chunk's start; empty when there is no tag or no title.
std::u16string Id3StationTitle(const uint8_t* data, int32_t length);

// "ARTIST - TITLE", or TITLE alone without an artist; empty without a title.
std::u16string OggStreamTitle(const OggTagInfo& tags);

// Reconnects after an underrun wait 1 s, 2 s, 4 s ... up to 30 s (NetStreamTimings); after this
// many reconnects in a row that brought no audio the play ends with an error.
constexpr int kReconnectLimit = 10;
int ReconnectDelayMs(int attempt);
