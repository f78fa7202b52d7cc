/*
 * Formats printf-like text into a bounded buffer, with one template serving both 8-bit and 16-bit
 * characters. FormatEngine walks the format, copies literal runs and parses each conversion, then
 * picks the output by the kind stored in the argument as much as by the conversion letter, so a
 * mismatched pair still prints something sensible. All output goes through a Writer, which stores
 * what fits but counts everything. The result is therefore the full length without the final zero,
 * and a value of capacity or more means the text was cut.
 */
#include "core/format_text.h"

#include <cstring>

namespace {

// Widths beyond this are clamped, so a hostile format cannot ask for gigabytes of padding.
constexpr uint32_t kMaxWidth = 65535;

constexpr char kNullText[] = "(null)";

template <typename C>
class Writer {
public:
    // One place is held back for the final zero. A null dest or a capacity of 0 gives room 0, so
    // no character is ever stored; with capacity 1 only the zero is written.
    Writer(C* dest, size_t capacity)
        : dest_(capacity ? dest : nullptr), room_(dest && capacity ? capacity - 1 : 0)
    {
    }

    void Put(C c)
    {
        if (pos_ < room_)
            dest_[pos_] = c;
        // The position moves on past the room, because Finish reports the length the whole text
        // needs.
        ++pos_;
    }

    void PutRun(const C* s, size_t n)
    {
        // Tested first because room_ - pos_ is unsigned and would wrap once the position has
        // passed the room.
        if (pos_ < room_) {
            const size_t k = n < room_ - pos_ ? n : room_ - pos_;
            std::memcpy(dest_ + pos_, s, k * sizeof(C));
        }
        pos_ += n;
    }

    void Fill(C c, size_t n)
    {
        if (pos_ < room_) {
            const size_t k = n < room_ - pos_ ? n : room_ - pos_;
            for (size_t j = 0; j < k; ++j)
                dest_[pos_ + j] = c;
        }
        pos_ += n;
    }

    // Copies a text of another character width: bytes widen as unsigned values, units narrow
    // to their low byte.
    template <typename S>
    void PutText(const S* s, size_t n)
    {
        // The given length is ignored for a null text.
        if (!s) {
            for (const char* p = kNullText; *p; ++p)
                Put(static_cast<C>(*p));
            return;
        }
        if constexpr (sizeof(S) == sizeof(C)) {
            if (n == FormatArg::kUnknownLength) {
                n = 0;
                while (s[n])
                    ++n;
            }
            PutRun(reinterpret_cast<const C*>(s), n);
        } else {
            using US = std::make_unsigned_t<S>;
            // Going through the unsigned type keeps byte 0xE9 as unit 0x00E9; a signed char would
            // widen to 0xFFE9.
            for (size_t j = 0; n == FormatArg::kUnknownLength ? s[j] != 0 : j < n; ++j)
                Put(static_cast<C>(static_cast<US>(s[j])));
        }
    }

    int Finish()
    {
        // With capacity 4, "hello" leaves "hel", a zero at index 3 and the result 5.
        if (dest_)  // only set when there is room for the zero
            dest_[pos_ < room_ ? pos_ : room_] = 0;
        return static_cast<int>(pos_);
    }

private:
    C* dest_;
    size_t room_;
    size_t pos_ = 0;
};

// Precision has no field here: it is parsed and dropped.
struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    uint32_t width = 0;
};

template <typename C>
void PutNumber(Writer<C>& w, const Conversion& conv, uint64_t magnitude, bool negative, unsigned base,
               bool upper)
{
    const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Filled from the back, since the lowest digit comes out first. The longest case, 64 bits in
    // decimal, takes 20 digits.
    C digits[24];
    size_t n = 0;
    // The body runs before the test so that 0 still yields one digit.
    do {
        digits[sizeof(digits) / sizeof(C) - 1 - n] = static_cast<C>(digitSet[magnitude % base]);
        magnitude /= base;
        ++n;
    } while (magnitude != 0);
    const C* first = digits + (sizeof(digits) / sizeof(C) - n);

    C sign = 0;
    if (negative)
        sign = '-';
    else if (conv.plus)
        sign = '+';
    else if (conv.space)
        sign = ' ';
    // Left alignment cancels zero padding. For -42 in width 5, n is 2, total 3 and pad 2: "-0042"
    // with the zero flag, "-42" and two blanks with the left flag, otherwise two blanks and "-42".
    const bool zero = conv.zero && n < conv.width && !conv.left;
    const size_t total = n + (sign ? 1 : 0);
    const size_t pad = conv.width > total ? conv.width - total : 0;

    if (conv.left) {
        if (sign)
            w.Put(sign);
        w.PutRun(first, n);
        w.Fill(' ', pad);
    } else if (zero) {
        // The sign goes before the zeros, but after the blanks in the branch below.
        if (sign)
            w.Put(sign);
        w.Fill('0', pad);
        w.PutRun(first, n);
    } else {
        w.Fill(' ', pad);
        if (sign)
            w.Put(sign);
        w.PutRun(first, n);
    }
}

bool IsText(const FormatArg& a)
{
    return a.kind == FormatArg::Kind::Text8 || a.kind == FormatArg::Kind::Text16;
}

template <typename C>
void PutArgText(Writer<C>& w, const FormatArg& a)
{
    if (a.kind == FormatArg::Kind::Text8)
        w.PutText(a.text8, a.length);
    else
        w.PutText(a.text16, a.length);
}

// Numbers narrower than 64 bits are 32-bit values of the engine.
int64_t SignedValue(const FormatArg& a)
{
    if (a.wide)
        return a.i;
    // Only the low 32 bits count, read as signed: 0xFFFFFFFF becomes -1.
    return static_cast<int32_t>(static_cast<uint32_t>(a.u));
}

uint64_t UnsignedValue(const FormatArg& a)
{
    if (a.wide)
        return a.u;
    // Cutting to 32 bits makes a narrow -1 print as ffffffff under %x, not as sixteen digits.
    return static_cast<uint32_t>(a.u);
}

template <typename C>
void PutSigned(Writer<C>& w, const Conversion& conv, int64_t v)
{
    // Negating in unsigned arithmetic also covers the lowest int64_t, whose magnitude does not fit
    // the signed type.
    const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    PutNumber(w, conv, magnitude, v < 0, 10, false);
}

template <typename C>
int FormatEngine(C* dest, size_t capacity, const C* format, const FormatArg* args,
                 size_t argCount)
{
    Writer<C> w(dest, capacity);
    size_t nextArg = 0;
    const FormatArg none;
    const C* p = format;
    if (!p)
        return w.Finish();
    for (;;) {
        const C* run = p;
        while (*p && *p != '%')
            ++p;
        if (p != run)
            w.PutRun(run, static_cast<size_t>(p - run));
        if (!*p)
            break;
        // Kept so that an unknown conversion can be echoed from its percent sign on.
        const C* specStart = p++;
        Conversion conv;
        bool precision = false;
        bool sawWidth = false;
        for (;;) {
            const C c = *p++;
            // A format that ends inside a conversion prints nothing for it: "50%" gives "50".
            if (c == 0)
                return w.Finish();
            if (c >= '0' && c <= '9') {
                // A zero is a flag only before the width starts: "%010d" sets the zero flag, then
                // reads width 10.
                if (c == '0' && !sawWidth && !precision) {
                    conv.zero = true;
                } else if (!precision) {
                    sawWidth = true;
                    conv.width = conv.width * 10 + static_cast<uint32_t>(c - '0');
                    // Clamping after each digit also keeps the next multiplication by ten far from
                    // overflow.
                    if (conv.width > kMaxWidth)
                        conv.width = kMaxWidth;
                }
                continue;
            }
            switch (c) {
            case '-': conv.left = true; continue;
            case '+': conv.plus = true; continue;
            case ' ': conv.space = true; continue;
            case '.': precision = true; continue;
            // Length letters are skipped, because the argument itself says whether it is 64 bits
            // wide.
            case 'h': case 'l': case 'L': case 'q': case 'j': case 'z': case 't': continue;
            case '%': w.Put('%'); break;
            case 'c': case 'd': case 'i': case 'u': case 'x': case 'X': case 's': {
                const FormatArg& a = nextArg < argCount ? args[nextArg] : none;
                ++nextArg;
                // Text wins over the conversion letter, so %d with a text argument prints the
                // text. Width and flags do not apply to it.
                if (IsText(a)) {
                    PutArgText(w, a);
                } else if (c == 's' && a.kind == FormatArg::Kind::None) {
                    // a missing text argument prints nothing
                } else if (c == 'c') {
                    const uint64_t v = UnsignedValue(a);
                    w.Put(static_cast<C>(sizeof(C) == 1 ? (v & 0xFF) : (v & 0xFFFF)));
                } else if (c == 'd' || c == 'i' || (c == 's' && a.kind == FormatArg::Kind::Signed)) {
                    // A number under %s prints as plain decimal, with a default Conversion in
                    // place of the parsed flags and width.
                    PutSigned(w, c == 's' ? Conversion() : conv, SignedValue(a));
                } else if (c == 's') {
                    PutNumber(w, Conversion(), UnsignedValue(a), false, 10, false);
                } else {
                    PutNumber(w, conv, UnsignedValue(a), false, c == 'u' ? 10 : 16, c == 'X');
                }
                break;
            }
            default:
                // An unknown letter is echoed with its whole conversion and uses up no argument:
                // "%5k" prints as "%5k", and the next conversion gets the argument.
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                    w.PutRun(specStart, static_cast<size_t>(p - specStart));
                else
                    continue;  // stray characters inside a conversion are skipped
                break;
            }
            // Reached only when the switch was left by break; flags, digits and skipped characters
            // continue the loop instead.
            break;
        }
    }
    return w.Finish();
}

}  // namespace

int FormatTextArgs(char* dest, size_t capacity, const char* format, const FormatArg* args,
                   size_t argCount)
{
    return FormatEngine<char>(dest, capacity, format, args, argCount);
}

int FormatTextWideArgs(char16_t* dest, size_t capacity, const char16_t* format,
                       const FormatArg* args, size_t argCount)
{
    return FormatEngine<char16_t>(dest, capacity, format, args, argCount);
}
