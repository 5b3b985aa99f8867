#include "VellumtideCore/ZstdStream.hpp"

#include <zstd.h>

namespace vt {

ZstdStream::ZstdStream(const JsonLines::ReadOnlyFile& file)
    : file_(file), context_(ZSTD_createDCtx()), input_(ZSTD_DStreamInSize()) {
    if (!context_ || ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kWindowLogMax)))
        ended_ = damaged_ = true;
}

ZstdStream::~ZstdStream() { ZSTD_freeDCtx(context_); }

void ZstdStream::readInput() {
    inputSize_ = file_.readAt(input_.data(), input_.size(), fileOffset_);
    inputUsed_ = 0;
    fileOffset_ += inputSize_;
    if (inputSize_ == 0) {
        ended_ = true;
        damaged_ = frameOpen_;  // the file ends inside a frame
    }
}

std::size_t ZstdStream::read(char* buffer, std::size_t size) {
    ZSTD_outBuffer out{buffer, size, 0};
    while (out.pos < out.size && !ended_) {
        ZSTD_inBuffer in{input_.data(), inputSize_, inputUsed_};
        const std::size_t before = out.pos;
        const std::size_t result = ZSTD_decompressStream(context_, &out, &in);
        if (ZSTD_isError(result)) {
            ended_ = damaged_ = true;
            break;
        }
        // 0: a frame is wholly decoded. Otherwise a frame is under way once its bytes are
        // taken; between frames the decoder only asks for the next header.
        if (result == 0) frameOpen_ = false;
        else if (in.pos != inputUsed_) frameOpen_ = true;
        inputUsed_ = in.pos;
        // The decoder holds nothing more for the output: it needs the next input.
        if (out.pos == before && inputUsed_ == inputSize_) readInput();
    }
    return out.pos;
}

uint64_t ZstdStream::unpackedLength(const JsonLines::ReadOnlyFile& file) {
    ZstdStream stream(file);
    std::vector<char> buffer(ZSTD_DStreamOutSize());
    uint64_t length = 0;
    while (const std::size_t read = stream.read(buffer.data(), buffer.size())) length += read;
    return length;
}

}  // namespace vt
