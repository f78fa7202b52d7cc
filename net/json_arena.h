#pragma once

// The storage of JSON documents. A document's nodes, container bodies and texts are carved
// from chunks its arena owns, so a parse makes no allocation per node and releasing a document
// frees its chunks without walking the tree. The chunks, and the parser's stacks, come from
// JsonBlocks: blocks a thread keeps for its next document instead of giving them back to the
// system, which would hand the next document the same memory as fresh pages to fault in again.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace JsonBlocks {

// What a thread keeps for its next documents at most: about what a document of 10 MiB of text
// takes. Blocks given back beyond it are freed, so an engine that once held a huge document
// keeps no more than this.
constexpr size_t kKeptBytes = size_t(96) << 20;

// A block of at least bytes, which the call rounds up to the block's real size.
void* Take(size_t& bytes);
// Gives back a block of the size Take answered.
void Give(void* block, size_t bytes) noexcept;
// A block of at least bytes (rounded up as Take does) holding what block held: a block that
// grows in place, or is moved by the system without copying, touches no pages but the ones it
// uses. Null block: Take.
void* Grow(void* block, size_t& bytes);

}  // namespace JsonBlocks

class JsonArena {
public:
    // A value and everything inside it.
    struct Size {
        int64_t nodes = 0;
        int64_t text = 0;
        int32_t depth = 0;  // containers on the deepest path, the value included
    };

    JsonArena() = default;
    JsonArena(const JsonArena&) = delete;
    JsonArena& operator=(const JsonArena&) = delete;
    ~JsonArena();
    // One owner less; the last deletes the arena and lets go of the documents it borrowed.
    static void Drop(JsonArena* arena) noexcept;

    // Inline: a parse allocates for most of its values.
    void* Allocate(size_t bytes)
    {
        bytes = bytes < 8 ? 8 : (bytes + 7) & ~size_t(7);
        if (bytes < kBigBlock) {
            // Any block of the class that holds bytes rounded up to a power of two is large enough.
            const int wanted = 64 - __builtin_clzll(bytes - 1);
            if (void* block = free_[wanted]) {
                std::memcpy(&free_[wanted], block, sizeof(void*));
                return block;
            }
            if (size_t(end_ - bump_) >= bytes) {
                char* block = bump_;
                bump_ += bytes;
                return block;
            }
        }
        return AllocateMore(bytes);
    }
    void Free(void* block, size_t bytes);
    // Makes a block taken from JsonBlocks (bytes, as Take or Grow answered them) one of the
    // arena's big blocks and answers where its first kBigLead bytes end; at least kBigBlock
    // bytes must follow them. The parser's member stack becomes a document's outermost body so.
    void* AdoptBig(void* block, size_t bytes);
    // A copy of the bytes, counted against the document's text; null for no bytes.
    char* CopyText(const char* bytes, int32_t length)
    {
        if (length <= 0)
            return nullptr;
        char* text = static_cast<char*>(Allocate(size_t(length)));
        std::memcpy(text, bytes, size_t(length));
        textBytes += length;
        return text;
    }
    void FreeText(const char* bytes, int32_t length);
    // True, with one warning per document, when adding that many values and text bytes at that
    // depth would pass a cap.
    bool Refuse(int64_t more, int64_t text, int32_t depth);

    int64_t nodes = 0;  // values below the root
    int64_t textBytes = 0;
    int64_t reserved = 0;  // bytes of the blocks the arena holds
    // The roots and the documents that share this document: a copy of a whole document is the
    // same document until one of them changes, and no one changes it while it is shared.
    int32_t owners = 1;
    // Whole documents stored in this one as they are (one entry per stored copy): their nodes
    // stay in their own arenas, and the entry is one of their owners.
    std::vector<JsonArena*> borrowed;
    // A pointer into the tree was handed out, through which the document may change unseen:
    // copies of it are made at once.
    bool pinned = false;
    // The measure of the whole document while it is known; any change forgets it.
    bool sized = false;
    Size size;
    bool warned = false;  // the document told of a refusal

    static constexpr size_t kBigBlock = 16384;

private:
    static constexpr int kClasses = 15;  // 2^3 .. 2^14 bytes
    struct Chunk {
        Chunk* next;
        size_t size;
    };
    struct Big {
        Big* prev;
        Big* next;
        size_t size;
    };

public:
    static constexpr size_t kBigLead = sizeof(Big);

private:
    // A big block of its own, or a block from a new chunk.
    void* AllocateMore(size_t bytes);

    Chunk* chunks_ = nullptr;
    char* bump_ = nullptr;
    char* end_ = nullptr;
    size_t nextChunk_ = 2048;
    Big* big_ = nullptr;
    void* free_[kClasses] = {};
};
