/*
 * Ties the lifetime of FFmpeg objects to C++ scopes, so an early return on an error frees what was
 * already allocated. Single objects get a unique_ptr with a matching deleter, while Input and
 * Output wrap the format contexts, whose opening can fail halfway. Their open calls pass on
 * FFmpeg's negative codes, which errorText turns into words.
 */
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace wenmar::platform::linux_::ff {

// Move-only owners of FFmpeg's handles.
struct CodecContextFree {
    // The free function wants the pointer's address so it can null it. Nulling the local copy is
    // enough, as unique_ptr never calls a deleter on null.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Fifo = std::unique_ptr<AVAudioFifo, FifoFree>;
using Resampler = std::unique_ptr<SwrContext, SwrFree>;
using Scaler = std::unique_ptr<SwsContext, SwsFree>;

// A demuxer opened on a file.
class Input {
public:
    Input() = default;
    ~Input() {
        if (ctx_) avformat_close_input(&ctx_);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    // 0 or FFmpeg's error code.
    int open(const char* path) {
        // On failure this call frees the context and leaves ctx_ null, so the destructor has
        // nothing to close. If reading the stream info fails afterwards, ctx_ stays set and the
        // destructor closes it.
        int err = avformat_open_input(&ctx_, path, nullptr, nullptr);
        if (err < 0) return err;
        return avformat_find_stream_info(ctx_, nullptr);
    }
    AVFormatContext* get() const { return ctx_; }
    AVFormatContext* operator->() const { return ctx_; }

private:
    AVFormatContext* ctx_ = nullptr;
};

// A muxer writing a file; the file is closed (not finished) when it goes.
class Output {
public:
    Output() = default;
    ~Output() {
        if (!ctx_) return;
        // close() leaves pb null, so a file already closed is not closed again. The context goes
        // last because pb is a field of it.
        if (ctx_->pb && !(ctx_->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx_->pb);
        avformat_free_context(ctx_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    int open(const char* format, const char* path) {
        int err = avformat_alloc_output_context2(&ctx_, nullptr, format, path);
        if (err < 0) return err;
        return avio_open(&ctx_->pb, path, AVIO_FLAG_WRITE);
    }
    // Closes the file after the trailer; 0 or the error.
    int close() { return ctx_ && ctx_->pb ? avio_closep(&ctx_->pb) : 0; }
    AVFormatContext* get() const { return ctx_; }
    AVFormatContext* operator->() const { return ctx_; }

private:
    AVFormatContext* ctx_ = nullptr;
};

inline std::string errorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

}  // namespace wenmar::platform::linux_::ff
