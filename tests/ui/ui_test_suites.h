#pragma once

// The Qt Test classes of test_ui, one per file <suite>_test.cpp. Each function runs its class with
// QTest::qExec and returns the number of failed tests; ui_test_main.cpp owns the QApplication.
int runDashboardViewTest(int argc, char** argv);
int runDeviceApprovalViewsTest(int argc, char** argv);
int runInfoViewsTest(int argc, char** argv);
int runLogsViewTest(int argc, char** argv);
int runMainWindowViewTest(int argc, char** argv);
int runMenuBarViewTest(int argc, char** argv);
int runQtMainContextTest(int argc, char** argv);
int runSettingsViewsTest(int argc, char** argv);
