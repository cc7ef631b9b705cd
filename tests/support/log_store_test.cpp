/*
 * Tests the in-memory log store and the logger. The store keeps a bounded list of entries with
 * distinct ids and formats them for copying. Once a main-thread executor is installed, appends
 * made on other threads are deferred to it. A Logger passes each record at or above its threshold
 * to its handlers, and the process logger writes both to standard error and to the shared store.
 */
#include "support/log_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "support/logger.h"
#include "support/main_thread.h"

namespace orvalith {
namespace {

class RecordingHandler final : public LogHandler {
 public:
  explicit RecordingHandler(std::vector<std::string>& lines) : lines_(lines) {}
  void log(LogLevel level, std::string_view message) override {
    lines_.push_back(std::string(logLevelName(level)) + " " + std::string(message));
  }

 private:
  std::vector<std::string>& lines_;
};

TEST(LogStore, KeepsTheNewest2000Entries) {
  LogStore store;
  // 2001 appends exceed the 2000 kept by one, so entry 0 is dropped and entry 1 is the oldest
  // left.
  for (int i = 0; i < 2001; ++i) store.append(LogLevel::info, "entry " + std::to_string(i));
  const auto entries = store.entries();
  ASSERT_EQ(entries.size(), 2000u);
  EXPECT_EQ(entries.front().message, "entry 1");
  EXPECT_EQ(entries.back().message, "entry 2000");
  EXPECT_NE(entries[0].id, entries[1].id);
}

// Each entry becomes "[time] [TAG] message", joined by newlines with none after the last. Warning
// and critical use the short tags WARN and CRIT, and a message containing a newline is copied as
// is.
TEST(LogStore, CopyAllFormatsEveryLevelOnItsOwnLine) {
  LogStore store;
  EXPECT_EQ(store.copyAll(), "");
  const std::vector<std::pair<LogLevel, std::string>> levels = {
      {LogLevel::trace, "TRACE"},   {LogLevel::debug, "DEBUG"},  {LogLevel::info, "INFO"},
      {LogLevel::notice, "NOTICE"}, {LogLevel::warning, "WARN"}, {LogLevel::error, "ERROR"},
      {LogLevel::critical, "CRIT"}};
  for (const auto& [level, tag] : levels) store.append(level, tag + " text");
  store.append(LogLevel::info, "two\nlines");

  const std::string copied = store.copyAll();
  const auto entries = store.entries();
  std::string expected;
  // fmt rather than a chain of `"[" + std::string`: GCC 12 at -O3 warns falsely (-Wrestrict)
  // about the chain.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    expected += fmt::format("[{}] [{}] {} text\n", formatLogTime(entries[i].timestamp),
                            levels[i].second, levels[i].second);
  }
  expected += fmt::format("[{}] [INFO] two\nlines", formatLogTime(entries.back().timestamp));
  EXPECT_EQ(copied, expected);

  // "HH:mm:ss.SSS"
  const std::string time = formatLogTime(std::chrono::system_clock::now());
  // formatLogTime gives a 12-character time of day, for example 09:15:02.347.
  ASSERT_EQ(time.size(), 12u);
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[5], ':');
  EXPECT_EQ(time[8], '.');
}

TEST(LogStore, BackgroundAppendsWaitForTheMainThread) {
  boost::asio::io_context mainContext;
  MainThread::install(mainContext.get_executor());
  LogStore store;
  int changes = 0;
  store.setOnChange([&] { ++changes; });

  const auto before = std::chrono::system_clock::now();
  // The worker's append is posted to the main context, so nothing is stored until that context
  // runs. The timestamp is still no earlier than the moment before the append.
  std::thread([&] { store.append(LogLevel::warning, "from a worker"); }).join();
  EXPECT_TRUE(store.entries().empty());

  mainContext.poll();
  MainThread::uninstall();
  const auto entries = store.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "from a worker");
  EXPECT_GE(entries[0].timestamp, before);
  EXPECT_EQ(changes, 1);

  // Replacing all entries also notifies the change hook.
  store.setEntries({});
  EXPECT_TRUE(store.entries().empty());
  EXPECT_EQ(changes, 2);
}

TEST(Logger, PassesRecordsAtOrAboveEachThreshold) {
  std::vector<std::string> lines;
  std::vector<std::unique_ptr<LogHandler>> handlers;
  handlers.push_back(std::make_unique<RecordingHandler>(lines));
  Logger log("test", std::move(handlers), LogLevel::debug);
  // The trace record is below the debug threshold, and the handler sees lowercase level names.
  log.trace("dropped {}", 1);
  log.debug("kept {}", 2);
  log.notice("kept {}", 3);
  EXPECT_EQ(lines, (std::vector<std::string>{"debug kept 2", "notice kept 3"}));
}

TEST(Logger, ProcessLoggerWritesStandardErrorAndTheStoreWithItsPrefix) {
  // Clearing the shared store makes the single entry checked below this test's own.
  LogStore::shared().setEntries({});
  ::testing::internal::CaptureStderr();
  // The process logger drops trace from both outputs. On standard error a record is written as
  // level, logger name and message, while the store gets the message with a bracketed prefix.
  logger().trace("invisible trace");
  logger().debug("All servers started successfully");
  const std::string stderrText = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(stderrText.find("invisible trace"), std::string::npos);
  EXPECT_NE(stderrText.find("debug com.orvalith.host : All servers started successfully"),
            std::string::npos)
      << stderrText;
  const auto entries = LogStore::shared().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "[OrvalithHost] All servers started successfully");
  EXPECT_EQ(entries[0].level, LogLevel::debug);
}

}  // namespace
}  // namespace orvalith
