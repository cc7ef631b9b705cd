/*
 * Checks that the executor of QtMainContext runs Asio work on the Qt thread through the Qt event
 * loop: coroutines that hop to a pool and back, a timer, and a post made from another thread all
 * complete on the Qt thread. init gives each slot a fresh context and installs its executor as the
 * main executor; cleanup uninstalls it before resetting the context, so the installed executor
 * never outlives its context.
 */
#include "ui/qt_main_context.h"

#include <QThread>
#include <QtTest>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include "support/main_thread.h"
#include "ui_test_suites.h"

using namespace orvalith;
namespace asio = boost::asio;

// The build fails unless the executor type converts to any_io_executor, so it fits wherever Asio
// takes a type-erased executor.
static_assert(std::is_convertible_v<QtMainContext::executor_type, asio::any_io_executor>);

class QtMainContextTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void coroutineRunsOnTheQtThread();
  void postFromAnotherThreadRunsOnTheQtThread();
  void nothingRunsOnceTheContextIsGone();

 private:
  std::optional<QtMainContext> context_;
};

void QtMainContextTest::init() {
  context_.emplace();
  MainThread::install(context_->get_executor());
}

void QtMainContextTest::cleanup() {
  MainThread::uninstall();
  context_.reset();
}

void QtMainContextTest::coroutineRunsOnTheQtThread() {
  QThread* const qtThread = QThread::currentThread();
  asio::thread_pool pool(1);
  QStringList steps;
  bool done = false;
  asio::co_spawn(
      MainThread::executor(),
      [&]() -> asio::awaitable<void> {
        // Each step records which thread it ran on, so the final list shows the whole path in
        // order.
        steps << (QThread::currentThread() == qtThread ? "started on Qt" : "started elsewhere");
        // Resumes on the pool thread, away from Qt, which the next step records as "pool
        // elsewhere".
        co_await asio::post(asio::bind_executor(pool, asio::use_awaitable));
        steps << (QThread::currentThread() == qtThread ? "pool on Qt" : "pool elsewhere");
        // The coroutine's own executor is still the main one, so posting to it brings the
        // coroutine back to the Qt thread.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        steps << (QThread::currentThread() == qtThread ? "back on Qt" : "back elsewhere");
        // A timer on the main executor: Asio waits on its own thread and completes here.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
        steps << (QThread::currentThread() == qtThread ? "timer on Qt" : "timer elsewhere");
        done = true;
      },
      asio::detached);
  // Spawning does not run the coroutine inline; the Qt loop does.
  QVERIFY(steps.isEmpty());
  // QTRY_VERIFY spins the Qt event loop until done is true or its timeout ends, which is what lets
  // the queued coroutine run.
  QTRY_VERIFY(done);
  QCOMPARE(steps, QStringList({"started on Qt", "pool elsewhere", "back on Qt", "timer on Qt"}));
}

void QtMainContextTest::postFromAnotherThreadRunsOnTheQtThread() {
  QThread* const qtThread = QThread::currentThread();
  std::optional<bool> ranOnQt;
  bool posted = false;
  // The thread is joined before any check, so post has returned while the Qt loop has not yet run,
  // and the handler can only still be queued.
  std::thread([&] {
    posted = MainThread::post(
        [&] { ranOnQt = QThread::currentThread() == qtThread && MainThread::isCurrent(); });
  }).join();
  QVERIFY(posted);
  // The optional is still empty here, meaning the handler has not run; a value of false would mean
  // it ran off the Qt thread.
  QVERIFY(!ranOnQt);
  QTRY_VERIFY(ranOnQt.has_value());
  QVERIFY(*ranOnQt);
}

void QtMainContextTest::nothingRunsOnceTheContextIsGone() {
  // Copied before the inner scope, so this executor still belongs to the live context after the
  // other one is destroyed.
  const QtMainContext::executor_type executor = context_->get_executor();
  bool ran = false;
  {
    QtMainContext other;
    asio::post(other.get_executor(), [&] { ran = true; });
  }
  // Pending events are processed once; a handler still queued on the destroyed context would run
  // here and set ran.
  QCoreApplication::processEvents();
  QVERIFY(!ran);
  // Posting to the live context afterwards shows the loop still runs handlers, so the earlier
  // false comes from the destroyed context and not from a stalled loop.
  asio::post(executor, [&] { ran = true; });
  QTRY_VERIFY(ran);
}

int runQtMainContextTest(int argc, char** argv) {
  QtMainContextTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "qt_main_context_test.moc"
