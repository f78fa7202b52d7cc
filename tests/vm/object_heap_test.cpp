/*
 * Drives CObjectHeap directly, without a machine around it, and collects its faults as text. An
 * allocation takes an id from a small cache or a scan and puts its block at the top; a free gives
 * the id back at once but leaves the words for a later compaction. That compaction comes with the
 * hundredth free, when the top runs out, or on request, and it moves live blocks down while their
 * ids stay the same. Small hand-made cases fix these rules first, then random sequences are
 * compared with a model that repeats them.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vm/object_heap.h"

namespace {

// Copies each text into a string, so a message stays readable even if the heap reuses its buffer.
// Tests declare it before the heap, which keeps a pointer to it and is therefore destroyed first.
struct Faults : MachineFaults {
    void Fault(const char* text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

TEST(ObjectHeap, FreshHeapHandsOutCachedIdsThenScans)
{
    Faults f;
    CObjectHeap heap(&f, 1000, 100);
    // A new heap starts with ids 1 to 10 in its cache, so no scan is needed until the eleventh
    // request.
    for (int32_t id = 1; id <= 10; ++id)
        EXPECT_EQ(heap.Alloc(1), id);
    EXPECT_EQ(heap.Alloc(1), 11);  // scan: 11, caching 12..21
    for (int32_t id = 12; id <= 21; ++id)
        EXPECT_EQ(heap.Alloc(1), id);
    EXPECT_EQ(heap.HighestId(), 21);
    EXPECT_TRUE(f.texts.empty());
}

TEST(ObjectHeap, FreedIdIsReusedAtOnceWithItsBlockAtTop)
{
    Faults f;
    CObjectHeap heap(&f, 1000, 100);
    for (int i = 0; i < 6; ++i)
        heap.Alloc(4);
    // Id 5 is the fifth block of four words, at words 16 to 19. After the free its new block goes
    // to 24, the old top, and reads 0: the 55 stays behind in the old block.
    heap.SetWord(5, 0, 55);
    EXPECT_EQ(heap.Free(5), 1);
    EXPECT_EQ(heap.Top(), 24);  // not reclaimed yet
    EXPECT_EQ(heap.Alloc(2), 5);
    EXPECT_EQ(heap.StartOf(5), 24);
    EXPECT_EQ(heap.GetWord(5, 0), 0);
    // Free answers 1 when it released a block and 0 when there was none. Repeated, zero and
    // negative ids are quiet, unlike reads and writes through a bad id.
    EXPECT_EQ(heap.Free(5), 1);
    EXPECT_EQ(heap.Free(5), 0);  // twice: ignored
    EXPECT_EQ(heap.Free(0), 0);
    EXPECT_EQ(heap.Free(-3), 0);
    EXPECT_TRUE(f.texts.empty());
}

TEST(ObjectHeap, HundredthFreeCompacts)
{
    Faults f;
    CObjectHeap heap(&f, 10000, 300);
    std::vector<int32_t> ids;
    for (int i = 0; i < 200; ++i) {
        // Sizes run from 1 to 7 words, and each word holds id * 100 + index, so a word that ends
        // up in the wrong block or place is recognised.
        ids.push_back(heap.Alloc(1 + i % 7));
        for (int32_t w = 0; w < 1 + i % 7; ++w)
            heap.SetWord(ids.back(), w, ids.back() * 100 + w);
    }
    int32_t live = 0;
    // Freeing the even positions makes exactly 100 frees, and the last one compacts by itself. The
    // heap is far larger than the blocks, so a lack of space cannot be what triggers it.
    for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0)
            heap.Free(ids[static_cast<size_t>(i)]);
        else
            live += 1 + i % 7;
    }
    EXPECT_EQ(heap.DeferredCount(), 0);
    EXPECT_EQ(heap.Top(), live);
    for (int i = 1; i < 200; i += 2) {
        for (int32_t w = 0; w < 1 + i % 7; ++w)
            ASSERT_EQ(heap.GetWord(ids[static_cast<size_t>(i)], w), ids[static_cast<size_t>(i)] * 100 + w);
    }
}

TEST(ObjectHeap, LastWordIsNeverUsed)
{
    Faults f;
    CObjectHeap heap(&f, 10, 10);
    // Of ten words nine can be handed out. The id is taken from the cache before the space is
    // checked, so a refused request still uses one up.
    EXPECT_EQ(heap.Alloc(10), -1);
    EXPECT_EQ(heap.Alloc(9), 2);  // id 1 was taken and stays free: the next scan finds it
    EXPECT_EQ(heap.Alloc(1), -1);
    // An empty block fits even with the top at its limit, since it needs no words.
    EXPECT_EQ(heap.Alloc(0), 4);  // ids 1 and 3 went with the failed requests
    EXPECT_TRUE(f.texts.empty());
    EXPECT_TRUE(heap.IsValidId(2));
}

TEST(ObjectHeap, TopRunningOutCompactsFirst)
{
    Faults f;
    CObjectHeap heap(&f, 11, 10);
    // Ten words are usable: a gets 0 to 4 and b 5 to 9. The 7 in b's last word therefore sits in
    // heap word 9, which becomes a's last word after b has moved down to 0; it would show through
    // if the allocation did not clear it.
    const int32_t a = heap.Alloc(5);
    const int32_t b = heap.Alloc(5);
    heap.SetWord(b, 4, 7);
    heap.SetWord(a, 2, 9);
    heap.Free(a);
    EXPECT_EQ(heap.Alloc(5), a);  // fits after the compaction
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(heap.GetWord(a, i), 0);  // the words b left behind are cleared
    EXPECT_EQ(heap.StartOf(b), 0);
    EXPECT_EQ(heap.GetWord(b, 4), 7);
    EXPECT_EQ(heap.Top(), 10);
}

TEST(ObjectHeap, BadAccessesFault)
{
    struct Case {
        const char* name;
        int32_t id, index;
        const char* text;
    } cases[] = {
        {"id 0", 0, 0, "invalid object id"},
        {"freed id", 2, 0, "invalid object id"},
        {"id beyond the table", 50, 0, "invalid object id"},
        {"negative index", 1, -1, "field index out of bounds: index -1, size 3"},
        {"index past the block", 1, 3, "field index out of bounds: index 3, size 3"},
    };
    for (const Case& c : cases) {
        // Built anew for each case: block 1 is live, id 2 is freed but not yet compacted, and id
        // 50 lies beyond the ten ids of the table.
        Faults f;
        CObjectHeap heap(&f, 100, 10);
        heap.Alloc(3);
        heap.Alloc(3);
        heap.SetWord(1, 0, 9);
        heap.Free(2);
        EXPECT_EQ(heap.GetWord(c.id, c.index), -1) << c.name;
        heap.SetWord(c.id, c.index, 42);
        // One fault for the read and one for the write. The check is fatal because the next line
        // indexes the list.
        ASSERT_EQ(f.texts.size(), 2u) << c.name;
        EXPECT_EQ(f.texts[0], c.text) << c.name;
        // The refused write of 42 must not have landed in the live block, neither over the 9 nor
        // in the word after it.
        EXPECT_EQ(heap.GetWord(1, 0), 9) << c.name;
        EXPECT_EQ(heap.GetWord(1, 1), 0) << c.name;
    }
}

TEST(ObjectHeap, NegativeSizesAndNoFreeIdAnswerMinusOne)
{
    Faults f;
    CObjectHeap heap(&f, 100, 3);
    // A negative size is refused before an id is taken, so the first real request still gets id 1.
    // A size that is merely too large does use up its id.
    EXPECT_EQ(heap.Alloc(-1), -1);
    EXPECT_EQ(heap.Alloc(INT32_MIN), -1);
    EXPECT_EQ(heap.Top(), 0);
    EXPECT_TRUE(f.texts.empty());
    EXPECT_EQ(heap.Alloc(1), 1);
    EXPECT_EQ(heap.Alloc(1), 2);
    // With a table of 3 only ids 1 and 2 can be given out, since id 0 is never valid. Running out
    // of ids is a fault, while running out of words just answers -1.
    EXPECT_EQ(heap.Alloc(1), -1);
    ASSERT_EQ(f.texts.size(), 1u);
    EXPECT_EQ(f.texts[0], "could not find any free id for creating an object");
    EXPECT_EQ(heap.Alloc(INT32_MAX), -1);  // no overflow of top + n
}

TEST(ObjectHeap, HighestIdDropsByOneOnly)
{
    Faults f;
    CObjectHeap heap(&f, 100, 10);
    for (int i = 0; i < 4; ++i)
        heap.Alloc(1);
    // Freeing 3 leaves the highest id at 4. Freeing 4 then lowers it to 3, although 3 is free too:
    // the value is an upper bound for walks over the table, not the highest live id.
    heap.Free(3);
    heap.Free(4);
    EXPECT_EQ(heap.HighestId(), 3);
}

// Random allocations and frees against a model: every live id reads its own words, after each
// compaction top is the sum of the live sizes, and each new id is the one the plain choice gives
// (the cache of freed ids first, else a walk up from id 1 that caches the next free ones).
TEST(ObjectHeap, ModelOfRandomSequences)
{
    // The first run tends to fill its id table and the third its words, because 55 of 100 steps
    // allocate. The second has ample room for both and tests long sequences without refusals.
    struct Params {
        int32_t capacity, ids, steps, checkEvery;
        unsigned seed;
    } runs[] = {{1 << 16, 1000, 20000, 997, 1}, {1 << 22, 65536, 100000, 19997, 2}, {3000, 200, 20000, 97, 3}};
    for (const Params& p : runs) {
        Faults f;
        CObjectHeap heap(&f, p.capacity, p.ids);
        std::mt19937 rng(p.seed);
        // Indexed by id. An empty entry means the id is not live, which works because the sizes
        // drawn here are at least 1.
        std::vector<std::vector<int32_t>> model(static_cast<size_t>(p.ids));
        std::vector<int32_t> live;
        int64_t liveWords = 0;
        int32_t stamp = 1;
        // Mirrors the heap's own cache slot by slot, including its starting content. The slot
        // order decides which id comes next, so it has to match too.
        std::vector<int32_t> cache(CObjectHeap::kCacheSlots);
        for (int32_t i = 0; i < CObjectHeap::kCacheSlots; ++i)
            cache[static_cast<size_t>(i)] = i + 1 < p.ids ? i + 1 : -1;
        std::vector<bool> isLive(static_cast<size_t>(p.ids), false);
        // Takes the first filled slot and empties it. With no slot filled, the first free id found
        // is the answer and the following ones refill the slots from the front: with 1 to 10 live,
        // the walk answers 11 and caches 12 to 21.
        auto plainChoice = [&] {
            for (int32_t& slot : cache)
                if (slot != -1)
                    return std::exchange(slot, -1);
            int32_t found = -1;
            size_t cached = 0;
            for (int32_t id = 1; id < p.ids && cached < cache.size(); ++id) {
                if (isLive[static_cast<size_t>(id)])
                    continue;
                if (found == -1)
                    found = id;
                else
                    cache[cached++] = id;
            }
            return found;
        };
        // A fatal failure in here leaves just the lambda; the steps after the call still run.
        auto checkAll = [&] {
            for (int32_t id : live) {
                const std::vector<int32_t>& words = model[static_cast<size_t>(id)];
                for (size_t i = 0; i < words.size(); ++i)
                    ASSERT_EQ(heap.GetWord(id, static_cast<int32_t>(i)), words[i]) << "id " << id;
            }
        };
        for (int step = 0; step < p.steps; ++step) {
            if (live.empty() || rng() % 100 < 55) {
                const int32_t n = 1 + static_cast<int32_t>(rng() % 64);
                const int32_t before = heap.DeferredCount();
                const int32_t id = heap.Alloc(n);
                // Called for refused requests as well, before the result is looked at, because the
                // heap also uses up an id then. Skipping it would put the model one id behind.
                const int32_t expected = plainChoice();
                // Live words are compared, not the top: the heap must reclaim its deferred frees
                // before it may refuse.
                if (id < 0) {
                    // Only a full heap or a full id table refuses.
                    ASSERT_TRUE(liveWords + n >= p.capacity - 1 || static_cast<int32_t>(live.size()) >= p.ids - 1);
                    // Running out of ids leaves an expected fault; dropping it keeps the final
                    // check for unexpected ones meaningful.
                    f.texts.clear();
                    continue;
                }
                ASSERT_EQ(id, expected) << "step " << step;
                isLive[static_cast<size_t>(id)] = true;
                std::vector<int32_t>& words = model[static_cast<size_t>(id)];
                ASSERT_TRUE(words.empty());
                for (int32_t i = 0; i < n; ++i) {
                    words.push_back(stamp++);
                    heap.SetWord(id, i, words.back());
                }
                live.push_back(id);
                liveWords += n;
                // A deferred count that falls to zero shows that this allocation compacted. The
                // new block is already added to liveWords, as the top includes it.
                if (before > 0 && heap.DeferredCount() == 0) {
                    ASSERT_EQ(heap.Top(), liveWords);
                }
            } else {
                const size_t at = rng() % live.size();
                const int32_t id = live[at];
                // Removes the entry by moving the last one into its place, as the order of live
                // ids does not matter.
                live[at] = live.back();
                live.pop_back();
                // The size has to be read before the words are cleared on the next line.
                liveWords -= static_cast<int64_t>(model[static_cast<size_t>(id)].size());
                model[static_cast<size_t>(id)].clear();
                ASSERT_EQ(heap.Free(id), 1);
                isLive[static_cast<size_t>(id)] = false;
                // The freed id goes into the first empty slot. With the cache full it is not
                // remembered, and a later walk finds it.
                for (int32_t& slot : cache)
                    if (slot == -1) {
                        slot = id;
                        break;
                    }
                // A free that did not compact leaves at least itself deferred, so zero means the
                // limit was reached.
                if (heap.DeferredCount() == 0) {
                    ASSERT_EQ(heap.Top(), liveWords);
                }
            }
            if (step % p.checkEvery == 0)
                checkAll();
        }
        // Reclaims the frees still deferred, without which the top would exceed the live words.
        heap.Compact();
        EXPECT_EQ(heap.Top(), liveWords);
        checkAll();
        EXPECT_TRUE(f.texts.empty());
    }
}

// Compaction moves each live block down by exactly the words freed below its start (a freed
// block at the same start, possible beside an empty block, does not count), whether the freed
// blocks share a stretch of the heap with live starts or not. Blocks of 0..64 words; heaps small
// and large enough that many starts share a stretch.
TEST(ObjectHeap, CompactionMovesEveryStartByTheWordsFreedBelowIt)
{
    struct Params {
        int32_t capacity, ids, blocks;
        int32_t freeEvery;  // 0: frees clustered in one run of ids
        unsigned seed;
    } runs[] = {{1 << 13, 200, 150, 3, 1}, {1 << 22, 65536, 60000, 0, 2}, {1 << 22, 65536, 60000, 601, 3},
                {1 << 20, 4000, 3900, 2, 4}, {1 << 16, 1000, 900, 0, 5}};
    for (const Params& p : runs) {
        // There is no fault receiver here, so the test keeps to valid ids and sizes that fit.
        CObjectHeap heap(nullptr, p.capacity, p.ids);
        std::mt19937 rng(p.seed);
        std::vector<int32_t> ids;
        for (int32_t k = 0; k < p.blocks; ++k) {
            const int32_t id = heap.Alloc(static_cast<int32_t>(rng() % 65));
            ASSERT_GT(id, 0);
            ids.push_back(id);
        }
        std::vector<int32_t> freed;
        const size_t firstClustered = static_cast<size_t>(p.blocks) / 3;
        // Stops at one free below the limit, so that Free never compacts on its own. The starts
        // recorded below would otherwise be out of date before the explicit Compact.
        for (size_t k = 0; k < ids.size() && freed.size() + 1 < CObjectHeap::kDeferredFrees; ++k) {
            // A freeEvery of 3 picks positions 1, 4, 7 and so on; 0 picks consecutive blocks from
            // one third of the way up.
            const bool pick = p.freeEvery == 0 ? k >= firstClustered : k % static_cast<size_t>(p.freeEvery) == 1;
            if (pick)
                freed.push_back(ids[k]);
        }
        std::map<int32_t, int32_t> startBefore;
        for (int32_t id : ids)
            startBefore[id] = heap.StartOf(id);
        std::vector<std::pair<int32_t, int32_t>> freedBlocks;
        for (int32_t id : freed) {
            // Start and size are read before the free, after which the id is no longer valid.
            freedBlocks.emplace_back(heap.StartOf(id), heap.SizeOf(id));
            ASSERT_EQ(heap.Free(id), 1);
            startBefore.erase(id);
        }
        heap.Compact();
        for (const auto& [id, start] : startBefore) {
            // With freed blocks of 10 and 5 words below it, a block at 30 has to land at 15. The
            // comparison is strict because a freed block at the same start lies above the live,
            // empty one or has no words itself.
            int32_t below = 0;
            for (const auto& [freedStart, size] : freedBlocks)
                below += freedStart < start ? size : 0;
            ASSERT_EQ(heap.StartOf(id), start - below) << "seed " << p.seed << " id " << id;
        }
    }
}

// An empty block and the block allocated after it start at the same word. Freed together, in
// either order, at the heap's start or above a live block, the live words behind them keep their
// values and nothing moves outside the heap.
TEST(ObjectHeap, EmptyBlockFreedBesideAnotherMovesNothingOutsideTheHeap)
{
    struct Case {
        const char* name;
        int32_t liveBelow;  // words of a live block under the pair (0: the pair starts the heap)
        bool emptyFreedFirst;
    } cases[] = {{"at the start, the other freed first", 0, false},
                 {"at the start, the empty one freed first", 0, true},
                 {"above a live block, the other freed first", 2, false},
                 {"above a live block, the empty one freed first", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Faults f;
        CObjectHeap heap(&f, 64, 16);
        // With nothing below, the id stays 0 and is not used, since the loops over liveBelow then
        // run zero times.
        const int32_t below = c.liveBelow > 0 ? heap.Alloc(c.liveBelow) : 0;
        const int32_t empty = heap.Alloc(0);
        const int32_t other = heap.Alloc(6);
        const int32_t after = heap.Alloc(3);
        ASSERT_EQ(heap.StartOf(empty), heap.StartOf(other));
        for (int32_t w = 0; w < c.liveBelow; ++w)
            heap.SetWord(below, w, 100 + w);
        // The freed block is filled with -1, a value found in neither live block, so words copied
        // from the wrong place stand out.
        for (int32_t w = 0; w < 6; ++w)
            heap.SetWord(other, w, -1);
        for (int32_t w = 0; w < 3; ++w)
            heap.SetWord(after, w, 200 + w);
        if (c.emptyFreedFirst)
            heap.Free(empty);
        heap.Free(other);
        if (!c.emptyFreedFirst)
            heap.Free(empty);
        heap.Compact();
        // With two live words below, the last block moves from 8 to 2 and the top becomes 5;
        // without them it moves from 6 to 0 and the top is 3.
        EXPECT_EQ(heap.Top(), c.liveBelow + 3);
        EXPECT_EQ(heap.StartOf(after), c.liveBelow);
        for (int32_t w = 0; w < c.liveBelow; ++w)
            EXPECT_EQ(heap.GetWord(below, w), 100 + w);
        for (int32_t w = 0; w < 3; ++w)
            EXPECT_EQ(heap.GetWord(after, w), 200 + w);
        EXPECT_TRUE(f.texts.empty());
    }
}

}  // namespace
