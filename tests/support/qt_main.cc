// The main of every widget test executable: one QApplication for all its
// tests, on the offscreen platform unless the environment names another
// (the end-to-end run under Xvfb does).
#include <QApplication>

#include <gtest/gtest.h>

// What the sanitizers must not report from the libraries beneath Qt; read
// by their runtimes at start-up, in addition to any suppressions the run
// names. A pattern matches a frame anywhere in a report's stacks, and our
// code runs inside Qt's event loop: Qt's own libraries are therefore not
// named, or our own faults would be hidden too.
extern "C" const char* __lsan_default_suppressions() {
  // Memory kept for the life of the process: the session bus connection Qt
  // opens on X11 (theme, accessibility) and the font configuration caches.
  return "leak:libdbus-1.so\n"
         "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
