/*
 * Turns float buffers into AAC packets in a fragmented MPEG-4 file. write() queues samples in the
 * FIFO, encode() moves one frame from there into the encoder, and drain() passes finished packets
 * to the muxer. finish() pushes the remainder through the same path and closes the file. The open_
 * flag ties these together: it is set at the very end of create() and cleared at the start of
 * finish().
 */
#include "platform/media/linux/FFmpegAudioFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace wenmar::platform::linux_ {

std::unique_ptr<FFmpegAudioFileWriter> FFmpegAudioFileWriter::create(const std::filesystem::path& path,
                                                                     const AudioFileSettings& settings,
                                                                     std::string& error) {
    // The negated comparison also refuses NaN. Fractional rates such as 44100.5 are refused
    // because the encoder's rate is an integer.
    if (!(settings.sampleRate > 0) || settings.channels == 0 || settings.channels > 8 ||
        settings.sampleRate != std::floor(settings.sampleRate)) {
        error = "unsupported audio format";
        return nullptr;
    }
    // Made here, exclusively and private, so the muxer only ever opens our own new file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // An existing file ends here with its system error and is left untouched, since the
        // cleanup below does not exist yet.
        error = std::strerror(errno);
        return nullptr;
    }
    ::close(fd);
    std::unique_ptr<FFmpegAudioFileWriter> w(new FFmpegAudioFileWriter());
    w->settings_ = settings;
    // Destroying the writer before the unlink lets go of the output first. As open_ is still
    // false, the destructor does not try to finish a half-built file.
    auto fail = [&](int err) -> std::unique_ptr<FFmpegAudioFileWriter> {
        error = ff::errorText(err);
        w.reset();
        ::unlink(path.c_str());
        return nullptr;
    };
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (!aac) return fail(AVERROR_ENCODER_NOT_FOUND);
    if (int err = w->out_.open("ipod", path.c_str()); err < 0) return fail(err);
    w->codec_.reset(avcodec_alloc_context3(aac));
    if (!w->codec_) return fail(AVERROR(ENOMEM));
    AVCodecContext* c = w->codec_.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = static_cast<int>(settings.sampleRate);
    av_channel_layout_default(&c->ch_layout, static_cast<int>(settings.channels));
    c->bit_rate = settings.bitRate;
    // One tick is one sample, so a time stamp is simply a count of samples.
    c->time_base = AVRational{1, c->sample_rate};
    if (w->out_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The fast coder, about 2.5 times cheaper: the writer runs on audio threads (also the
    // one that plays her voice), and the merge encodes the sound once more anyway.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "aac_coder", "fast", 0);
    int opened = avcodec_open2(c, aac, &opts);
    av_dict_free(&opts);
    if (opened < 0) return fail(opened);
    w->stream_ = avformat_new_stream(w->out_.get(), nullptr);
    if (!w->stream_) return fail(AVERROR(ENOMEM));
    if (int err = avcodec_parameters_from_context(w->stream_->codecpar, c); err < 0) return fail(err);
    // This is a request: writing the header may change the stream's time base, which is why
    // drain() rescales each packet.
    w->stream_->time_base = c->time_base;
    // Fragmented, a second a fragment, each one handed to the system as it is done: what
    // was written before a crash or a kill stays readable.
    AVDictionary* mux = nullptr;
    av_dict_set(&mux, "movflags", "+delay_moov+default_base_moof", 0);
    // The unit is microseconds, so 1000000 is one second.
    av_dict_set(&mux, "frag_duration", "1000000", 0);
    w->out_->flush_packets = 1;
    int header = avformat_write_header(w->out_.get(), &mux);
    av_dict_free(&mux);
    if (header < 0) return fail(header);
    w->fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, c->ch_layout.nb_channels, 8192));
    w->frame_.reset(av_frame_alloc());
    w->packet_.reset(av_packet_alloc());
    if (!w->fifo_ || !w->frame_ || !w->packet_) return fail(AVERROR(ENOMEM));
    w->frame_->format = c->sample_fmt;
    w->frame_->sample_rate = c->sample_rate;
    av_channel_layout_copy(&w->frame_->ch_layout, &c->ch_layout);
    // The buffer is made for a full encoder frame and reused; the shorter last frame just lowers
    // nb_samples.
    w->frame_->nb_samples = c->frame_size;
    if (int err = av_frame_get_buffer(w->frame_.get(), 0); err < 0) return fail(err);
    w->planes_.resize(settings.channels);
    w->open_ = true;
    return w;
}

// The result is lost here, so a caller that must know whether the file is complete calls finish()
// itself.
FFmpegAudioFileWriter::~FFmpegAudioFileWriter() {
    if (open_) finish();
}

bool FFmpegAudioFileWriter::write(const PcmBuffer& buffer) {
    const AudioFormat& f = buffer.format();
    // The format has to match exactly because nothing here resamples or remixes.
    if (!open_ || !f.isFloat() || f.channels != settings_.channels || f.sampleRate != settings_.sampleRate)
        return false;
    uint32_t n = buffer.frameLength();
    if (n == 0) return true;
    std::vector<void*> planes(f.channels);
    if (f.interleaved) {
        const float* src = buffer.floatChannel(0);
        for (uint32_t ch = 0; ch < f.channels; ++ch) {
            auto& p = planes_[ch];
            p.resize(n);
            // In interleaved stereo, frame 3 of channel 1 is src[3 * 2 + 1], the eighth float.
            for (uint32_t i = 0; i < n; ++i) p[i] = src[size_t(i) * f.channels + ch];
            planes[ch] = p.data();
        }
    } else {
        // The FIFO's interface wants non-const pointers but only reads through them.
        for (uint32_t ch = 0; ch < f.channels; ++ch) planes[ch] = const_cast<float*>(buffer.floatChannel(ch));
    }
    if (av_audio_fifo_write(fifo_.get(), planes.data(), static_cast<int>(n)) < static_cast<int>(n)) return false;
    // With 1024-sample frames, 2500 waiting samples give two frames and leave 452 for the next
    // call.
    while (av_audio_fifo_size(fifo_.get()) >= codec_->frame_size)
        if (!encode(codec_->frame_size)) return false;
    return true;
}

bool FFmpegAudioFileWriter::encode(int frames) {
    if (frames > 0) {
        // The encoder may still hold a reference to the last frame's samples; this gives the frame
        // its own buffer before it is overwritten.
        if (av_frame_make_writable(frame_.get()) < 0) return false;
        frame_->nb_samples = frames;
        if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), frames) < frames) return false;
        frame_->pts = sent_;
        sent_ += frames;
        if (avcodec_send_frame(codec_.get(), frame_.get()) < 0) return false;
    } else if (avcodec_send_frame(codec_.get(), nullptr) < 0) {
        return false;
    }
    return drain();
}

bool FFmpegAudioFileWriter::drain() {
    for (;;) {
        int err = avcodec_receive_packet(codec_.get(), packet_.get());
        // EAGAIN means the encoder wants more samples and EOF that it is flushed; neither is a
        // failure.
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
        if (err < 0) return false;
        av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        // The call takes over the packet's data and leaves it blank, so packet_ can be filled
        // again at once.
        err = av_interleaved_write_frame(out_.get(), packet_.get());
        if (err < 0) return false;
    }
}

bool FFmpegAudioFileWriter::finish() {
    if (!open_) return false;
    open_ = false;
    bool ok = true;
    int rest = av_audio_fifo_size(fifo_.get());
    if (rest > 0) ok = encode(rest);
    // encode(0) stands left of && so that it runs even after an earlier failure; the trailer and
    // the close below are written the same way. The order is fixed: remaining samples, flush,
    // trailer, close.
    ok = encode(0) && ok;
    ok = av_write_trailer(out_.get()) >= 0 && ok;
    ok = out_.close() >= 0 && ok;
    return ok;
}

}  // namespace wenmar::platform::linux_
