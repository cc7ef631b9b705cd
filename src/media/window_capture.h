#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/screen_capture_service.h"

namespace orvalith {

// Captures the frames of one window and hands every frame that carries an image to `onFrame`. One
// per active stream. Start and stop from one owner thread at a time (not the main thread: they
// block on the display server); the hooks run on the capture thread and must not start, stop or
// destroy this capture (post that to the owner instead).
class WindowCapture {
 public:
  // (frame, width, height, presentation time in seconds). The frame is pooled: keep the
  // shared_ptr only as long as needed, the pool holds at most the stream's queue depth.
  using FrameHook = std::function<void(const std::shared_ptr<PixelBuffer>&, std::uint32_t,
                                       std::uint32_t, double)>;
  using ErrorHook = std::function<void(const CaptureError&)>;
  // The window's client area in root coordinates, when the capture starts and after each change.
  using WindowFrameHook = std::function<void(const Rect&)>;

  static constexpr int kQueueDepth = 6;

  WindowCapture(std::shared_ptr<ScreenCaptureService> service, DesktopWindow targetWindow,
                std::uint8_t streamId);
  ~WindowCapture();
  WindowCapture(const WindowCapture&) = delete;
  WindowCapture& operator=(const WindowCapture&) = delete;

  // Set before startCapture. Frames are held back while the window's size differs from the
  // captured size: its owner restarts the capture at the new size.
  FrameHook onFrame;
  ErrorHook onError;
  WindowFrameHook onWindowFrame;

  // Configures and starts the capture at the window's size and `fps`. Does nothing when already
  // capturing. Throws CaptureError (and stays stopped) on failure.
  void startCapture(int fps);
  // Stops the capture and waits for the capture thread. Does nothing when not capturing.
  void stopCapture();
  // The next frame opportunity delivers a frame even if the window did not change. Any thread.
  void requestRefresh();
  // Delivers at most `fps` frames a second from the next frame on. Any thread; nothing when not
  // capturing.
  void setFrameRate(int fps);

  bool isCapturing() const { return isCapturing_; }
  std::uint32_t captureWidth() const { return captureWidth_; }
  std::uint32_t captureHeight() const { return captureHeight_; }
  const DesktopWindow& targetWindow() const { return targetWindow_; }
  std::uint8_t streamId() const { return streamId_; }

 private:
  // The stream's callbacks; kept out of the public interface, where `onFrame` is the hook.
  class StreamOutput final : public CaptureStreamOutput {
   public:
    explicit StreamOutput(WindowCapture& capture) : capture_(capture) {}

    // CaptureStreamOutput (capture thread)
    void onFrame(const CapturedFrame& frame) override;
    void onWindowFrame(const Rect& frame) override;
    void onCaptureEnded(const CaptureError& error) override;

   private:
    WindowCapture& capture_;
  };

  std::shared_ptr<CaptureStream> takeStream();
  // The running stream, for requests from any thread.
  std::shared_ptr<CaptureStream> currentStream();

  std::shared_ptr<ScreenCaptureService> service_;
  StreamOutput output_{*this};  // outlives every stream: they are stopped in the destructor
  // Replaced by the owner only; the lock guards the pointer for requestRefresh from other
  // threads and is never held while a stream call blocks. A stream that stopped by itself is
  // released at the next start, stop or destruction, since its thread cannot join itself.
  std::mutex streamMutex_;
  std::shared_ptr<CaptureStream> stream_;
  DesktopWindow targetWindow_;
  std::uint8_t streamId_ = 0;
  std::atomic<bool> isCapturing_ = false;
  std::atomic<bool> refreshPending_ = false;
  // Whether the window's last reported size is the captured size; frames wait until it is again.
  std::atomic<bool> sizeMatches_ = true;
  std::uint32_t captureWidth_ = 0;
  std::uint32_t captureHeight_ = 0;
};

}  // namespace orvalith
