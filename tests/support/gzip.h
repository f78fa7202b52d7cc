// The gzip form (zlib's deflate in the gzip wrapper, level 9 unless asked) of a test's or a
// benchmark's bytes, as a server or a package would send them. Header-only, for bench/ too.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> Gzip(const std::vector<uint8_t>& data, int level = 9)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 32);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string Gzip(const std::string& text)
{
    const std::vector<uint8_t> out = Gzip(std::vector<uint8_t>(text.begin(), text.end()));
    return std::string(out.begin(), out.end());
}

}  // namespace testsupport
