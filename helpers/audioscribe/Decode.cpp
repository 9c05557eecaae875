// The recording's decoder: FFmpeg's ADTS demuxer over the bytes in memory, its AAC decoder, and the
// resampler into the transcriber's format.
#include "helpers/audioscribe/AudioScribe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>

namespace quillmere::helpers::AudioScribe {

namespace {

struct Memory {
    std::string_view data;
    std::int64_t position = 0;
};

int readMemory(void* opaque, std::uint8_t* buffer, int size) {
    auto& memory = *static_cast<Memory*>(opaque);
    const auto length = static_cast<std::int64_t>(memory.data.size());
    if (memory.position < 0 || memory.position > length || size < 0) return AVERROR(EINVAL);
    const std::int64_t count = std::min<std::int64_t>(size, length - memory.position);
    if (count == 0) return AVERROR_EOF;
    std::memcpy(buffer, memory.data.data() + memory.position, static_cast<std::size_t>(count));
    memory.position += count;
    return static_cast<int>(count);
}

std::int64_t seekMemory(void* opaque, std::int64_t offset, int whence) {
    auto& memory = *static_cast<Memory*>(opaque);
    const auto length = static_cast<std::int64_t>(memory.data.size());
    if (whence & AVSEEK_SIZE) return length;
    std::int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = memory.position + offset; break;
    case SEEK_END: target = length + offset; break;
    default: return AVERROR(EINVAL);
    }
    // A position before the start or past the end is refused, as the read rules say.
    if (target < 0 || target > length) return AVERROR(EINVAL);
    memory.position = target;
    return target;
}

struct IOContextDeleter {
    void operator()(AVIOContext* io) const {
        if (!io) return;
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatDeleter {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

void check(bool ok) {
    if (!ok) throw Failure::invalidAudio;
}

// An error that lies in the bytes of one frame, as against one of this process (no memory) or of
// the calls' order; such a frame is lost and the decoding goes on.
bool badFrame(int error) {
    return error < 0 && error != AVERROR(ENOMEM) && error != AVERROR(EAGAIN) && error != AVERROR(EINVAL) &&
        error != AVERROR_EOF;
}

}  // namespace

PCMBuffer decode(std::string_view data, const AudioFormat& format) {
    av_log_set_level(AV_LOG_QUIET);
    check(!data.empty() && format.channels >= 1 && format.channels <= 8);
    const double capacityFrames = format.sampleRate * 360;
    check(capacityFrames >= 1 && capacityFrames <= UINT32_MAX);
    const auto capacity = static_cast<std::uint32_t>(capacityFrames);
    const auto channels = static_cast<std::size_t>(format.channels);

    Memory memory{data, 0};
    constexpr int ioBufferSize = 32768;
    auto* ioBuffer = static_cast<std::uint8_t*>(av_malloc(ioBufferSize));
    check(ioBuffer != nullptr);
    std::unique_ptr<AVIOContext, IOContextDeleter> io(
        avio_alloc_context(ioBuffer, ioBufferSize, 0, &memory, readMemory, nullptr, seekMemory));
    if (!io) {
        av_free(ioBuffer);
        throw Failure::invalidAudio;
    }

    AVFormatContext* rawFormat = avformat_alloc_context();
    check(rawFormat != nullptr);
    rawFormat->pb = io.get();
    rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The container is ADTS whatever the bytes look like; nothing is probed.
    const AVInputFormat* adts = av_find_input_format("aac");
    check(adts != nullptr);
    if (avformat_open_input(&rawFormat, nullptr, adts, nullptr) < 0) throw Failure::invalidAudio;  // frees it
    std::unique_ptr<AVFormatContext, FormatDeleter> container(rawFormat);
    check(avformat_find_stream_info(container.get(), nullptr) >= 0);
    check(container->nb_streams == 1);
    const AVCodecParameters* parameters = container->streams[0]->codecpar;
    check(parameters->codec_type == AVMEDIA_TYPE_AUDIO && parameters->codec_id == AV_CODEC_ID_AAC);
    check(parameters->ch_layout.nb_channels == 1 && parameters->sample_rate == 16000);

    const AVCodec* aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
    check(aac != nullptr);
    std::unique_ptr<AVCodecContext, CodecDeleter> decoder(avcodec_alloc_context3(aac));
    check(decoder != nullptr);
    check(avcodec_parameters_to_context(decoder.get(), parameters) >= 0);
    check(avcodec_open2(decoder.get(), aac, nullptr) >= 0);

    std::unique_ptr<SwrContext, ResamplerDeleter> resampler;
    AVSampleFormat resamplerInput = AV_SAMPLE_FMT_NONE;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, format.channels);

    PCMBuffer out{format, {}};
    std::vector<std::uint8_t> scratch;
    const auto append = [&](const AVFrame* frame) {
        // ADTS headers may change from frame to frame: a frame that does not keep the stream's
        // format is not part of this recording and is left out.
        if (frame->ch_layout.nb_channels != 1 || frame->sample_rate != 16000 || frame->nb_samples < 0) return;
        if (resampler && frame->format != resamplerInput) return;
        if (!resampler) {
            resamplerInput = static_cast<AVSampleFormat>(frame->format);
            SwrContext* s = nullptr;
            AVChannelLayout inLayout;
            av_channel_layout_default(&inLayout, 1);
            check(swr_alloc_set_opts2(&s, &outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(format.sampleRate), &inLayout,
                      resamplerInput, frame->sample_rate, 0, nullptr) >= 0);
            resampler.reset(s);
            check(swr_init(resampler.get()) >= 0);
        }
        const int room = swr_get_out_samples(resampler.get(), frame->nb_samples);
        check(room >= 0);
        scratch.resize(static_cast<std::size_t>(room) * channels * sizeof(std::int16_t) + 1);
        std::uint8_t* planes[1] = {scratch.data()};
        const int converted = swr_convert(
            resampler.get(), planes, room, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        check(converted >= 0);
        // A recording of 360 s or more is refused as soon as it gets there.
        check(out.frameLength() + static_cast<std::uint64_t>(converted) < capacity);
        const auto* samples = reinterpret_cast<const std::int16_t*>(scratch.data());
        out.samples.insert(out.samples.end(), samples, samples + static_cast<std::size_t>(converted) * channels);
    };

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    check(packet && frame);
    // A frame that fails to decode is skipped, as the decoder's own tools do, and the rest of the
    // recording is still heard; it is refused only when no frame decodes at all (below).
    const auto drain = [&] {
        for (;;) {
            const int r = avcodec_receive_frame(decoder.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) {
                check(badFrame(r));
                return;  // this packet's frame is lost; the next packet goes on
            }
            append(frame.get());
            av_frame_unref(frame.get());
        }
    };
    for (;;) {
        const int r = av_read_frame(container.get(), packet.get());
        if (r == AVERROR_EOF) break;
        // A read that fails (a last frame cut short) ends the recording where its frames end.
        if (r < 0) {
            check(badFrame(r));
            break;
        }
        const bool ours = packet->stream_index == 0;
        const int sent = ours ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
        av_packet_unref(packet.get());
        check(sent >= 0 || badFrame(sent));
        drain();
    }
    check(avcodec_send_packet(decoder.get(), nullptr) >= 0);
    drain();
    if (resampler) {
        // What the resampler still holds.
        const int room = swr_get_out_samples(resampler.get(), 0);
        if (room > 0) {
            scratch.resize(static_cast<std::size_t>(room) * channels * sizeof(std::int16_t) + 1);
            std::uint8_t* planes[1] = {scratch.data()};
            const int converted = swr_convert(resampler.get(), planes, room, nullptr, 0);
            check(converted >= 0);
            check(out.frameLength() + static_cast<std::uint64_t>(converted) < capacity);
            const auto* samples = reinterpret_cast<const std::int16_t*>(scratch.data());
            out.samples.insert(out.samples.end(), samples, samples + static_cast<std::size_t>(converted) * channels);
        }
    }
    av_channel_layout_uninit(&outLayout);
    check(out.frameLength() > 0);
    return out;
}

}  // namespace quillmere::helpers::AudioScribe
