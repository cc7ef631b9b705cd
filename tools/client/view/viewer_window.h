#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/h264_decoder.h"
#include "view/viewer_layout.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;

namespace orvalith {

class ViewerError : public std::runtime_error {
 public:
  explicit ViewerError(const std::string& description) : std::runtime_error(description) {}
};

// One row of the window picker.
struct ViewerChoice {
  std::string text;
  std::vector<std::uint8_t> iconPng;  // empty: none
};

// The viewer's SDL window: the stream's picture scaled with its aspect ratio kept, or the window
// picker's rows, with a message and an overlay of figures drawn over them. SDL's video subsystem
// must be initialised; one thread only.
class ViewerWindow {
 public:
  explicit ViewerWindow(const std::string& title);
  ~ViewerWindow();
  ViewerWindow(const ViewerWindow&) = delete;
  ViewerWindow& operator=(const ViewerWindow&) = delete;

  // SDL's name for what draws the picture ("opengl", "software", ...).
  std::string rendererName() const;
  // The window's id on its X server; none when SDL draws on another kind of display.
  std::optional<std::uint32_t> x11Window() const;
  void setTitle(const std::string& title);
  // Takes the decoder's picture, of which the top-left `visibleWidth` x `visibleHeight` are the
  // streamed window (the encoder pads to whole macroblocks).
  void setPicture(const H264Decoder::YuvView& picture, int visibleWidth, int visibleHeight);
  // Gives the window the picture's size, scaled down to fit the screen it is on.
  void fitTo(int pictureWidth, int pictureHeight);
  void setChoices(const std::vector<ViewerChoice>& choices);
  // The picker row at height `y` of the window (rows span its width).
  std::optional<std::size_t> choiceAt(int y) const;
  void setMessage(const std::string& text);                // centred over everything; empty: none
  void setOverlay(const std::vector<std::string>& lines);  // top left; empty: none
  void render();

  // Where the picture is, in the coordinates of pointer events.
  ViewRect pictureArea() const;
  // The area the picture may fill: the window's inner size.
  std::pair<int, int> size() const;

 private:
  struct Text;
  struct Deleters {
    void operator()(SDL_Window* window) const;
    void operator()(SDL_Renderer* renderer) const;
    void operator()(SDL_Texture* texture) const;
  };
  using TexturePtr = std::unique_ptr<SDL_Texture, Deleters>;

  Text makeText(const std::string& text);

  std::unique_ptr<SDL_Window, Deleters> window_;
  std::unique_ptr<SDL_Renderer, Deleters> renderer_;
  struct Font;
  std::unique_ptr<Font> font_;  // null when no font could be opened: text is left out
  TexturePtr picture_;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  int visibleWidth_ = 0;
  int visibleHeight_ = 0;
  std::vector<Text> choices_;
  std::vector<TexturePtr> icons_;
  std::vector<Text> message_;
  std::vector<Text> overlay_;
};

}  // namespace orvalith
