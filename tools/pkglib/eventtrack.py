"""eventtrack: an event-track file ("extracted midi data") for the engine's sequencer.

    {"name": "song.trk", "type": "eventtrack", "resolution": 96, "tempo": 120, "beatsPerBar": 4,
     "tracks": [{"id": 0, "events": [[0, 60], [24, 62], [48, 64]]}]}

Each event is [tick, byte] with ticks in ascending order. A track's body is the tick of its
first event as a variable-length quantity, then each event byte followed by the ticks to the next
event (0 after the last). Optional: "version" (default 2), "trackCount" (default the number of
tracks), "body" in a track (hex, used as the body as it stands) and "length" (the body length
written, default the body's).
"""


# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"tracks", "version", "trackCount", "resolution", "tempo", "beatsPerBar"})


def quantity(value):
    """A MIDI variable-length quantity: 7 bits a byte, most significant first."""
    if value < 0:
        raise SystemExit("eventtrack: negative tick distance")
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
    for track in tracks:
        data = bytes.fromhex("".join(track["body"].split())) if "body" in track else body(track.get("events", []))
        length = track.get("length", len(data))
        out.append(track.get("id", 0) & 0xFF)
        out += bytes([length & 0xFF, (length >> 8) & 0xFF])
        out += data
    return bytes(out)
