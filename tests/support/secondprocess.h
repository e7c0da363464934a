#pragma once
// A second process of the test program itself, for what must hold across processes (a claim):
// the test starts it, it does its part, says it is ready and waits until the test lets it go.
//
//   int main(int argc, char** argv) {
//     if (testsupport::SecondProcess::isSecond(argc, argv))
//       return testsupport::SecondProcess::run(argc, argv, [](const std::wstring& argument,
//                                                              const std::function<void()>& ready) {
//         ... claim the device named by argument ...
//         ready();                 // tells the test, then waits for its release()
//         ... let go ...
//         return 0;                // the second process's exit code
//       });
//     ...
//   }
//
//   testsupport::SecondProcess second;
//   ASSERT_TRUE(second.start(deviceName));   // waits until it is ready
//   ... the test ...
//   second.release();
//   EXPECT_EQ(second.exitCode(), 0u);
#include <windows.h>

#include <functional>
#include <string>

namespace testsupport {

class SecondProcess {
 public:
  SecondProcess();
  // Lets it go; one that does not end within 30 s is killed.
  ~SecondProcess();
  SecondProcess(const SecondProcess&) = delete;
  SecondProcess& operator=(const SecondProcess&) = delete;

  // Starts this program again with the argument and waits (pumping, the caller may be an
  // apartment) up to 30 s until it is ready. False when it could not start or ended first.
  bool start(const std::wstring& argument);
  void release();
  void kill(DWORD exitCode);
  // Waits up to 30 s for it to end; its exit code.
  DWORD exitCode();

  // In main: whether this process is such a second process.
  static bool isSecond(int argc, char** argv);
  // Its work: body(argument, ready); ready() says so and waits for the release (up to 60 s).
  // Answers body's result, or 2 when the events of the test cannot be opened.
  static int run(int argc, char** argv,
                 const std::function<int(const std::wstring&, const std::function<void()>&)>& body);

 private:
  std::wstring readyName_, releaseName_;
  HANDLE ready_ = nullptr;
  HANDLE release_ = nullptr;
  PROCESS_INFORMATION child_ = {};
};

}  // namespace testsupport
