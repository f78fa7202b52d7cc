/*
 * Push advances write_ and Pop advances read_, both by one pair modulo 40, so both indexes stay
 * even.
 */
#include "platform/key_ring.h"

bool KeyRing::Push(int code, bool down)
{
    const int next = (write_ + 2) % kBytes;
    if (next == read_)
        return false;
    bytes_[write_] = static_cast<uint8_t>(code);
    bytes_[write_ + 1] = down ? 1 : 0;
    write_ = next;
    return true;
}

void KeyRing::Pop()
{
    if (!Empty())
        read_ = (read_ + 2) % kBytes;
}
