/*
 * Hands out an X connection and reopens it after the server goes away, with attempts limited in
 * rate and each loss logged once.
 */
#include "platform/x11/renewable_connection.h"

#include "support/logger.h"

namespace orvalith::x11 {

RenewableConnection::RenewableConnection(std::string what, std::string displayName,
                                         std::unique_ptr<X11Connection> connection,
                                         std::function<bool(X11Connection&)> usable)
    : what_(std::move(what)),
      displayName_(std::move(displayName)),
      connection_(std::move(connection)),
      usable_(std::move(usable)) {}

X11Connection* RenewableConnection::get(bool& renewed) {
  renewed = false;
  if (connection_ && !connection_->hasError()) return connection_.get();
  // The broken connection is kept until a new one replaces it, so lossReported_ guards the log
  // line, and a null start, where nothing was lost, logs nothing.
  if (connection_ && !lossReported_) {
    lossReported_ = true;
    logger().error(
        "{} lost the connection to the X server; it waits for the server to answer again", what_);
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < nextAttempt_) return nullptr;
  // nextAttempt_ starts at the clock's epoch, so the first attempt runs at once; an open that
  // fails, or one that usable_ rejects, still waits a second.
  nextAttempt_ = now + std::chrono::seconds(1);
  auto connection = X11Connection::open(displayName_);
  if (!connection || (usable_ && !usable_(*connection))) return nullptr;
  connection_ = std::move(connection);
  if (lossReported_) logger().info("{} is connected to the X server again", what_);
  lossReported_ = false;
  renewed = true;
  return connection_.get();
}

}  // namespace orvalith::x11
