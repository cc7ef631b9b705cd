// Decodes an H.264 stream in NUT framing from stdin (as `ffmpeg ... -f nut -` writes it) with
// libavcodec, set up as orvalith-client's decoder is (one thread, low delay), and appends
// "<unix time ns> dark|bright" to the log each time the decoded centre pixel flips, with the
// same thresholds as the client. NUT carries each packet's size, so a packet is decoded as soon
// as it has arrived. Ends at the end of its input.
//
// ffmpeg ... -f nut - | flip_reader FILE
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: flip_reader LOG < stream.nut\n");
    return 2;
  }
  std::ofstream log(argv[1], std::ios::app);
  AVFormatContext* format = nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "probesize", "32", 0);
  av_dict_set(&options, "fflags", "nobuffer", 0);
  if (avformat_open_input(&format, "pipe:0", av_find_input_format("nut"), &options) < 0) {
    std::fprintf(stderr, "flip_reader: cannot open the input\n");
    return 1;
  }
  av_dict_free(&options);
  int index = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i]->codecpar->codec_id == AV_CODEC_ID_H264) index = static_cast<int>(i);
  }
  if (index < 0) {
    std::fprintf(stderr, "flip_reader: no H.264 stream\n");
    return 1;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, format->streams[index]->codecpar);
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->thread_count = 1;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    std::fprintf(stderr, "flip_reader: cannot open the decoder\n");
    return 1;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int state = -1;
  long pictures = 0, flips = 0;
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index && avcodec_send_packet(context, packet) == 0) {
      while (avcodec_receive_frame(context, frame) == 0) {
        ++pictures;
        const int luma =
            frame->data[0][static_cast<std::ptrdiff_t>(frame->height / 2) * frame->linesize[0] +
                           frame->width / 2];
        const int next = luma < 64 ? 0 : luma > 192 ? 1 : state;
        if (next != state && next >= 0) {
          const bool first = state < 0;
          state = next;
          if (!first) {
            ++flips;
            const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            log << now.count() << (state == 1 ? " bright\n" : " dark\n") << std::flush;
          }
        }
      }
    }
    av_packet_unref(packet);
  }
  std::fprintf(stderr, "flip_reader: %ld pictures, %ld centre flips\n", pictures, flips);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return 0;
}
