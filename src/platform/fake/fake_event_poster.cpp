/*
 * Records each posted event as a Posted value, in call order. Only the fields its kind uses are
 * filled, and the rest keep their defaults, so tests can compare whole records with ==. After each
 * append, the optional onPost hook is handed the stored record.
 */
#include "platform/fake/fake_event_poster.h"

namespace orvalith {

// Move and warp leave `button` at left, so two moves to the same point compare equal.
FakeEventPoster::Posted FakeEventPoster::Posted::at(Kind kind, ScreenPoint point,
                                                    MouseButton button) {
  Posted posted;
  posted.kind = kind;
  posted.point = point;
  posted.button = button;
  return posted;
}

FakeEventPoster::Posted FakeEventPoster::Posted::wheel(int clicks) {
  Posted posted;
  posted.kind = Kind::scroll;
  posted.clicks = clicks;
  return posted;
}

FakeEventPoster::Posted FakeEventPoster::Posted::keyEvent(const KeyEvent& key) {
  Posted posted;
  posted.kind = Kind::key;
  posted.key = key;
  return posted;
}

void FakeEventPoster::record(Posted event) {
  posted.push_back(event);
  // Because the event is appended first, the hook already finds it at the end of `posted`.
  if (onPost) onPost(posted.back());
}

void FakeEventPoster::moveMouse(ScreenPoint point) {
  record(Posted::at(Posted::Kind::move, point));
}

void FakeEventPoster::warpCursor(ScreenPoint point) {
  record(Posted::at(Posted::Kind::warp, point));
}

void FakeEventPoster::buttonDown(MouseButton button, ScreenPoint point) {
  record(Posted::at(Posted::Kind::buttonDown, point, button));
}

void FakeEventPoster::buttonUp(MouseButton button, ScreenPoint point) {
  record(Posted::at(Posted::Kind::buttonUp, point, button));
}

void FakeEventPoster::scroll(int clicks) { record(Posted::wheel(clicks)); }

void FakeEventPoster::postKey(const KeyEvent& event) { record(Posted::keyEvent(event)); }

}  // namespace orvalith
