/*
 * Owns the SDL window and renderer and the textures for what is drawn: the streamed picture, a
 * list of choices with icons, an overlay box at the top left and a centred message. The set*
 * methods only rebuild textures, while render draws them all in that order and presents.
 * setPicture clears the choices, and while choices are listed render leaves the picture out, so
 * the two views replace each other. Text needs the font opened in the constructor; without it
 * every text is an empty texture that is skipped.
 */
#include "view/viewer_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <SDL2/SDL_ttf.h>
#include <png.h>

#include <algorithm>
#include <sstream>

namespace orvalith {
namespace {

// Debian's fonts-dejavu-core; text is left out when it is missing.
constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kFontSize = 16;
// Rows are 44 pixels apart with the last 4 left as a gap. choiceAt divides by the same pitch, so
// drawing and hit-testing stay in step only while both use these constants.
constexpr int kRowHeight = 44;
constexpr int kIconSize = 32;
constexpr int kMargin = 12;

// Decodes PNG bytes to RGBA with libpng's simplified API and uploads them as a texture. It returns
// null for no bytes or for any decode or SDL failure, and that row is then drawn without an icon.
SDL_Texture* iconTexture(SDL_Renderer* renderer, const std::vector<std::uint8_t>& png) {
  if (png.empty()) return nullptr;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return nullptr;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return nullptr;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 32,
      static_cast<int>(image.width * 4), SDL_PIXELFORMAT_RGBA32);
  if (!surface) return nullptr;
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
  SDL_FreeSurface(surface);
  return texture;
}

}  // namespace

struct ViewerWindow::Font {
  TTF_Font* font = nullptr;
  ~Font() {
    if (font) TTF_CloseFont(font);
    TTF_Quit();
  }
};

struct ViewerWindow::Text {
  TexturePtr texture;
  int width = 0;
  int height = 0;
};

void ViewerWindow::Deleters::operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
void ViewerWindow::Deleters::operator()(SDL_Renderer* renderer) const {
  SDL_DestroyRenderer(renderer);
}
void ViewerWindow::Deleters::operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }

ViewerWindow::ViewerWindow(const std::string& title) {
  window_.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                 1280, 720, SDL_WINDOW_RESIZABLE));
  if (!window_) throw ViewerError(std::string("cannot open a window: ") + SDL_GetError());
  // No vertical sync: a picture goes on screen as soon as it is decoded.
  renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
  if (!renderer_) throw ViewerError(std::string("cannot draw in the window: ") + SDL_GetError());
  // The Font holder is made only after TTF_Init succeeds, so its destructor's TTF_Quit pairs with
  // that init. Resetting it when the file is missing quits SDL_ttf at once.
  if (TTF_Init() == 0) {
    font_ = std::make_unique<Font>();
    font_->font = TTF_OpenFont(kFontPath, kFontSize);
    if (!font_->font) {
      SDL_Log("No font at %s (%s): the viewer shows no text", kFontPath, TTF_GetError());
      font_.reset();
    }
  }
}

ViewerWindow::~ViewerWindow() = default;

std::string ViewerWindow::rendererName() const {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer_.get(), &info) != 0 || !info.name) return "unknown";
  return info.name;
}

// This gives an id only when SDL was built with X11 support and the window really runs under X11;
// otherwise it gives none.
std::optional<std::uint32_t> ViewerWindow::x11Window() const {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_.get(), &info) && info.subsystem == SDL_SYSWM_X11) {
    return static_cast<std::uint32_t>(info.info.x11.window);
  }
#endif
  return std::nullopt;
}

void ViewerWindow::setTitle(const std::string& title) {
  SDL_SetWindowTitle(window_.get(), title.c_str());
}

void ViewerWindow::setPicture(const H264Decoder::YuvView& picture, int visibleWidth,
                              int visibleHeight) {
  // The texture, together with the colour conversion chosen here, is remade only when the decoded
  // size changes; pictures of the same size only refresh its planes.
  if (!picture_ || picture.width != textureWidth_ || picture.height != textureHeight_) {
    // The host signals full-range BT.709; SDL has full range only with BT.601, which is near.
    SDL_SetYUVConversionMode(picture.fullRange ? SDL_YUV_CONVERSION_JPEG
                             : picture.bt709   ? SDL_YUV_CONVERSION_BT709
                                               : SDL_YUV_CONVERSION_BT601);
    picture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_IYUV,
                                     SDL_TEXTUREACCESS_STREAMING, picture.width, picture.height));
    if (!picture_) throw ViewerError(std::string("cannot make a texture: ") + SDL_GetError());
    textureWidth_ = picture.width;
    textureHeight_ = picture.height;
  }
  SDL_UpdateYUVTexture(picture_.get(), nullptr, picture.planes[0], picture.strides[0],
                       picture.planes[1], picture.strides[1], picture.planes[2],
                       picture.strides[2]);
  // A visible area of 1920x1080 on a 1920x1088 picture draws only the top 1080 rows. Clamping
  // keeps the source rectangle inside the texture and at least one pixel in size.
  visibleWidth_ = std::clamp(visibleWidth, 1, picture.width);
  visibleHeight_ = std::clamp(visibleHeight, 1, picture.height);
  choices_.clear();
  icons_.clear();
}

void ViewerWindow::fitTo(int pictureWidth, int pictureHeight) {
  SDL_Rect usable{};
  const int display = SDL_GetWindowDisplayIndex(window_.get());
  // The window size stays unchanged when SDL cannot report the display's usable area.
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) return;
  // Room for the window manager's frame.
  const ViewRect fitted =
      pictureRect(usable.w * 9 / 10, usable.h * 9 / 10, pictureWidth, pictureHeight);
  // Example: a 1920x1080 picture on a 1920x1040 usable area gives a fitted 1664x936, and the
  // window takes that size. A 1280x720 picture fits and keeps its own size, so the window never
  // enlarges the picture.
  const bool fits = pictureWidth <= fitted.width && pictureHeight <= fitted.height;
  SDL_SetWindowSize(window_.get(), fits ? pictureWidth : fitted.width,
                    fits ? pictureHeight : fitted.height);
}

ViewerWindow::Text ViewerWindow::makeText(const std::string& text) {
  Text made;
  if (!font_ || text.empty()) return made;
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font_->font, text.c_str(), {255, 255, 255, 255});
  if (!surface) return made;
  made.texture.reset(SDL_CreateTextureFromSurface(renderer_.get(), surface));
  made.width = surface->w;
  made.height = surface->h;
  SDL_FreeSurface(surface);
  return made;
}

void ViewerWindow::setChoices(const std::vector<ViewerChoice>& choices) {
  choices_.clear();
  icons_.clear();
  for (const ViewerChoice& choice : choices) {
    choices_.push_back(makeText(choice.text));
    icons_.emplace_back(iconTexture(renderer_.get(), choice.iconPng));
  }
}

// For y = 5, (5-12)/44 truncates to 0 and would hit the first row without the y < kMargin test. y
// = 100 gives 88/44, row 2. The 4-pixel gap under a row counts as that row.
std::optional<std::size_t> ViewerWindow::choiceAt(int y) const {
  const int row = (y - kMargin) / kRowHeight;
  if (y < kMargin || row < 0 || static_cast<std::size_t>(row) >= choices_.size()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(row);
}

void ViewerWindow::setMessage(const std::string& text) {
  message_.clear();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) message_.push_back(makeText(line));
}

void ViewerWindow::setOverlay(const std::vector<std::string>& lines) {
  overlay_.clear();
  for (const std::string& line : lines) overlay_.push_back(makeText(line));
}

std::pair<int, int> ViewerWindow::size() const {
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(window_.get(), &width, &height);
  return {width, height};
}

// This measures the window in window coordinates, which is what SDL uses for pointer positions.
// render lays out in the renderer's output pixels, and the two can differ on high-DPI displays.
// Before the first picture this gives an empty rectangle, so no position maps.
ViewRect ViewerWindow::pictureArea() const {
  if (!picture_) return {};
  const auto [width, height] = size();
  return pictureRect(width, height, visibleWidth_, visibleHeight_);
}

void ViewerWindow::render() {
  SDL_Renderer* renderer = renderer_.get();
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  int outputWidth = 0;
  int outputHeight = 0;
  SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight);

  if (picture_ && choices_.empty()) {
    const ViewRect area = pictureRect(outputWidth, outputHeight, visibleWidth_, visibleHeight_);
    const SDL_Rect source{0, 0, visibleWidth_, visibleHeight_};
    const SDL_Rect target{area.x, area.y, area.width, area.height};
    SDL_RenderCopy(renderer, picture_.get(), &source, &target);
  }
  const auto drawText = [renderer](const Text& text, int x, int y) {
    if (!text.texture) return;
    const SDL_Rect target{x, y, text.width, text.height};
    SDL_RenderCopy(renderer, text.texture.get(), nullptr, &target);
  };
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    const int top = kMargin + static_cast<int>(i) * kRowHeight;
    SDL_SetRenderDrawColor(renderer, 40, 44, 52, 255);
    // Rows span the width less both margins and are 40 pixels tall.
    const SDL_Rect row{kMargin, top, outputWidth - 2 * kMargin, kRowHeight - 4};
    SDL_RenderFillRect(renderer, &row);
    if (icons_[i]) {
      const SDL_Rect icon{kMargin + 6, top + (kRowHeight - 4 - kIconSize) / 2, kIconSize,
                          kIconSize};
      SDL_RenderCopy(renderer, icons_[i].get(), nullptr, &icon);
    }
    drawText(choices_[i], kMargin + 12 + kIconSize,
             top + (kRowHeight - 4 - choices_[i].height) / 2);
  }
  if (!overlay_.empty()) {
    // The box starts at y 4 and the text at y 8, so this 8 leaves 4 pixels of background above and
    // below the lines.
    int height = 8;
    int width = 0;
    for (const Text& line : overlay_) {
      height += line.height;
      width = std::max(width, line.width);
    }
    // Blending makes the alpha of 170 darken what lies underneath instead of painting opaque
    // black.
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 170);
    const SDL_Rect box{4, 4, width + 12, height};
    SDL_RenderFillRect(renderer, &box);
    int y = 8;
    for (const Text& line : overlay_) {
      drawText(line, 10, y);
      y += line.height;
    }
  }
  if (!message_.empty()) {
    int height = 0;
    for (const Text& line : message_) height += line.height;
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 200);
    const SDL_Rect band{0, (outputHeight - height) / 2 - 12, outputWidth, height + 24};
    SDL_RenderFillRect(renderer, &band);
    int y = (outputHeight - height) / 2;
    for (const Text& line : message_) {
      drawText(line, (outputWidth - line.width) / 2, y);
      y += line.height;
    }
  }
  SDL_RenderPresent(renderer);
}

}  // namespace orvalith
