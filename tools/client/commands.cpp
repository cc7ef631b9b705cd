/*
 * Implements the client's one-shot commands and the dispatch to every command. discover uses a
 * broadcast lookup and no session. list, keyframe, input and resize each run inside withSession,
 * which opens a signaling session, sends hello, runs the command body and closes signaling.
 * withSession maps a ConnectionError to exit status 2 and a SessionError to 1. stream and view are
 * only dispatched from here.
 */
#include "commands.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "record/stream_recorder.h"
#include "session/client_session.h"
#include "session/discovery_client.h"
#include "view/view_command.h"

namespace orvalith {
namespace {

// Used by discover only when --timeout is absent, instead of the 5 s default in ClientOptions.
constexpr std::chrono::milliseconds kDefaultDiscoveryWait{1500};
// The input channel and the signaling channel are separate sockets: stay connected long enough
// for the host to read the records before our disconnect reaches it.
constexpr std::chrono::milliseconds kInputLinger{300};

// Keeps handling session events until nextEvent returns false at or before the deadline.
void linger(ClientSession& session, std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (session.nextEvent(until)) {
  }
}

// Keeps the column exactly `width` wide: a 45-character title with width 40 becomes 39 characters
// plus '~'.
std::string clip(const std::string& text, std::size_t width) {
  return text.size() <= width ? text : text.substr(0, width - 1) + "~";
}

}  // namespace

// Header and rows share one format string so the columns line up; the size is formatted as "WxH"
// first so it pads as one field.
void printWindowTable(const std::vector<WindowInfo>& windows, std::ostream& out) {
  fmt::print(out, "{:>10}  {:>11}  {:<40}  {:<24}  {}\n", "id", "size", "title", "class",
             "process");
  for (const WindowInfo& w : windows) {
    fmt::print(out, "{:>10}  {:>11}  {:<40}  {:<24}  {}\n", w.id,
               fmt::format("{}x{}", w.width, w.height), clip(w.title, 40), clip(w.className, 24),
               w.processName);
  }
  // Prints "1 window" but "0 windows" and "2 windows".
  fmt::print(out, "{} window{}\n", windows.size(), windows.size() == 1 ? "" : "s");
}

int runDiscover(const ClientOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<std::string> notes;
  const auto wait = options.timeoutGiven ? options.timeout : kDefaultDiscoveryWait;
  const auto hosts = discoverHosts(
      options.hostGiven ? std::optional<std::string>(options.host) : std::nullopt, wait, notes);
  for (const auto& note : notes) fmt::print(err, "note: {}\n", note);
  for (const auto& host : hosts) {
    fmt::print(out, "{}  {}  signaling port {}\n", host.address, host.hostName, host.signalingPort);
  }
  // No answer within the wait is a failure, exit status 1.
  if (hosts.empty()) {
    fmt::print(err, "no host answered within {} ms\n", wait.count());
    return 1;
  }
  return 0;
}

// Opens a signaling session, says hello, runs `body` and closes the session. Exit status: what
// `body` returns, 2 when the host cannot be reached, 1 when it answers outside the protocol.
template <typename Body>
int withSession(const ClientOptions& options, std::ostream& err, Body body) {
  // The session is built inside the try, so a connection failure in its constructor is also
  // reported as status 2; an exception from `body` skips closeSignaling.
  try {
    ClientSession session(options.host, options.port, options.timeout);
    session.hello(err);
    const int status = body(session);
    session.connection().closeSignaling(options.timeout);
    return status;
  } catch (const ConnectionError& error) {
    fmt::print(err, "error: {}\n", error.what());
    return 2;
  } catch (const SessionError& error) {
    fmt::print(err, "error: {}\n", error.what());
    return 1;
  }
}

int runList(const ClientOptions& options, std::ostream& out, std::ostream& err) {
  return withSession(options, err, [&](ClientSession& session) {
    printWindowTable(session.requestWindowList(), out);
    return 0;
  });
}

// Sends the request and returns without waiting for an answer; requireFor has already ensured
// streamId is set.
int runKeyframe(const ClientOptions& options, std::ostream& out, std::ostream& err) {
  return withSession(options, err, [&](ClientSession& session) {
    KeyframeRequestMessage request;
    request.streamId = options.streamId;
    session.send(request);
    fmt::print(out, "key frame requested for stream {}\n", *options.streamId);
    return 0;
  });
}

int runInput(const ClientOptions& options, std::ostream& out, std::ostream& err) {
  return withSession(options, err, [&](ClientSession& session) {
    // The input channel is connected before any events are sent; each event goes out as a
    // length-prefixed record, then linger keeps the session open.
    session.connectData(ClientChannel::input, options.inputPort);
    const auto events = inputEventsFor(options, *options.streamId);
    for (const InputEvent& event : events) session.connection().sendInput(inputRecord(event));
    linger(session, kInputLinger);
    fmt::print(out, "sent {} input event{} to stream {}\n", events.size(),
               events.size() == 1 ? "" : "s", *options.streamId);
    return 0;
  });
}

int runResize(const ClientOptions& options, std::ostream& out, std::ostream& err) {
  return withSession(options, err, [&](ClientSession& session) {
    WindowResizeMessage request;
    request.streamId = options.streamId;
    // requireFor guarantees exactly one window given by id and a size, so these dereferences hold.
    request.windowId = *options.windows[0].id;
    request.width = options.resize->width;
    request.height = options.resize->height;
    session.send(request);
    // Waits for the host's answer; a malformed answer or one with success false both end in status
    // 1.
    const auto text = session.awaitMessage("window_resized");
    const auto answer = decodeMessage<WindowResizedMessage>(text);
    if (!answer) {
      fmt::print(err, "error: malformed window_resized: {}\n", text);
      return 1;
    }
    fmt::print(out, "window_resized: stream {}, window {}, {}x{}, success {}\n", answer->streamId,
               answer->windowId, answer->width, answer->height, answer->success);
    return answer->success ? 0 : 1;
  });
}

int runCommand(const ClientOptions& options, std::ostream& out, std::ostream& err) {
  switch (options.command) {
    case ClientCommand::discover:
      return runDiscover(options, out, err);
    case ClientCommand::list:
      return runList(options, out, err);
    case ClientCommand::stream:
      return runStream(options, out, err);
    case ClientCommand::keyframe:
      return runKeyframe(options, out, err);
    case ClientCommand::input:
      return runInput(options, out, err);
    case ClientCommand::resize:
      return runResize(options, out, err);
    case ClientCommand::view:
      return runView(options, out, err);
  }
  // Reached only for a value outside the enum, which is reported like an unusable host.
  return 2;
}

}  // namespace orvalith
