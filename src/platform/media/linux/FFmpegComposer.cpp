/*
 * Merges a picture file and an optional sound file into one MP4 and then opens the result to see
 * that it plays. merge() repairs the picture file, lets Picture and Sound each add a stream to the
 * output, writes the header, and then pulls packets from both by time until they run out. Both
 * classes have the same shape: open() once, then next() until AVERROR_EOF. Packets come out timed
 * from zero in the output stream's time base. combine() wraps this and removes the output on
 * failure.
 */
#include "platform/media/linux/FFmpegComposer.h"

#include "platform/media/linux/FFmpegHandles.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <system_error>
#include <vector>

namespace wenmar::platform::linux_ {
namespace {

using Kind = MergeFailure::Kind;

MergeFailure platformError(int err) { return {Kind::Platform, ff::errorText(err)}; }
// Used wherever the picture is at fault, including faults found when the finished movie is
// checked; platformError is for failures of the merge machinery.
MergeFailure unreadable(std::string why) { return {Kind::NoPicture, std::move(why)}; }

constexpr long kAudioBitRate = 160000;

// A stream's length in seconds: the stream's, else the file's, else read off its packets
// (a live recording's container may not say).
double streamDuration(const char* path, AVFormatContext* in, AVStream* st) {
    // The stream's duration counts in its own time base, while the file's below counts in
    // AV_TIME_BASE units, microseconds.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) return double(st->duration) * av_q2d(st->time_base);
    if (in->duration != AV_NOPTS_VALUE && in->duration > 0) return double(in->duration) / AV_TIME_BASE;
    // The packets are read through a second opening of the file, because reading them from `in`
    // would use up what the caller still has to merge.
    ff::Input scan;
    if (scan.open(path) < 0) return 0;
    ff::Packet pkt(av_packet_alloc());
    int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
    while (pkt && av_read_frame(scan.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == st->index && pkt->pts != AV_NOPTS_VALUE) {
            // Packets can arrive in decode order, so the smallest and largest times are tracked
            // instead of the first and last. Times of 40, 120 and 80 with durations of 40 give
            // first 40 and end 160, a length of 120 ticks.
            if (first == AV_NOPTS_VALUE || pkt->pts < first) first = pkt->pts;
            end = std::max<int64_t>(end == AV_NOPTS_VALUE ? pkt->pts : end, pkt->pts + pkt->duration);
        }
        av_packet_unref(pkt.get());
    }
    // Zero stands for unknown: merge() then finds no range for sound, and checkMovie() rejects the
    // movie.
    if (first == AV_NOPTS_VALUE) return 0;
    return double(end - first) * av_q2d(scan->streams[st->index]->time_base);
}

// The picture's packets for the output, copied or re-encoded, timed from zero.
class Picture {
public:
    // Must run before the output's header is written, since it adds a stream. The three pointers
    // stay the caller's and must outlive this object.
    int open(AVFormatContext* in, AVStream* st, AVFormatContext* out) {
        in_ = in;
        st_ = st;
        start_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        ost_ = avformat_new_stream(out, nullptr);
        if (!ost_) return AVERROR(ENOMEM);
        pkt_.reset(av_packet_alloc());
        if (!pkt_) return AVERROR(ENOMEM);
        // The picture's orientation (its display matrix) and other stream-wide facts go along.
        for (int i = 0; i < st->nb_side_data; ++i) {
            const AVPacketSideData& sd = st->side_data[i];
            uint8_t* dst = av_stream_new_side_data(ost_, sd.type, sd.size);
            if (!dst) return AVERROR(ENOMEM);
            std::copy(sd.data, sd.data + sd.size, dst);
        }
        // Anything but 1, including a negative "cannot tell", leads to re-encoding.
        copy_ = avformat_query_codec(out->oformat, st->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 1;
        if (copy_) {
            if (int err = avcodec_parameters_copy(ost_->codecpar, st->codecpar); err < 0) return err;
            // The tag belongs to the source container; zero lets the MP4 muxer choose its own.
            ost_->codecpar->codec_tag = 0;
            ost_->time_base = st->time_base;
            return 0;
        }
        return openEncoder(out);
    }

    // The next packet in the output stream's time base; AVERROR_EOF at the end.
    int next(AVPacket* out) {
        if (copy_) {
            for (;;) {
                int err = av_read_frame(in_, pkt_.get());
                // A recording cut short ends in a damaged fragment: what came before it stays.
                if (err < 0) return err != AVERROR_EOF && taken_ > 0 ? AVERROR_EOF : err;
                if (pkt_->stream_index != st_->index) {
                    av_packet_unref(pkt_.get());
                    continue;
                }
                // WebKit's fragmented MP4 can repeat its last fragment: decode times that
                // do not move on are a copy (or a fault) and would fail the muxer.
                if (pkt_->dts != AV_NOPTS_VALUE && lastDts_ != AV_NOPTS_VALUE && pkt_->dts <= lastDts_) {
                    // Decode times 0, 40, 80, 40, 80, 120 come out as 0, 40, 80, 120, with two
                    // dropped.
                    av_packet_unref(pkt_.get());
                    ++dropped_;
                    continue;
                }
                if (pkt_->dts != AV_NOPTS_VALUE) lastDts_ = pkt_->dts;
                // Both times move by the same amount, which keeps their distance and so the frame
                // reordering. A decode time may become negative. lastDts_ was stored before the
                // shift because the comparison uses the input's times.
                if (pkt_->pts != AV_NOPTS_VALUE) pkt_->pts -= start_;
                if (pkt_->dts != AV_NOPTS_VALUE) pkt_->dts -= start_;
                av_packet_rescale_ts(pkt_.get(), st_->time_base, ost_->time_base);
                pkt_->stream_index = ost_->index;
                // The old byte position means nothing in the new file.
                pkt_->pos = -1;
                av_packet_move_ref(out, pkt_.get());
                // Counts packets handed over. A read error before the first is returned as an
                // error; after it, the same error counts as the end.
                ++taken_;
                return 0;
            }
        }
        return nextEncoded(out);
    }

    AVStream* stream() const { return ost_; }
    int dropped() const { return dropped_; }

private:
    int openEncoder(AVFormatContext* out) {
        const AVCodec* dec = avcodec_find_decoder(st_->codecpar->codec_id);
        const AVCodec* enc = avcodec_find_encoder_by_name("libx264");
        // If libx264 is missing, whichever H.264 encoder FFmpeg offers is taken. Options it does
        // not know stay in the dictionary and do not make the opening fail.
        if (!enc) enc = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!dec || !enc) return AVERROR_DECODER_NOT_FOUND;
        dec_.reset(avcodec_alloc_context3(dec));
        enc_.reset(avcodec_alloc_context3(enc));
        frame_.reset(av_frame_alloc());
        scaled_.reset(av_frame_alloc());
        if (!dec_ || !enc_ || !frame_ || !scaled_) return AVERROR(ENOMEM);
        if (int err = avcodec_parameters_to_context(dec_.get(), st_->codecpar); err < 0) return err;
        dec_->pkt_timebase = st_->time_base;
        if (int err = avcodec_open2(dec_.get(), dec, nullptr); err < 0) return err;
        // The output size is fixed here from the decoder; frames that arrive in another size are
        // scaled to it in sendFrame().
        enc_->width = dec_->width;
        enc_->height = dec_->height;
        enc_->sample_aspect_ratio = dec_->sample_aspect_ratio;
        enc_->pix_fmt = AV_PIX_FMT_YUV420P;
        // Sharing the input's time base lets sendFrame() pass times on without conversion.
        enc_->time_base = st_->time_base;
        AVRational rate = av_guess_frame_rate(in_, st_, nullptr);
        if (rate.num > 0) enc_->framerate = rate;
        if (out->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "crf", "18", 0);
        av_dict_set(&opts, "preset", "veryfast", 0);
        int err = avcodec_open2(enc_.get(), enc, &opts);
        av_dict_free(&opts);
        if (err < 0) return err;
        // Copied after the encoder is open, because its header data exists only from then on.
        if ((err = avcodec_parameters_from_context(ost_->codecpar, enc_.get())) < 0) return err;
        ost_->time_base = enc_->time_base;
        return 0;
    }

    // Encoder packets first; then decode more; at the end flush the decoder, then the encoder.
    int nextEncoded(AVPacket* out) {
        for (;;) {
            int err = avcodec_receive_packet(enc_.get(), out);
            if (err == 0) {
                av_packet_rescale_ts(out, enc_->time_base, ost_->time_base);
                out->stream_index = ost_->index;
                return 0;
            }
            if (err != AVERROR(EAGAIN)) return err;  // AVERROR_EOF once flushed
            // A flushed encoder should report EOF; ending here as well keeps the loop from going
            // round for ever.
            if (encoderFlushed_) return AVERROR_EOF;
            err = avcodec_receive_frame(dec_.get(), frame_.get());
            if (err == 0) {
                // The encoder has just asked for input, so it has room for this frame. A dropped
                // frame also returns 0, and the loop fetches another.
                if ((err = sendFrame()) < 0) return err;
                continue;
            }
            if (err == AVERROR_EOF) {
                encoderFlushed_ = true;
                // The null frame makes the encoder give up the frames it still holds, which the
                // top of the loop then collects.
                if ((err = avcodec_send_frame(enc_.get(), nullptr)) < 0) return err;
                continue;
            }
            if (err != AVERROR(EAGAIN)) return err;
            if (inputDone_) return AVERROR_EOF;
            err = av_read_frame(in_, pkt_.get());
            if (err == AVERROR_EOF) {
                inputDone_ = true;
                // The null packet does the same for the decoder, whose delayed frames still have
                // to be encoded.
                if ((err = avcodec_send_packet(dec_.get(), nullptr)) < 0) return err;
                continue;
            }
            if (err < 0) return err;
            if (pkt_->stream_index == st_->index) err = avcodec_send_packet(dec_.get(), pkt_.get());
            av_packet_unref(pkt_.get());
            // A packet the decoder calls invalid is skipped, so one damaged spot does not end the
            // merge.
            if (err < 0 && err != AVERROR_INVALIDDATA) return err;
        }
    }

    int sendFrame() {
        int64_t pts = frame_->best_effort_timestamp;
        // A frame without a time follows one tick after the last one, so after 1000 comes 1001. If
        // it is the very first, it takes start_ and lands on zero.
        if (pts == AV_NOPTS_VALUE) pts = lastPts_ == INT64_MIN ? start_ : lastPts_ + 1;
        if (pts <= lastPts_) {  // a repeated or out-of-order frame: the encoder needs rising times
            av_frame_unref(frame_.get());
            ++dropped_;
            return 0;
        }
        lastPts_ = pts;
        AVFrame* f = frame_.get();
        if (frame_->format != AV_PIX_FMT_YUV420P || frame_->width != enc_->width || frame_->height != enc_->height) {
            // release() gives the old scaler to FFmpeg, which returns it when the sizes and format
            // still fit and otherwise frees it and makes a new one. Holding on to it here would
            // free it twice.
            scaler_.reset(sws_getCachedContext(scaler_.release(), frame_->width, frame_->height,
                                               AVPixelFormat(frame_->format), enc_->width, enc_->height,
                                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!scaler_) return AVERROR(EINVAL);
            // The encoder may still be using the previous scaled picture, so each frame gets a
            // fresh buffer.
            av_frame_unref(scaled_.get());
            scaled_->format = AV_PIX_FMT_YUV420P;
            scaled_->width = enc_->width;
            scaled_->height = enc_->height;
            if (int err = av_frame_get_buffer(scaled_.get(), 0); err < 0) return err;
            sws_scale(scaler_.get(), frame_->data, frame_->linesize, 0, frame_->height, scaled_->data,
                      scaled_->linesize);
            f = scaled_.get();
        }
        f->pts = pts - start_;
        // A decoded frame carries the picture type it had in the source; clearing it leaves the
        // choice of key frames to the encoder.
        f->pict_type = AV_PICTURE_TYPE_NONE;
        int err = avcodec_send_frame(enc_.get(), f);
        // The encoder keeps its own reference, so ours can go at once.
        av_frame_unref(frame_.get());
        return err;
    }

    AVFormatContext* in_ = nullptr;
    AVStream* st_ = nullptr;
    AVStream* ost_ = nullptr;
    int64_t start_ = 0;
    bool copy_ = true;
    ff::Packet pkt_;
    ff::CodecContext dec_, enc_;
    ff::Frame frame_, scaled_;
    ff::Scaler scaler_;
    // The smallest value means no frame yet, so that any real time compares greater. lastPts_
    // serves re-encoding and lastDts_ copying, both in the input's time base.
    int64_t lastPts_ = INT64_MIN;
    int64_t lastDts_ = AV_NOPTS_VALUE;
    int dropped_ = 0;
    int64_t taken_ = 0;
    bool inputDone_ = false, encoderFlushed_ = false;
};

// The sound from `start` for `length` seconds, decoded, cut to the sample and encoded as AAC.
class Sound {
public:
    // False (and no stream) when there is no usable sound in the range; an error code is
    // kept in `error` when the media library failed.
    bool open(const char* path, double start, double maxLength, AVFormatContext* out, int& error) {
        // A sound file that cannot be opened is an error and fails the merge, whereas one without
        // an audio stream returns false with no error, and the movie stays silent.
        if ((error = in_.open(path)) < 0) return false;
        int index = av_find_best_stream(in_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0) return false;
        st_ = in_->streams[index];
        double total = 0;
        if (st_->duration != AV_NOPTS_VALUE && st_->duration > 0)
            total = double(st_->duration) * av_q2d(st_->time_base);
        else if (in_->duration != AV_NOPTS_VALUE)
            total = double(in_->duration) / AV_TIME_BASE;
        // A sound file cut short by a crash has no index that says how long it is.
        if (!(total > 0)) total = streamDuration(path, in_.get(), st_);
        // For a 10 s sound and a 6 s picture, a start of 2.5 gives 6 s and a start of 8 gives 2 s.
        // A start of 12 gives -2, which is no sound.
        double length = std::min(total - start, maxLength);
        if (!(length > 0)) return false;
        const AVCodec* dec = avcodec_find_decoder(st_->codecpar->codec_id);
        const AVCodec* enc = avcodec_find_encoder_by_name("aac");
        if (!dec || !enc) return (error = AVERROR_DECODER_NOT_FOUND), false;
        dec_.reset(avcodec_alloc_context3(dec));
        enc_.reset(avcodec_alloc_context3(enc));
        frame_.reset(av_frame_alloc());
        out_.reset(av_frame_alloc());
        pkt_.reset(av_packet_alloc());
        if (!dec_ || !enc_ || !frame_ || !out_ || !pkt_) return (error = AVERROR(ENOMEM)), false;
        if ((error = avcodec_parameters_to_context(dec_.get(), st_->codecpar)) < 0) return false;
        dec_->pkt_timebase = st_->time_base;
        if ((error = avcodec_open2(dec_.get(), dec, nullptr)) < 0) return false;
        // Input and output share this rate, so the resampler changes the sample format and layout
        // but not the number of samples.
        int rate = dec_->sample_rate;
        enc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc_->sample_rate = rate;
        if ((error = av_channel_layout_copy(&enc_->ch_layout, &dec_->ch_layout)) < 0) return false;
        // Some files give a channel count without saying which speakers are meant; the encoder
        // gets the usual layout for that count.
        if (enc_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&enc_->ch_layout, enc_->ch_layout.nb_channels);
        enc_->bit_rate = kAudioBitRate;
        enc_->time_base = AVRational{1, rate};
        if (out->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The fast coder: the merge encodes the whole sound once more, and this keeps that
        // well below the picture's length at no audible cost at this bit rate.
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "aac_coder", "fast", 0);
        error = avcodec_open2(enc_.get(), enc, &opts);
        av_dict_free(&opts);
        if (error < 0) return false;
        SwrContext* swr = nullptr;
        error = swr_alloc_set_opts2(&swr, &enc_->ch_layout, AV_SAMPLE_FMT_FLTP, rate, &dec_->ch_layout,
                                    dec_->sample_fmt, rate, 0, nullptr);
        swr_.reset(swr);
        if (error < 0 || (error = swr_init(swr_.get())) < 0) return false;
        fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, enc_->ch_layout.nb_channels, 8192));
        if (!fifo_) return (error = AVERROR(ENOMEM)), false;
        // The stream is added only after the range and codecs have proved usable, so a silent
        // movie gets no empty sound track.
        ost_ = avformat_new_stream(out, nullptr);
        if (!ost_) return (error = AVERROR(ENOMEM)), false;
        if ((error = avcodec_parameters_from_context(ost_->codecpar, enc_.get())) < 0) return false;
        ost_->time_base = enc_->time_base;
        // The start on the platform's media-time grid of 1/600 s, then in samples.
        double startTick = std::round(start * 600) / 600;
        // A start of 1.2345 s is 740.7 ticks, rounded to 741, or 1.235 s; at 48000 Hz from_ is
        // 59280. With a length of 2 s, to_ is 155280.
        from_ = int64_t(std::llround(startTick * rate));
        to_ = from_ + int64_t(std::floor(length * rate));
        out_->format = AV_SAMPLE_FMT_FLTP;
        out_->sample_rate = rate;
        if ((error = av_channel_layout_copy(&out_->ch_layout, &enc_->ch_layout)) < 0) return false;
        // Sized for a full encoder frame; encodeFrame() lowers the count for the last one.
        out_->nb_samples = enc_->frame_size;
        if ((error = av_frame_get_buffer(out_.get(), 0)) < 0) return false;
        error = 0;
        return true;
    }

    // Asks the encoder first and feeds it only when it wants input, so sound is decoded no further
    // ahead than needed.
    int next(AVPacket* pkt) {
        for (;;) {
            int err = avcodec_receive_packet(enc_.get(), pkt);
            if (err == 0) {
                av_packet_rescale_ts(pkt, enc_->time_base, ost_->time_base);
                pkt->stream_index = ost_->index;
                return 0;
            }
            if (err != AVERROR(EAGAIN)) return err;
            if (flushed_) return AVERROR_EOF;
            // One call may add no encoder frame at all, for example while samples before from_ are
            // skipped; the loop simply feeds again.
            if ((err = feed()) < 0) return err;
        }
    }

    AVStream* stream() const { return ost_; }

private:
    // Moves samples towards the encoder: one encoder frame when the FIFO has one, else
    // more decoded sound, else the end.
    int feed() {
        int size = enc_->frame_size;
        // A frame shorter than the encoder's size goes out only once ended_ is set, because AAC
        // accepts a short frame only as the last.
        if (av_audio_fifo_size(fifo_.get()) >= size || (ended_ && av_audio_fifo_size(fifo_.get()) > 0))
            return encodeFrame(std::min(size, av_audio_fifo_size(fifo_.get())));
        if (ended_) {
            flushed_ = true;
            return avcodec_send_frame(enc_.get(), nullptr);
        }
        int err = avcodec_receive_frame(dec_.get(), frame_.get());
        if (err == 0) return take();
        if (err == AVERROR_EOF) {
            ended_ = true;
            return 0;
        }
        if (err != AVERROR(EAGAIN)) return err;
        if (decoderFlushed_) return AVERROR_EOF;
        err = av_read_frame(in_.get(), pkt_.get());
        if (err == AVERROR_EOF) {
            decoderFlushed_ = true;
            // The null packet brings out what the decoder still holds; its EOF then sets ended_
            // above.
            return avcodec_send_packet(dec_.get(), nullptr);
        }
        if (err < 0) return err;
        // Packets of other streams are read and thrown away. The packet is released in either
        // case.
        if (pkt_->stream_index == st_->index) err = avcodec_send_packet(dec_.get(), pkt_.get());
        av_packet_unref(pkt_.get());
        return err == AVERROR_INVALIDDATA ? 0 : err;
    }

    // Keeps the decoded samples that fall in [from_, to_).
    int take() {
        int n = frame_->nb_samples;
        // Placed by its time stamp where it has one: a fragmented file shows the encoder's
        // priming as samples before zero instead of cutting it with an edit list.
        int64_t at = position_;
        // Frames without a time stamp continue where the one before ended, which is what position_
        // remembers.
        if (frame_->pts != AV_NOPTS_VALUE)
            at = av_rescale_q(frame_->pts, st_->time_base, AVRational{1, enc_->sample_rate});
        position_ = at + n;
        std::vector<uint8_t*> planes(size_t(enc_->ch_layout.nb_channels));
        uint8_t** conv = nullptr;
        int err = av_samples_alloc_array_and_samples(&conv, nullptr, enc_->ch_layout.nb_channels, n,
                                                     AV_SAMPLE_FMT_FLTP, 0);
        if (err < 0) return err;
        int got = swr_convert(swr_.get(), conv, n, const_cast<const uint8_t**>(frame_->extended_data), n);
        av_frame_unref(frame_.get());
        if (got < 0) {
            av_freep(&conv[0]);
            av_freep(&conv);
            return got;
        }
        // With from_ at 59280, a frame of 1024 samples at 59000 gives lo 59280 and hi 60024: 280
        // samples are skipped and 744 kept. A priming frame at -1024 with from_ at 0 gives an
        // empty range.
        int64_t lo = std::max(at, from_), hi = std::min(at + got, to_);
        if (hi > lo) {
            // The planes are advanced in bytes, hence the factor of one float: 280 samples are
            // 1120 bytes.
            for (size_t ch = 0; ch < planes.size(); ++ch)
                planes[ch] = conv[ch] + (lo - at) * int64_t(sizeof(float));
            err = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes.data()), int(hi - lo));
        }
        // The samples are one block hanging from conv[0] and the pointer array is another, so the
        // block has to be freed first.
        av_freep(&conv[0]);
        av_freep(&conv);
        if (err < 0) return err;
        // Stops the decoding once the range is full, so the rest of a long sound file is never
        // read.
        if (position_ >= to_) ended_ = true;
        return 0;
    }

    int encodeFrame(int n) {
        // The encoder may still refer to the samples of the previous frame.
        int err = av_frame_make_writable(out_.get());
        if (err < 0) return err;
        out_->nb_samples = n;
        if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(out_->data), n) < n) return AVERROR(EIO);
        // Counted from zero whatever from_ is, so the cut sound starts together with the picture.
        out_->pts = sent_;
        sent_ += n;
        return avcodec_send_frame(enc_.get(), out_.get());
    }

    ff::Input in_;
    AVStream* st_ = nullptr;
    AVStream* ost_ = nullptr;
    ff::CodecContext dec_, enc_;
    ff::Frame frame_, out_;
    ff::Packet pkt_;
    ff::Resampler swr_;
    ff::Fifo fifo_;
    // Samples at the sound's rate: from_, to_ and position_ count within the source, sent_ within
    // the output.
    int64_t from_ = 0, to_ = 0, position_ = 0, sent_ = 0;
    // The end comes in stages: decoderFlushed_ when the file has run out, ended_ when no more
    // samples will enter the FIFO, flushed_ when the encoder has been told.
    bool ended_ = false, flushed_ = false, decoderFlushed_ = false;
};

// WebKit's recorder, stopped, can write a fragment header (moof) and then the same header
// again with the data (mdat): the first one's offsets then point into the second, and its
// frames decode as garbage. A moof that is not followed by its mdat is turned into a free
// box in place, which every reader skips. Only top-level boxes are read; a file that is
// not a box structure is left alone.
void blankLoneFragmentHeaders(const char* path) {
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    // A file that cannot be opened for writing is merged as it is.
    if (fd < 0) return;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    const uint64_t end = uint64_t(st.st_size);
    // Reads one box header: four bytes of size, high byte first, then four of type, so the bytes
    // 0, 0, 1, 0 mean 256. Size 1 says a 64-bit size follows the type, and size 0 that the box
    // runs to the end of the file. False for a header that does not fit in the file or a size
    // smaller than the header itself.
    auto header = [&](uint64_t at, uint64_t& size, char type[4]) {
        unsigned char h[16];
        if (at + 8 > end || ::pread(fd, h, 8, off_t(at)) != 8) return false;
        size = (uint64_t(h[0]) << 24) | (uint64_t(h[1]) << 16) | (uint64_t(h[2]) << 8) | h[3];
        std::memcpy(type, h + 4, 4);
        if (size == 1) {
            if (at + 16 > end || ::pread(fd, h + 8, 8, off_t(at + 8)) != 8) return false;
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
            if (size < 16) return false;
        } else if (size == 0) {
            size = end - at;
        } else if (size < 8) {
            return false;
        }
        return true;
    };
    uint64_t at = 0, size = 0;
    char type[4];
    // A file that does not begin with an ftyp box, such as WebM, is not walked at all.
    if (header(0, size, type) && std::memcmp(type, "ftyp", 4) == 0) {
        while (header(at, size, type)) {
            uint64_t next = at + size;
            if (std::memcmp(type, "moof", 4) == 0) {
                uint64_t nsize = 0;
                char ntype[4];
                // In the order moof, moof, mdat the first moof is blanked and the second kept. A
                // moof at the very end of the file counts as lone too.
                bool hasData = next < end && header(next, nsize, ntype) && std::memcmp(ntype, "mdat", 4) == 0;
                // Only the type is overwritten. The size stays, so the boxes behind keep their
                // places and offsets into the file remain right.
                if (!hasData && ::pwrite(fd, "free", 4, off_t(at + 4)) != 4) break;
            }
            // The first test catches a 64-bit size so large that the sum wraps round, which could
            // otherwise send the walk backwards.
            if (next <= at || next >= end) break;
            at = next;
        }
    }
    ::close(fd);
}

// The merged movie as a player opens it: a picture stream with a length whose first frame
// decodes. A damaged recording can pass the merge and still give a movie without one.
std::optional<MergeFailure> checkMovie(const char* path) {
    ff::Input in;
    if (int err = in.open(path); err < 0) return unreadable(ff::errorText(err));
    int v = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0) return unreadable("no picture in the merged movie");
    AVStream* st = in->streams[v];
    // Written as a negation so that zero, the answer for an unknown length, is refused.
    if (!(streamDuration(path, in.get(), st) > 0)) return unreadable("the merged picture has no length");
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) return unreadable(ff::errorText(AVERROR_DECODER_NOT_FOUND));
    ff::CodecContext ctx(avcodec_alloc_context3(dec));
    ff::Packet pkt(av_packet_alloc());
    ff::Frame frame(av_frame_alloc());
    if (!ctx || !pkt || !frame) return platformError(AVERROR(ENOMEM));
    int err = avcodec_parameters_to_context(ctx.get(), st->codecpar);
    if (err >= 0) err = avcodec_open2(ctx.get(), dec, nullptr);
    if (err < 0) return unreadable(ff::errorText(err));
    // A decoder may hold a few packets before its first frame; a long run without one is
    // a picture nobody can watch.
    for (int n = 0; n < 64; ++n) {
        // The limit counts packets of both streams, sound included. A read error or the end of the
        // file leaves the loop for the flush below.
        err = av_read_frame(in.get(), pkt.get());
        if (err < 0) break;
        bool mine = pkt->stream_index == v;
        if (mine) err = avcodec_send_packet(ctx.get(), pkt.get());
        av_packet_unref(pkt.get());
        // EAGAIN only says that a frame has to be fetched first, which the next line does.
        if (mine && err < 0 && err != AVERROR(EAGAIN)) return unreadable(ff::errorText(err));
        if (mine && avcodec_receive_frame(ctx.get(), frame.get()) == 0) return std::nullopt;
    }
    // A short movie can end while the decoder still holds its frames back; the flush releases them
    // for one last look.
    avcodec_send_packet(ctx.get(), nullptr);
    if (avcodec_receive_frame(ctx.get(), frame.get()) == 0) return std::nullopt;
    return unreadable(err < 0 && err != AVERROR_EOF ? ff::errorText(err) : "no frame of the merged picture decodes");
}

std::optional<MergeFailure> merge(const MergeRequest& r) {
    // Has to come before the file is opened below, or the demuxer would read the lone headers.
    blankLoneFragmentHeaders(r.video.c_str());
    ff::Input in;
    if (int err = in.open(r.video.c_str()); err < 0) return unreadable(ff::errorText(err));
    int vindex = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vindex < 0) return MergeFailure{Kind::NoPicture, {}};
    AVStream* vst = in->streams[vindex];
    double duration = streamDuration(r.video.c_str(), in.get(), vst);

    ff::Output out;
    if (int err = out.open("mp4", r.output.c_str()); err < 0) return platformError(err);
    Picture picture;
    if (int err = picture.open(in.get(), vst, out.get()); err < 0) return platformError(err);
    Sound sound;
    bool hasSound = false;
    if (r.audio) {
        int err = 0;
        // A negative offset is treated as zero. The picture's duration is the upper limit, so the
        // sound does not run past it.
        hasSound = sound.open(r.audio->c_str(), std::max(r.offset, 0.0), duration, out.get(), err);
        // No sound is fine as long as err is not negative; a real failure ends the merge instead
        // of giving a silent movie.
        if (err < 0) return platformError(err);
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "movflags", "+faststart", 0);
    // Both streams must exist by now, since none can be added after the header. Writing it may
    // also change their time bases, which is why the packets are rescaled only in next().
    int err = avformat_write_header(out.get(), &opts);
    av_dict_free(&opts);
    if (err < 0) return platformError(err);

    // Interleaved by time, so the muxer never has to hold much of either stream.
    ff::Packet vp(av_packet_alloc()), ap(av_packet_alloc());
    if (!vp || !ap) return platformError(AVERROR(ENOMEM));
    bool vMore = (err = picture.next(vp.get())) == 0;
    // A failure on the first picture packet means the picture cannot be read; later failures in
    // the loop are reported as Platform.
    if (err < 0 && err != AVERROR_EOF) return unreadable(ff::errorText(err));
    if (!vMore) return unreadable("no frame");
    bool aMore = false;
    if (hasSound) {
        aMore = (err = sound.next(ap.get())) == 0;
        if (err < 0 && err != AVERROR_EOF) return platformError(err);
    }
    auto when = [](const AVPacket* p, const AVStream* s) {
        // Decode time comes first because the muxer orders by it, and a packet with no time at all
        // counts as zero.
        int64_t t = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        return t == AV_NOPTS_VALUE ? 0.0 : double(t) * av_q2d(s->time_base);
    };
    while (vMore || aMore) {
        // One packet of each stream is held and the earlier one written: picture at 0.040 s
        // against sound at 0.021 s writes the sound. On a tie the picture goes first.
        bool takeVideo = vMore && (!aMore || when(vp.get(), picture.stream()) <= when(ap.get(), sound.stream()));
        AVPacket* p = takeVideo ? vp.get() : ap.get();
        if ((err = av_interleaved_write_frame(out.get(), p)) < 0) return platformError(err);
        // The write has emptied the packet, so the same one is refilled from the stream it came
        // from.
        err = takeVideo ? picture.next(vp.get()) : sound.next(ap.get());
        if (err < 0 && err != AVERROR_EOF) return platformError(err);
        (takeVideo ? vMore : aMore) = err == 0;
    }
    // The trailer completes the index and, with faststart, moves it to the front, so the movie can
    // be checked only after this and the close.
    if ((err = av_write_trailer(out.get())) < 0) return platformError(err);
    if ((err = out.close()) < 0) return platformError(err);
    return checkMovie(r.output.c_str());
}

}  // namespace

std::optional<MergeFailure> FFmpegComposer::combine(const MergeRequest& request) {
    // By the time merge() returns, its inputs and output have been destroyed, so the file is no
    // longer in use when it is removed. An error in the removal is ignored so that the first
    // failure is the one reported.
    auto failure = merge(request);
    if (failure) {
        std::error_code ec;
        std::filesystem::remove(request.output, ec);
    }
    return failure;
}

}  // namespace wenmar::platform::linux_
