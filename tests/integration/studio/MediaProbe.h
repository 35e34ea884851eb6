/*
 * Makes small test movies by running the ffmpeg program, then reads files back so tests can check
 * codecs, lengths, packet counts and where the sound starts. probe goes through the packets once:
 * it counts the picture's packets without decoding them and decodes the sound to place its samples
 * in time. boxes parses raw box headers itself, because the order of boxes is not something probe
 * reports. A file that can't be opened gives a Probe with its defaults, not a test failure.
 */
#pragma once
// Media fixtures made with the ffmpeg program, and what libavformat reads back from a file.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/FakePlatform.h"

namespace wenmar::mediatest {

namespace fs = std::filesystem;

// Output is thrown away, so the exit status is all a caller learns. The command passes through the
// shell, which is why callers put paths in single quotes.
inline bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A picture made by FFmpeg: `seconds` of a test pattern at 30 frames a second.
inline fs::path makeVideo(const fakes::TempDir& dir, double seconds, const std::string& codec, const std::string& name) {
    auto out = dir / name;
    // Anything but "h264" gives VP8. The container follows from the extension of `name`.
    std::string c = codec == "h264" ? "-c:v libx264 -pix_fmt yuv420p -preset veryfast" : "-c:v libvpx -b:v 500k";
    EXPECT_TRUE(run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=320x240:rate=30 -t " + std::to_string(seconds) +
                    " " + c + " '" + out.string() + "'"));
    return out;
}

struct Probe {
    AVCodecID video = AV_CODEC_ID_NONE, audio = AV_CODEC_ID_NONE;
    double duration = 0, audioEnd = 0;
    int64_t videoBytes = 0;
    int videoPackets = 0;
    double firstLoud = -1;  // seconds of the first decoded sample louder than 0.5 (at or after 0)
    double rotation = 0;    // of the picture's display matrix, degrees
};

inline Probe probe(const fs::path& file) {
    Probe p;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return p;
    avformat_find_stream_info(fmt, nullptr);
    p.duration = double(fmt->duration) / AV_TIME_BASE;
    // Negative when the file has no such stream; no packet's index then matches it in the loop
    // below.
    int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int ai = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (vi >= 0) {
        p.video = fmt->streams[vi]->codecpar->codec_id;
        if (auto* m = av_stream_get_side_data(fmt->streams[vi], AV_PKT_DATA_DISPLAYMATRIX, nullptr))
            p.rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
    }
    AVCodecContext* dec = nullptr;
    if (ai >= 0) {
        p.audio = fmt->streams[ai]->codecpar->codec_id;
        const AVCodec* codec = avcodec_find_decoder(p.audio);
        dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, fmt->streams[ai]->codecpar);
        avcodec_open2(dec, codec, nullptr);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t samples = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) == 0) {
            // Where a player puts it: by its time stamp (a fragmented file's encoder
            // priming lies before zero).
            if (frame->pts != AV_NOPTS_VALUE)
                samples = av_rescale_q(frame->pts, fmt->streams[ai]->time_base, AVRational{1, frame->sample_rate});
            // FFmpeg's AAC decoder gives planar floats, so this plane is the first channel alone.
            const float* ch0 = reinterpret_cast<const float*>(frame->extended_data[0]);
            // With a frame stamped at -1024, sample 1000 lies at -24 and is passed over even if
            // loud.
            for (int i = 0; i < frame->nb_samples && p.firstLoud < 0; ++i)
                if (samples + i >= 0 && std::fabs(ch0[i]) > 0.5f) p.firstLoud = double(samples + i) / frame->sample_rate;
            // Carries the position on for a frame without a time stamp, and after the last frame
            // holds the end of the sound.
            samples += frame->nb_samples;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vi) {
            p.videoBytes += pkt->size;
            ++p.videoPackets;
        } else if (pkt->stream_index == ai && dec) {
            avcodec_send_packet(dec, pkt);
            drain();
        }
        av_packet_unref(pkt);
    }
    if (dec) {
        // A null packet makes the decoder give up the frames it still holds; without it audioEnd
        // could fall short.
        avcodec_send_packet(dec, nullptr);
        drain();
        p.audioEnd = double(samples) / dec->sample_rate;
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return p;
}

// The top-level boxes of an MP4 file, in order.
inline std::vector<std::string> boxes(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file, std::ios::binary);
    for (;;) {
        unsigned char h[8];
        if (!in.read(reinterpret_cast<char*>(h), 8)) break;
        // Big-endian, and the size counts the 8 header bytes already read.
        uint64_t size = (uint64_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
        out.emplace_back(reinterpret_cast<char*>(h + 4), 4);
        // Size 1 means a 64-bit size follows, so 16 bytes of the box are already read.
        if (size == 1) {
            unsigned char l[8];
            in.read(reinterpret_cast<char*>(l), 8);
            size = 0;
            for (unsigned char b : l) size = (size << 8) | b;
            in.seekg(std::streamoff(size - 16), std::ios::cur);
        } else if (size >= 8) {
            in.seekg(std::streamoff(size - 8), std::ios::cur);
        } else {
            break;
        }
    }
    return out;
}

}  // namespace wenmar::mediatest
