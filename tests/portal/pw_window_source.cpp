// Stands in for a window a desktop portal shares: a PipeWire video source node whose picture is
// known, so a test can check what reaches the headset end to end.
//
//   pw_window_source TITLE WIDTH HEIGHT [FPS]
//
// The node (media.class Video/Source, media.name and node.description = TITLE) drives its own
// graph and offers BGRx in shared-memory buffers it allocates itself (memfd, as GNOME's and KDE's
// compositors do) of (WIDTH + 32) x (HEIGHT + 32) pixels: the window sits in the middle,
// surrounded by a 16 px mid-grey margin, and each buffer carries SPA_META_VideoCrop naming the
// window's rectangle, as compositors do when a window's buffer is larger than the window. A
// consumer that ignores the crop, or does not ask for it (PipeWire hands out only metadata both
// ends name in their Meta params), shows the grey margin.
//
// The window is four fully saturated quadrants: top-left red, top-right green, bottom-left blue,
// bottom-right white (split at WIDTH / 2 and HEIGHT / 2).
//   SIGUSR1  inverts the window's colours (cyan, magenta, yellow, black); again to restore.
//   SIGUSR2  swaps the window's width and height (the format is renegotiated); again to restore.
//   SIGTERM / SIGINT  end it.
// FPS (default 30) is the frame rate; 0 sends a frame only when the picture changes (once when
// the stream starts and after each signal), as a compositor does for an idle window.
//
// Once PipeWire has assigned the node its id, the id is printed on stdout as one line.
#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kMargin = 16;
constexpr uint32_t kMaxSide = 8192;

struct Source {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_source* timer = nullptr;
  uint32_t width = 0;  // of the window; the buffer adds the margin on each side
  uint32_t height = 0;
  int fps = 30;
  bool inverted = false;
  bool swapped = false;
  bool announced = false;
  bool streaming = false;
  bool quitting = false;
  bool dirty = true;  // the picture changed since the last whole frame went out
  uint32_t stride = 0;
  spa_rectangle negotiated{};
  uint64_t seq = 0;
  int status = 0;
};

// BGRx byte order: blue, green, red, unused.
uint32_t bgrx(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | 0xffu << 24;
}

void window_size(const Source& s, uint32_t* w, uint32_t* h) {
  *w = s.swapped ? s.height : s.width;
  *h = s.swapped ? s.width : s.height;
}

const spa_pod* build_format(spa_pod_builder* b, const Source& s) {
  uint32_t w, h;
  window_size(s, &w, &h);
  spa_rectangle size{w + 2 * kMargin, h + 2 * kMargin};
  spa_fraction rate{uint32_t(s.fps), 1};
  spa_fraction max_rate{uint32_t(s.fps > 0 ? s.fps : 60), 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate),
      SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_Fraction(&max_rate)));
}

void draw(const Source& s, uint8_t* base) {
  uint32_t w, h;
  window_size(s, &w, &h);
  const uint32_t grey = bgrx(0x80, 0x80, 0x80);
  uint32_t colours[4] = {bgrx(255, 0, 0), bgrx(0, 255, 0), bgrx(0, 0, 255), bgrx(255, 255, 255)};
  if (s.inverted) {
    for (auto& c : colours) c ^= 0x00ffffffu;
  }
  for (uint32_t y = 0; y < s.negotiated.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(base + size_t(y) * s.stride);
    const bool in_rows = y >= kMargin && y < kMargin + h;
    for (uint32_t x = 0; x < s.negotiated.width; ++x) {
      if (!in_rows || x < kMargin || x >= kMargin + w) {
        row[x] = grey;
        continue;
      }
      const int quadrant = (x - kMargin >= w / 2 ? 1 : 0) + (y - kMargin >= h / 2 ? 2 : 0);
      row[x] = colours[quadrant];
    }
  }
}

void on_process(void* data) {
  auto& s = *static_cast<Source*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(s.stream);
  if (b == nullptr) return;  // every buffer is still with the consumer: skip this frame
  spa_buffer* buf = b->buffer;
  spa_data& d = buf->datas[0];
  uint32_t w, h;
  window_size(s, &w, &h);
  const uint32_t size = s.stride * s.negotiated.height;
  // A frame from before a size change would not fit the new crop: send it empty.
  const bool fits = d.data != nullptr && d.maxsize >= size &&
                    s.negotiated.width == w + 2 * kMargin && s.negotiated.height == h + 2 * kMargin;
  if (fits) {
    draw(s, static_cast<uint8_t*>(d.data));
    s.dirty = false;
  }
  if (auto* crop = static_cast<spa_meta_region*>(
          spa_buffer_find_meta_data(buf, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
    crop->region.position = spa_point{kMargin, kMargin};
    crop->region.size = spa_rectangle{w, h};
  }
  if (auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    header->flags = 0;
    header->offset = 0;
    header->pts = int64_t(now.tv_sec) * SPA_NSEC_PER_SEC + now.tv_nsec;
    header->dts_offset = 0;
    header->seq = s.seq++;
  }
  d.chunk->offset = 0;
  d.chunk->size = fits ? size : 0;
  d.chunk->stride = int32_t(s.stride);
  d.chunk->flags = fits ? 0 : SPA_CHUNK_FLAG_CORRUPTED;
  pw_stream_queue_buffer(s.stream, b);
}

// Buffers are memfds of this process's, sealed against resizing, so a consumer gets a file
// descriptor (SPA_DATA_MemFd) it can map, as from a compositor.
void on_add_buffer(void* data, pw_buffer* b) {
  auto& s = *static_cast<Source*>(data);
  spa_data& d = b->buffer->datas[0];
  if ((d.type & (1u << SPA_DATA_MemFd)) == 0) return;
  const uint32_t size = s.stride * s.negotiated.height;
  const int fd = memfd_create("pw_window_source", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || ftruncate(fd, size) < 0) {
    std::perror("pw_window_source: memfd");
    if (fd >= 0) close(fd);
    return;
  }
  fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    std::perror("pw_window_source: mmap");
    close(fd);
    return;
  }
  d.type = SPA_DATA_MemFd;
  d.flags = SPA_DATA_FLAG_READWRITE;
  d.fd = fd;
  d.mapoffset = 0;
  d.maxsize = size;
  d.data = map;
}

void on_remove_buffer(void*, pw_buffer* b) {
  spa_data& d = b->buffer->datas[0];
  if (d.type != SPA_DATA_MemFd || d.data == nullptr) return;
  munmap(d.data, d.maxsize);
  close(int(d.fd));
  d.data = nullptr;
}

void trigger(Source& s) {
  if (s.streaming && pw_stream_is_driving(s.stream)) pw_stream_trigger_process(s.stream);
}

// At FPS 0 the timer only retries a changed picture that found no buffer free, or came while the
// format was being renegotiated.
void on_timer(void* data, uint64_t) {
  auto& s = *static_cast<Source*>(data);
  if (s.fps > 0 || s.dirty) trigger(s);
}

void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto& s = *static_cast<Source*>(data);
  if (s.quitting) return;
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
    std::fprintf(stderr, "pw_window_source: stream %s: %s\n", pw_stream_state_as_string(state),
                 error ? error : "");
    s.status = 1;
    pw_main_loop_quit(s.loop);
    return;
  }
  if (state == PW_STREAM_STATE_PAUSED && !s.announced) {
    const uint32_t id = pw_stream_get_node_id(s.stream);
    if (id != SPA_ID_INVALID) {
      std::printf("%u\n", id);
      std::fflush(stdout);
      s.announced = true;
    }
  }
  s.streaming = state == PW_STREAM_STATE_STREAMING;
  if (s.streaming) s.dirty = true;
}

void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
  auto& s = *static_cast<Source*>(data);
  if (param == nullptr || id != SPA_PARAM_Format) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  s.negotiated = info.size;
  s.stride = SPA_ROUND_UP_N(info.size.width * 4, 4);
  uint8_t buffer[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, buffer, sizeof(buffer));
  const spa_pod* params[3];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(int(s.stride * info.size.height)),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(int(s.stride)), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
  pw_stream_update_params(s.stream, params, 3);
}

void on_invert(void* data, int) {
  auto& s = *static_cast<Source*>(data);
  s.inverted = !s.inverted;
  s.dirty = true;
}

void on_resize(void* data, int) {
  auto& s = *static_cast<Source*>(data);
  s.swapped = !s.swapped;
  s.dirty = true;
  uint8_t buffer[512];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, buffer, sizeof(buffer));
  const spa_pod* format = build_format(&b, s);
  pw_stream_update_params(s.stream, &format, 1);
}

void on_quit(void* data, int) {
  auto& s = *static_cast<Source*>(data);
  s.quitting = true;
  pw_main_loop_quit(s.loop);
}

bool parse_side(const char* text, uint32_t* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v < 2 || v > kMaxSide) return false;
  *out = uint32_t(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Source s;
  if (argc < 4 || argc > 5 || !parse_side(argv[2], &s.width) || !parse_side(argv[3], &s.height)) {
    std::fprintf(stderr, "usage: %s TITLE WIDTH HEIGHT [FPS]  (sides 2..%u)\n", argv[0], kMaxSide);
    return 2;
  }
  if (argc == 5) {
    s.fps = std::atoi(argv[4]);
    if (s.fps < 0 || s.fps > 240) {
      std::fprintf(stderr, "FPS must be 0..240\n");
      return 2;
    }
  }
  const char* title = argv[1];
  pw_init(&argc, &argv);
  s.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(s.loop);
  pw_loop_add_signal(loop, SIGINT, on_quit, &s);
  pw_loop_add_signal(loop, SIGTERM, on_quit, &s);
  pw_loop_add_signal(loop, SIGUSR1, on_invert, &s);
  pw_loop_add_signal(loop, SIGUSR2, on_resize, &s);

  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = on_state_changed;
    e.param_changed = on_param_changed;
    e.process = on_process;
    e.add_buffer = on_add_buffer;
    e.remove_buffer = on_remove_buffer;
    return e;
  }();
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Screen",
      PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, "orvalith-window-source",
      PW_KEY_NODE_DESCRIPTION, title, PW_KEY_MEDIA_NAME, title, nullptr);
  s.stream = pw_stream_new_simple(loop, title, props, &events, &s);
  if (s.stream == nullptr) {
    std::fprintf(stderr, "pw_window_source: cannot create the stream\n");
    return 1;
  }
  uint8_t buffer[512];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, buffer, sizeof(buffer));
  const spa_pod* format = build_format(&b, s);
  // A driver, as a compositor's stream is: frames come when this node says so, not on a clock
  // of the graph's.
  const int rc = pw_stream_connect(
      s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS), &format,
      1);
  if (rc < 0) {
    std::fprintf(stderr, "pw_window_source: cannot connect: %s\n", std::strerror(-rc));
    return 1;
  }
  s.timer = pw_loop_add_timer(loop, on_timer, &s);
  const uint64_t period = SPA_NSEC_PER_SEC / uint64_t(s.fps > 0 ? s.fps : 100);
  timespec interval{time_t(period / SPA_NSEC_PER_SEC), long(period % SPA_NSEC_PER_SEC)};
  pw_loop_update_timer(loop, s.timer, &interval, &interval, false);
  pw_main_loop_run(s.loop);
  pw_stream_destroy(s.stream);
  pw_main_loop_destroy(s.loop);
  pw_deinit();
  return s.status;
}
