"""eventtrack: an event-track file ("extracted midi data") for the engine's sequencer.

    {"name": "song.trk", "type": "eventtrack", "resolution": 96, "tempo": 120, "beatsPerBar": 4,
     "tracks": [{"id": 0, "events": [[0, 60], [24, 62], [48, 64]]}]}

Each event is [tick, byte] with ticks in ascending order. A track's body is the tick of its
first event as a variable-length quantity, then each event byte followed by the ticks to the next
event (0 after the last). Optional: "version" (default 2), "trackCount" (default the number of
tracks), "body" in a track (hex, used as the body as it stands) and "length" (the body length
written, default the body's).

A tick is 0..268435455 (what four bytes of a variable-length quantity hold), an event byte, a
track's id and the header values 0..255, a track's length 0..65535.
"""
from pkglib.fields import HEX, U8, U16, Int, ListOf, Record, Refused, Tuple, hex_bytes

TICK = Int(0, 0x0FFFFFFF)
TRACK = Record({"id": U8, "events": ListOf(Tuple(("tick", TICK), ("byte", U8))), "body": HEX, "length": U16},
               what='a track {"id", "events" or "body"}')
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"tracks": ListOf(TRACK), "version": U8, "trackCount": U8, "resolution": U8, "tempo": U8,
          "beatsPerBar": U8}


def quantity(value):
    """A MIDI variable-length quantity: 7 bits a byte, most significant first."""
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(groups))


def body(events):
    if not events:
        return b""
    out = bytearray(quantity(events[0][0]))
    for i, (tick, byte) in enumerate(events):
        if i and tick < events[i - 1][0]:
            raise Refused(f"tick {tick} comes before the {events[i - 1][0]} of the event before it: the ticks "
                          f"ascend", ("events", i))
        out.append(byte & 0xFF)
        following = events[i + 1][0] - tick if i + 1 < len(events) else 0
        out += quantity(following)
    return bytes(out)


def build(entry, ctx):
    tracks = entry.get("tracks", [])
    out = bytearray([
        entry.get("version", 2) & 0xFF,
        entry.get("trackCount", len(tracks)) & 0xFF,
        entry.get("resolution", 96) & 0xFF,
        entry.get("tempo", 120) & 0xFF,
        entry.get("beatsPerBar", 4) & 0xFF,
        0,
    ])
    for n, track in enumerate(tracks):
        try:
            data = hex_bytes(track["body"]) if "body" in track else body(track.get("events", []))
        except Refused as e:
            raise e.at("tracks", n) from None
        length = track.get("length", len(data))
        if length > 0xFFFF:
            raise Refused(f"a body of {length} bytes; a track holds at most 65535", ("tracks", n))
        out.append(track.get("id", 0) & 0xFF)
        out += bytes([length & 0xFF, (length >> 8) & 0xFF])
        out += data
    return bytes(out)
