#include "VellumtideCore/ZstdStream.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

namespace vt {
namespace {

struct Unpacked {
    std::string bytes;
    bool damaged = false;
};

// The whole decompressed content, read `step` bytes at a time.
Unpacked unpack(const std::string& packed, std::size_t step = 1 << 16) {
    test::TempFolder folder;
    test::writeFile(folder / "data.zst", packed);
    JsonLines::ReadOnlyFile file((folder / "data.zst").string());
    ZstdStream stream(file);
    Unpacked result;
    std::vector<char> chunk(step);
    while (const std::size_t got = stream.read(chunk.data(), chunk.size())) result.bytes.append(chunk.data(), got);
    result.damaged = stream.damaged();
    return result;
}

std::string sample(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += "{\"line\":" + std::to_string(i * 7919 % 104729) + "}\n";
    text.resize(size);
    return text;
}

TEST(ZstdStream, ReadsFramesInPiecesOfAnySize) {
    const std::string first = sample(300000), second = sample(5000);
    const std::string packed = test::zstdCompressed(first) + test::zstdCompressed(second, 19);
    for (const std::size_t step : {std::size_t(1), std::size_t(7), std::size_t(4096), std::size_t(1 << 20)}) {
        SCOPED_TRACE(step);
        const Unpacked unpacked = unpack(packed, step);
        EXPECT_EQ(unpacked.bytes, first + second);
        EXPECT_FALSE(unpacked.damaged);
    }
    const Unpacked empty = unpack("");
    EXPECT_TRUE(empty.bytes.empty());
    EXPECT_FALSE(empty.damaged);
}

TEST(ZstdStream, DamagedDataEndsTheStreamWhereItIsDamaged) {
    const std::string text = sample(200000);
    const std::string packed = test::zstdCompressed(text);

    const Unpacked plain = unpack(text);  // not zstd data at all
    EXPECT_TRUE(plain.bytes.empty());
    EXPECT_TRUE(plain.damaged);

    const Unpacked cut = unpack(packed.substr(0, packed.size() / 2));
    EXPECT_TRUE(cut.damaged);
    EXPECT_LT(cut.bytes.size(), text.size());
    EXPECT_EQ(cut.bytes, text.substr(0, cut.bytes.size()));

    const Unpacked trailing = unpack(packed + "garbage after the frame");
    EXPECT_TRUE(trailing.damaged);
    EXPECT_EQ(trailing.bytes, text);
}

// The text compressed as a stream of unknown length, as Codex writes a rollout: the frame's
// header does not tell the length, and the frame asks for its whole window.
std::string streamed(const std::string& text, int windowLog) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    std::string packed(ZSTD_compressBound(text.size()) + 64, '\0');
    ZSTD_inBuffer in{text.data(), text.size(), 0};
    ZSTD_outBuffer out{packed.data(), packed.size(), 0};
    ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue);
    EXPECT_EQ(ZSTD_compressStream2(context, &out, &in, ZSTD_e_end), 0u);
    ZSTD_freeCCtx(context);
    packed.resize(out.pos);
    return packed;
}

TEST(ZstdStream, RefusesAFrameThatAsksForMoreWindowThanTheCap) {
    const Unpacked unpacked = unpack(streamed(sample(1000), ZstdStream::kWindowLogMax + 1));
    EXPECT_TRUE(unpacked.damaged);
    EXPECT_TRUE(unpacked.bytes.empty());
}

uint64_t unpackedLength(const std::string& packed) {
    test::TempFolder folder;
    test::writeFile(folder / "data.zst", packed);
    return ZstdStream::unpackedLength(JsonLines::ReadOnlyFile((folder / "data.zst").string()));
}

// What a file unpacks to, whether its frames' headers tell their lengths or not, and up to
// where it is damaged or cut off: as many bytes as a read of the whole stream gives.
TEST(ZstdStream, TellsTheLengthAReadOfTheWholeFileGives) {
    const std::string first = sample(300000), second = sample(5000);
    const std::string packed = test::zstdCompressed(first) + streamed(second, 20);
    EXPECT_EQ(unpackedLength(packed), first.size() + second.size());
    const std::string damaged[] = {packed.substr(0, packed.size() - 100), packed.substr(0, packed.size() / 3),
                                   packed + "garbage after the frames", first, ""};
    for (const std::string& data : damaged) EXPECT_EQ(unpackedLength(data), unpack(data).bytes.size()) << data.size();
}

}  // namespace
}  // namespace vt
