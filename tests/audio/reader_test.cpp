/*
 * Checks that the file reader and the memory reader agree on bytes, positions and MPEG frame
 * headers. The tests build buffers that hold no 0xFF, plant headers at chosen offsets, and write
 * them to a temporary folder that is set as the package folder, since a file outside the package
 * and data folders is refused. The header searches start at the current position and leave the
 * reader at the header they find, so a test seeks back before it searches again.
 */
#include "audio/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/files.h"
#include "host/utf.h"
#include "tests/support/temp_dir.h"

namespace {

// The layer is in two bits of the second byte: 0xFB holds 01 for layer III and 0xFD below holds 10
// for layer II; the version bits are 11 in both.
const uint8_t kLayer3[4] = {0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 layer III
const uint8_t kLayer2[4] = {0xFF, 0xFD, 0xA4, 0x00};  // MPEG-1 layer II

// The remainder keeps values at 199 or less, so no header can start in the junk. Byte 1 is 37,
// which the read test relies on.
std::vector<uint8_t> Junk(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 37 % 200);  // never 0xFF
    return v;
}

// Does not check the range: the caller keeps at + 4 within the buffer.
void PutAt(std::vector<uint8_t>& v, size_t at, const uint8_t* h)
{
    for (int i = 0; i < 4; ++i)
        v[at + static_cast<size_t>(i)] = h[i];
}

class FileReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(dir_.Path());
        host::SetDataDir("");
    }
    void TearDown() override { host::SetPackageDir(""); }

    // Answers the full path in UTF-16, the form that Open takes.
    std::u16string Put(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        dir_.Put(name, bytes);
        return host::Utf8ToUtf16(dir_.File(name));
    }

    testsupport::TempDir dir_;
};

TEST_F(FileReaderTest, ReadsSeeksAndSizes)
{
    CFileReader r;
    EXPECT_FALSE(r.IsOpen());
    ASSERT_TRUE(r.Open(Put("a.mp3", Junk(1000))));
    // The refused second open must leave the first file in place; the size of 1000 below shows
    // that it does.
    EXPECT_FALSE(r.Open(Put("b.mp3", Junk(10)))) << "a reader is opened once";
    EXPECT_TRUE(r.IsOpen());
    EXPECT_EQ(r.GetSize(), 1000);
    uint8_t buf[16];
    uint32_t got = 0;
    EXPECT_TRUE(r.Read(buf, 16, &got));
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(buf[1], 37);
    EXPECT_EQ(r.Seek(0, kSeekCurrent), 16) << "offset 0 from here answers here";
    EXPECT_EQ(r.Seek(0, kSeekCurrent), 16);
    // 1000 - 10 = 990, so the next read of 16 gets 10 bytes, and the one after it gets 0. Both
    // still answer true: reaching the end is not a failure.
    EXPECT_EQ(r.Seek(-10, kSeekEnd), 990);
    EXPECT_TRUE(r.Read(buf, 16, &got));
    EXPECT_EQ(got, 10u);
    EXPECT_TRUE(r.Read(buf, 16, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(r.Seek(5, kSeekBegin), 5);
    // Once closed, reads, seeks and searches must fail cleanly, with the byte count set to 0. The
    // second Close at the end must be harmless.
    r.Close();
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.Seek(0, kSeekBegin), kNoPosition);
    EXPECT_FALSE(r.Read(buf, 16, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(r.FindFrameSync(), kNoPosition);
    EXPECT_EQ(r.FindMatchingFrameSync(1, 3), kNoPosition);
    r.Close();
}

TEST_F(FileReaderTest, OpenFailures)
{
    CFileReader r;
    EXPECT_FALSE(r.Open(host::Utf8ToUtf16(dir_.File("missing.mp3"))));
    EXPECT_FALSE(r.Open(u""));
    EXPECT_FALSE(r.Open(u"/etc/passwd")) << "outside the package and data folders";
    // A path longer than 259 units fails, though the file is there.
    const std::string folder(90, 'd');
    // Three folder names of 90, two separators and "/x.mp3" make 272 + 6 = 278 units even without
    // the temporary folder, while each single name stays short enough for the file system.
    const std::string name = folder + "/" + folder + "/" + folder + "/x.mp3";
    const std::u16string longPath = Put(name, Junk(10));
    ASSERT_GT(longPath.size(), 259u);
    EXPECT_FALSE(r.Open(longPath));
    EXPECT_FALSE(r.IsOpen());
}

TEST_F(FileReaderTest, FrameHeaderStraddlingTwoReadsIsFoundAtItsTruePosition)
{
    // The offsets lie around multiples of 512. A header at 509 covers bytes 509 to 512 and one at
    // 1021 covers 1021 to 1024, so both cross a multiple; those at 508, 512 and 1020 just miss it.
    for (size_t at : {size_t{508}, size_t{509}, size_t{510}, size_t{511}, size_t{512}, size_t{1020}, size_t{1021}}) {
        auto bytes = Junk(2000);
        PutAt(bytes, at, kLayer3);
        CFileReader r;
        ASSERT_TRUE(r.Open(Put("s.mp3", bytes)));
        EXPECT_EQ(r.FindFrameSync(), static_cast<int64_t>(at));
        EXPECT_EQ(r.Seek(0, kSeekCurrent), static_cast<int64_t>(at)) << "left at the header";
        r.Seek(0, kSeekBegin);
        EXPECT_EQ(r.FindMatchingFrameSync(1, 3), static_cast<int64_t>(at));
    }
}

TEST_F(FileReaderTest, MatchingSyncSkipsOtherLayersAndSearchesFromHere)
{
    auto bytes = Junk(3000);
    PutAt(bytes, 100, kLayer2);
    PutAt(bytes, 1500, kLayer3);
    CFileReader r;
    ASSERT_TRUE(r.Open(Put("m.mp3", bytes)));
    // The header at 100 is valid but of layer II, so this search passes it, while FindFrameSync
    // stops there.
    EXPECT_EQ(r.FindMatchingFrameSync(1, 3), 1500);
    r.Seek(0, kSeekBegin);
    EXPECT_EQ(r.FindFrameSync(), 100);
    // One byte past a header is enough to go on to the next one.
    r.Seek(101, kSeekBegin);
    EXPECT_EQ(r.FindFrameSync(), 1500);
    r.Seek(1501, kSeekBegin);
    EXPECT_EQ(r.FindFrameSync(), kNoPosition);
    EXPECT_EQ(r.Seek(0, kSeekBegin), 0);
    EXPECT_EQ(r.FindMatchingFrameSync(2, 3), kNoPosition);
}

TEST_F(FileReaderTest, TinyFilesHaveNoFrame)
{
    // A header needs four bytes. Three correct ones are not enough, while the file of exactly four
    // has its frame at 0.
    for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
        std::vector<uint8_t> bytes(kLayer3, kLayer3 + n);
        CFileReader r;
        std::string name = "t";
        name.append(std::to_string(n)).append(".mp3");
        ASSERT_TRUE(r.Open(Put(name, bytes)));
        EXPECT_EQ(r.FindFrameSync(), kNoPosition) << n;
        r.Seek(0, kSeekBegin);
        EXPECT_EQ(r.FindMatchingFrameSync(1, 3), kNoPosition) << n;
    }
    std::vector<uint8_t> four(kLayer3, kLayer3 + 4);
    CFileReader r;
    ASSERT_TRUE(r.Open(Put("four.mp3", four)));
    EXPECT_EQ(r.FindFrameSync(), 0);
}

// The file reader reads ahead in large pieces: reads and seeks in and across those pieces give
// the bytes at the position, as the same bytes in memory do.
TEST_F(FileReaderTest, ReadsAcrossTheReadAheadMatchMemory)
{
    std::vector<uint8_t> bytes(300 * 1024 + 13);
    // Mixing in the higher bytes of the index makes bytes 256 apart differ, so a piece read from a
    // wrong offset shows up.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16));
    CFileReader file;
    ASSERT_TRUE(file.Open(Put("long.wav", bytes)));
    CMemoryReader memory(bytes);
    struct Step {
        int64_t seek;  // -1: read on from here
        uint32_t count;
    };
    // Some steps cross or meet multiples of 128 KiB: 262143 for 2 bytes reads both sides of
    // 262144. The step at 307200 asks for 100 bytes but gets 13, the next gets 0, and one reads
    // the whole file of 307213 bytes at once.
    const Step steps[] = {
        {44, 16384}, {-1, 16384}, {-1, 16384}, {-1, 16384}, {-1, 16384}, {-1, 16384}, {-1, 16384},
        {-1, 16384}, {-1, 16384}, {-1, 3},     {-1, 200000}, {131000, 2000}, {100, 7},   {262143, 2},
        {131072, 131072}, {5, 1},  {300 * 1024, 100}, {-1, 100}, {0, 307213}, {-1, 1},
    };
    std::vector<uint8_t> a(307213), b(307213);
    for (const Step& step : steps) {
        if (step.seek >= 0) {
            ASSERT_EQ(file.Seek(step.seek, kSeekBegin), memory.Seek(step.seek, kSeekBegin));
        }
        uint32_t gotFile = 0, gotMemory = 0;
        ASSERT_TRUE(file.Read(a.data(), step.count, &gotFile));
        ASSERT_TRUE(memory.Read(b.data(), step.count, &gotMemory));
        ASSERT_EQ(gotFile, gotMemory) << "at " << step.seek << " for " << step.count;
        ASSERT_TRUE(std::equal(a.begin(), a.begin() + gotFile, b.begin())) << "at " << step.seek;
        ASSERT_EQ(file.Seek(0, kSeekCurrent), memory.Seek(0, kSeekCurrent));
    }
}

TEST(MemoryReaderTest, BehavesLikeAFile)
{
    auto bytes = Junk(1200);
    PutAt(bytes, 510, kLayer3);
    CMemoryReader r(bytes);
    EXPECT_EQ(r.GetSize(), 1200);
    EXPECT_EQ(r.FindFrameSync(), 510);
    EXPECT_EQ(r.Seek(0, kSeekCurrent), 510);
    // A refused seek leaves the position alone: one step on from 510 then gives 511.
    EXPECT_EQ(r.Seek(-1, kSeekBegin), kNoPosition);
    EXPECT_EQ(r.Seek(1, kSeekCurrent), 511);
    EXPECT_EQ(r.FindFrameSync(), kNoPosition);
    r.Close();
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.FindFrameSync(), kNoPosition);
}

}  // namespace
