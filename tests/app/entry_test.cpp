#include "app/entry.h"

#include <SDL.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/engine.h"
#include "platform/system.h"
#include "platform/window/window.h"
#include "support/test_env.h"

extern char** environ;

namespace {

int ThreadCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

std::string MakeTempFolder(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string("kn-") + tag + "-XXXXXX")).string();
  char* made = mkdtemp(pattern.data());
  return made ? std::string(made) : std::string();
}

// Waits up to timeoutMs for a child to end; its exit code, or -1 (killed) when it did not.
int WaitExit(pid_t pid, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    platform::Sleep(10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// The first scene of the in-process runs: frames go on until the window closes.
class IdleScene : public IScene {
 public:
  int32_t Update() override { return 0; }
  bool Render() override { return true; }
};
IScene* CreateIdleScene() { return new IdleScene; }

// The whole entry in this process: the window opens with its title, the empty scene runs,
// a close ends it, and no thread of the run is left; a second start is refused with 1.
TEST(Entry, RunsClosesCleanlyAndRefusesASecondStart) {
  std::string runtime = MakeTempFolder("runtime");
  // The bundled game's archives are registered when they were packed beside the program.
  std::string game = testsupport::BinaryDir();
  if (access((game + "/kn00.dat").c_str(), R_OK) != 0) game = MakeTempFolder("game");
  ASSERT_FALSE(runtime.empty());
  ASSERT_FALSE(game.empty());
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  GetEngine().SetDevices(nullptr);

  platform::Sleep(50);
  const int threadsBefore = ThreadCount();
  std::string seenTitle;
  std::atomic<bool> sawWindow{false};
  bool fullscreenSeen[2] = {false, true};
  std::thread closer([&] {
    for (int i = 0; i < 1000 && !platform::GetActiveWindow(); ++i) platform::Sleep(5);
    if (platform::HWND window = platform::GetActiveWindow()) {
      sawWindow = true;
      seenTitle = platform::GetWindowText(window);
      // Alt+Enter to full screen and back, as the user would press it.
      for (int i = 0; i < 2; ++i) {
        SDL_Event key;
        SDL_zero(key);
        key.type = SDL_KEYDOWN;
        key.key.windowID = SDL_GetWindowID(platform::GetSdlWindow(window));
        key.key.state = SDL_PRESSED;
        key.key.keysym.scancode = SDL_SCANCODE_RETURN;
        key.key.keysym.mod = KMOD_LALT;
        SDL_PushEvent(&key);
        bool wanted = i == 0;
        for (int t = 0; t < 400 && platform::IsWindowFullscreen(window) != wanted; ++t) platform::Sleep(5);
        fullscreenSeen[i] = platform::IsWindowFullscreen(window);
        platform::Sleep(100);
      }
    }
    platform::Sleep(200);  // a dozen frames
    SDL_Event quit;
    SDL_zero(quit);
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  });
  std::string exe = "kestrowyn";
  char* argv[] = {exe.data(), game.data(), nullptr};
  {
    platform::ScopedMessageBoxRecorder boxes;  // a failed start would show its boxes
    EXPECT_EQ(KnMain(2, argv, &CreateIdleScene), 0);
    for (auto& box : boxes.Records()) ADD_FAILURE() << box.title << ": " << box.text;
  }
  closer.join();
  EXPECT_GT(GetEngine().presentedFrames.load(), 0);
  EXPECT_TRUE(sawWindow);
  EXPECT_EQ(seenTitle, "Kestrowyn ver1.00");
  EXPECT_TRUE(fullscreenSeen[0]);
  EXPECT_FALSE(fullscreenSeen[1]);
  EXPECT_EQ(platform::GetActiveWindow(), nullptr);
  EXPECT_EQ(ThreadCount(), threadsBefore);

  // This process still holds the single-instance lock.
  platform::ScopedMessageBoxRecorder boxes;
  EXPECT_EQ(KnMain(2, argv, &CreateIdleScene), 1);
  EXPECT_TRUE(boxes.Contains("Error", "「ゲーム本体」もしくは「ゲーム設定」が既に起動しています。"));
  EXPECT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(platform::GetActiveWindow(), nullptr);
}

// The built program on the offscreen driver: runs, refuses a second copy with 1, and ends
// with 0 when told to close (SDL turns the termination signal into a quit).
TEST(Entry, ProgramRunsOffscreenAndEndsOnClose) {
  std::string program = testsupport::BinaryDir() + "/kestrowyn";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no program at " << program;
  std::string runtime = MakeTempFolder("runtime2");
  std::string game = MakeTempFolder("game2");
  std::string runtimeVar = "XDG_RUNTIME_DIR=" + runtime;
  std::vector<std::string> env = {runtimeVar, "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("XDG_RUNTIME_DIR=", 0) && v.rfind("SDL_VIDEODRIVER=", 0) && v.rfind("SDL_AUDIODRIVER=", 0))
      env.push_back(v);
  }
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), game.data(), nullptr};

  pid_t first = 0;
  ASSERT_EQ(posix_spawn(&first, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  platform::Sleep(1000);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, WNOHANG), 0) << "the program ended by itself";

  pid_t second = 0;
  ASSERT_EQ(posix_spawn(&second, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  EXPECT_EQ(WaitExit(second, 10000), 1);

  kill(first, SIGTERM);
  EXPECT_EQ(WaitExit(first, 10000), 0);
}

}  // namespace
