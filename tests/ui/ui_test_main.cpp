// One executable for every Qt Test class, so that Qt Test and the views are linked once:
//   test_ui [SUITE [QTEST-OPTIONS...]]
// runs the class of <SUITE>_test.cpp (ctest runs each as its own entry, test_ui_<SUITE>), or
// every class one after another when no suite is named.

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ui_test_suites.h"

namespace {

struct Suite {
  const char* name;
  int (*run)(int argc, char** argv);
};

constexpr Suite kSuites[] = {
    {"dashboard_view", runDashboardViewTest},
    {"device_approval_views", runDeviceApprovalViewsTest},
    {"info_views", runInfoViewsTest},
    {"logs_view", runLogsViewTest},
    {"main_window_view", runMainWindowViewTest},
    {"menu_bar_view", runMenuBarViewTest},
    {"qt_main_context", runQtMainContextTest},
    {"settings_views", runSettingsViewsTest},
};

}  // namespace

int main(int argc, char** argv) {
  // What QTEST_MAIN sets up for a widgets test.
  QApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);

  if (argc > 1 && argv[1][0] != '-') {
    for (const Suite& suite : kSuites) {
      if (std::strcmp(argv[1], suite.name) != 0) continue;
      // Qt Test sees the options after the suite's name.
      std::vector<char*> args{argv[0]};
      args.insert(args.end(), argv + 2, argv + argc);
      return suite.run(static_cast<int>(args.size()), args.data());
    }
    std::fprintf(stderr, "unknown suite %s; the suites are:", argv[1]);
    for (const Suite& suite : kSuites) std::fprintf(stderr, " %s", suite.name);
    std::fprintf(stderr, "\n");
    return 2;
  }

  bool failed = false;
  for (const Suite& suite : kSuites) {
    if (suite.run(argc, argv) != 0) failed = true;
  }
  return failed ? 1 : 0;
}
