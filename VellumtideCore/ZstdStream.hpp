// The decompressed bytes of a zstd-compressed file, read from front to back. A compressed
// file is outside input: however it asks to be unpacked, the memory stays bounded. The
// window a frame may ask for is capped, and the bytes come out one caller's buffer at a
// time, so a file that unpacks to gigabytes is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "VellumtideCore/JsonLines.hpp"

struct ZSTD_DCtx_s;

namespace vt {

class ZstdStream {
public:
    // The largest window a frame may ask for: 2^27 bytes (128 MiB), zstd's own default
    // limit, which every frame that the zstd tool writes without --long stays within.
    static constexpr int kWindowLogMax = 27;

    explicit ZstdStream(const JsonLines::ReadOnlyFile& file);
    ~ZstdStream();
    ZstdStream(const ZstdStream&) = delete;
    ZstdStream& operator=(const ZstdStream&) = delete;

    // Fills up to `size` bytes with the next decompressed bytes; fewer only at the end.
    // 0 at the end of the data, and from where the data is damaged or cut off on.
    std::size_t read(char* buffer, std::size_t size);
    // The data ended in a fault (not zstd data, damaged, or cut off inside a frame).
    bool damaged() const { return damaged_; }

    // How many bytes a read of the whole file gives: what it unpacks to, up to where it is
    // damaged or cut off. It costs a read of the whole file; the frames' headers do not tell
    // it (a frame written as a stream, as Codex writes its rollouts, leaves its length out).
    static uint64_t unpackedLength(const JsonLines::ReadOnlyFile& file);

private:
    void readInput();

    const JsonLines::ReadOnlyFile& file_;
    ZSTD_DCtx_s* context_;
    std::vector<char> input_;
    std::size_t inputSize_ = 0;
    std::size_t inputUsed_ = 0;
    uint64_t fileOffset_ = 0;
    bool frameOpen_ = false;  // a frame has begun and has not been wholly decoded
    bool ended_ = false;
    bool damaged_ = false;
};

}  // namespace vt
