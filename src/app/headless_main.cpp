#include "app/headless_main.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstring>

#include "signaling/discovery_responder.h"
#include "signaling/signaling_server.h"
#include "support/event_loop_group.h"
#include "support/host_name.h"
#include "support/logger.h"
#include "support/main_thread.h"

namespace orvalith {

namespace asio = boost::asio;

int runHeadless() {
  asio::io_context mainContext;
  MainThread::install(mainContext.get_executor());
  logger().info("Orvalith Host 0.1.0 starting (headless)");

  EventLoopGroup group;
  const auto name = computerName();
  SignalingServer::Options signalingOptions;
  signalingOptions.hostName = name.value_or("Mac Host");
  DiscoveryResponder::Options discoveryOptions;
  discoveryOptions.hostName = name.value_or("Mac");
  auto signaling = std::make_shared<SignalingServer>(group, signalingOptions);
  auto discovery = std::make_shared<DiscoveryResponder>(group, discoveryOptions);

  const auto stopServers = [&] {
    signaling->stop();
    discovery->stop();
    group.shutdownGracefully();
  };
  std::error_code error = signaling->start();
  if (!error) error = discovery->start();
  if (error) {
    logger().error("Failed to auto-start servers: {}", error.message());
    stopServers();
    return 1;
  }

  asio::signal_set signals(mainContext, SIGINT, SIGTERM);
  signals.async_wait([&](boost::system::error_code waitError, int signal) {
    if (waitError) return;
    logger().info("Received {}; shutting down", sigabbrev_np(signal));
    stopServers();
    mainContext.stop();
  });
  mainContext.run();
  MainThread::uninstall();
  return 0;
}

}  // namespace orvalith
