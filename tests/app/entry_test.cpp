#include "app/entry.h"

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

// The built program in a child process of its own: its own runtime folder (so its single-
// instance lock is its own), the given driver settings, stdout and stderr in a file.
class ProgramRun {
 public:
  ProgramRun(const std::string& game, std::vector<std::string> settings) {
    std::string program = testsupport::BinaryDir() + "/kestrowyn";
    if (access(program.c_str(), X_OK) != 0) return;
    output_ = MakeTempFolder("output") + "/said.txt";
    settings.push_back("XDG_RUNTIME_DIR=" + MakeTempFolder("runtime"));
    std::vector<std::string> env = settings;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      bool replaced = false;
      for (auto& s : settings) replaced = replaced || v.rfind(s.substr(0, s.find('=') + 1), 0) == 0;
      if (!replaced) env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string gameArg = game;
    char* argv[] = {program.data(), gameArg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProgramRun() {
    if (pid_ > 0 && !ended_) WaitExit(pid_, 0);
  }
  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  std::string Said() const {
    std::ifstream in(output_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Waits up to timeoutMs for text on stdout or stderr.
  bool WaitToSay(const std::string& text, int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (Said().find(text) != std::string::npos) return true;
      platform::Sleep(10);
    }
    return false;
  }
  // Sends a signal and waits for the end: the exit code (-1 when it had to be killed).
  int SignalAndWait(int signal, int timeoutMs) {
    kill(pid_, signal);
    ended_ = true;
    return WaitExit(pid_, timeoutMs);
  }

 private:
  pid_t pid_ = 0;
  bool ended_ = false;
  std::string output_;
};

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      pid_t child = static_cast<pid_t>(std::atoi(e->d_name));
      if (child <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid) children.push_back(child);
    }
    closedir(dir);
  }
  return children;
}

std::string GameWithBootScript(const char* tag, const std::string& source) {
  std::string game = MakeTempFolder(tag);
  const std::filesystem::path scripts = std::filesystem::path(game) / "data" / "script";
  std::filesystem::create_directories(scripts);
  std::ofstream(scripts / "boot.cv4") << source;
  return game;
}

// A boot script or an update function that never returns: a termination signal still ends
// the program with 0, and says which script was stopped.
TEST(Entry, SignalsEndScriptsThatNeverReturn) {
  struct Case {
    const char* what;
    const char* source;
    int signal;
    const char* running;
  } cases[] = {
      {"boot script", "local f = file(\"looping\", \"w\");\nf = null;\nlocal n = 0;\nwhile (true) { n++; }\n", SIGTERM,
       "data/script/boot.nut"},
      {"update function",
       "function update() {\n  local f = file(\"looping\", \"w\");\n  f = null;\n  for (;;) {}\n}\n"
       "SetGlobalUpdateFunction(update);\n",
       SIGINT, "the update function set in data/script/boot.nut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string game = GameWithBootScript("endless", c.source);
    ProgramRun run(game, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
    if (!run.Started()) GTEST_SKIP() << "no program";
    // The script leaves a file just before it loops; a loaded machine can take long to get there.
    for (int waited = 0; waited < 20000 && access((game + "/looping").c_str(), F_OK) != 0; waited += 10) platform::Sleep(10);
    ASSERT_EQ(access((game + "/looping").c_str(), F_OK), 0) << run.Said();
    platform::Sleep(100);
    int status = 0;
    ASSERT_EQ(waitpid(run.Pid(), &status, WNOHANG), 0) << run.Said();
    EXPECT_EQ(run.SignalAndWait(c.signal, 2000), 0) << run.Said();
    EXPECT_NE(run.Said().find(std::string("quit requested while ") + c.running + " runs; stopping it"), std::string::npos)
        << run.Said();
  }
}

// Starts Xvfb on a free display; its display name, or empty when there is no Xvfb.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    // A display number whose socket no server holds, then wait for the server's socket.
    int number = 90 + getpid() % 100;
    while (number < 400 && access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) ++number;
    std::string display = ":" + std::to_string(number);
    const char* argv[] = {"/usr/bin/Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    for (int waited = 0; pid_ > 0 && waited < 5000; waited += 10) {
      if (access(socket.c_str(), F_OK) == 0) {
        name_ = display;
        return;
      }
      platform::Sleep(10);
    }
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitExit(pid_, 5000);
    }
  }
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
};

// Within a second; a sanitizer build checks its heap for leaks on the way out, which takes
// longer than that.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSignalEndMs = 5000;
#else
constexpr int kSignalEndMs = 1000;
#endif

// A real display shows "RunScript Error" in a box of its own process; a termination signal
// ends the program with 0 within a second and the box goes with it.
TEST(Entry, ASignalEndsTheProgramWhileAMessageBoxIsOpen) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer defers the signals it catches, and while the box waits the program
  // of that build never gets the termination signal.
  GTEST_SKIP() << "signals are held back by the thread sanitizer while the box waits";
#endif
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb to show a box on";
  ProgramRun run(GameWithBootScript("box", "frames <- 0;\n}\n"),
                 {"DISPLAY=" + display.Name(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"});
  if (!run.Started()) GTEST_SKIP() << "no program";
  ASSERT_TRUE(run.WaitToSay("[RunScript Error] data/script/boot.nut", 10000)) << run.Said();
  std::vector<pid_t> boxes;
  for (int waited = 0; waited < 5000 && boxes.empty(); waited += 10) {
    platform::Sleep(10);
    boxes = ChildrenOf(run.Pid());
  }
  ASSERT_FALSE(boxes.empty()) << "no box process: " << run.Said();
  platform::Sleep(300);  // the box is up and waits for its answer
  EXPECT_EQ(run.SignalAndWait(SIGTERM, kSignalEndMs), 0) << run.Said();
  for (pid_t box : boxes) {
    bool gone = false;
    for (int waited = 0; waited < 1000 && !gone; waited += 10) {
      gone = kill(box, 0) != 0 && errno == ESRCH;
      if (!gone) platform::Sleep(10);
    }
    EXPECT_TRUE(gone) << "box process " << box << " outlived the program";
  }
}

// A game folder made by knpack from sources: the program opens its converted names, runs the
// boot script, which reads its table and ends the game.
TEST(Entry, AGameFolderPackedFromSourcesRuns) {
  std::string knpack = (std::filesystem::path(testsupport::BinaryDir()) / "tools" / "knpack").string();
  if (access(knpack.c_str(), X_OK) != 0) GTEST_SKIP() << "no knpack";
  std::string sources = MakeTempFolder("sources");
  std::filesystem::create_directories(sources + "/data/script");
  std::filesystem::create_directories(sources + "/data/table");
  std::ofstream(sources + "/data/table/start.csv") << "key,value\ntype,i\ngo,7\n";
  std::ofstream(sources + "/data/script/boot.nut")
      << "local t = {};\n"
         "if (LoadCSVtoTable(\"data/table/start.csv\", t) && (\"go\" in t) && t.go.value == 7) {\n"
         "  local f = file(\"ran.txt\", \"w\"); f.writen(65, 'b'); f.flush();\n"
         "}\n"
         "function update() { ExitGame(); }\n"
         "SetGlobalUpdateFunction(update);\n";
  std::string game = MakeTempFolder("packed");
  ASSERT_EQ(std::system((knpack + " game " + game + " " + sources).c_str()), 0);
  for (const char* archive : {"kn00.dat", "kn01.dat", "kn02.dat", "kn03.dat"})
    EXPECT_TRUE(std::filesystem::exists(game + "/" + archive)) << archive;
  ProgramRun run(game, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
  if (!run.Started()) GTEST_SKIP() << "no program";
  EXPECT_EQ(run.SignalAndWait(0, 10000), 0) << run.Said();
  EXPECT_TRUE(std::filesystem::exists(game + "/ran.txt")) << run.Said();
  EXPECT_EQ(run.Said().find("no boot script"), std::string::npos) << run.Said();
}

// The program ends at once whatever the GPU still has queued: with a GPU that takes 1.5 s a
// frame (a test hook of the render thread), a termination signal, ExitGame, or a signal while
// the bundled game's 3D field runs its world script end the program with 0 within a second;
// the frames queued are dropped, not drawn, and the interrupted world script is not reported
// as broken.
TEST(Entry, QuittingDropsTheFramesTheGpuHasNotDrawn) {
  const std::string counting =
      "frames <- 0;\n"
      "function update() {\n"
      "  frames++;\n"
      "  if (frames == 3) { local f = file(\"drawing\", \"w\"); f = null; }\n"
      "  if (frames == exitAt) { local f = file(\"quitting\", \"w\"); f = null; ExitGame(); }\n"
      "}\n"
      "SetGlobalUpdateFunction(update);\n";
  // The bundled game from its sources, straight into its 3D field.
  std::string field;
  const std::string knpack = (std::filesystem::path(testsupport::BinaryDir()) / "tools" / "knpack").string();
  const std::filesystem::path generated = std::filesystem::path(testsupport::BinaryDir()) / "data" / "generated";
  if (access(knpack.c_str(), X_OK) == 0 && std::filesystem::exists(generated)) {
    const std::string sources = MakeTempFolder("field-sources");
    const auto options = std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy(std::filesystem::path(testsupport::SourceDir()) / "data" / "demo", sources, options);
    std::filesystem::copy(generated, sources, options);
    std::ofstream(sources + "/data/script/boot.nut", std::ios::app)
        << "\nfield3d.introMovie <- false;\nEnterField3D();\n"
           "function enteredField() { local f = file(\"drawing\", \"w\"); f = null; }\n"
           "enteredField();\n";
    field = MakeTempFolder("field");
    ASSERT_EQ(std::system((knpack + " game " + field + " " + sources + " > /dev/null").c_str()), 0);
  }
  struct Case {
    const char* what;
    std::string game;
    int signal;  // 0: the script calls ExitGame
  } cases[] = {
      {"SIGTERM", GameWithBootScript("slow-term", "exitAt <- -1;\n" + counting), SIGTERM},
      {"SIGINT", GameWithBootScript("slow-int", "exitAt <- -1;\n" + counting), SIGINT},
      {"ExitGame", GameWithBootScript("slow-exit", "exitAt <- 4;\n" + counting), 0},
      {"SIGTERM in the 3D field", field, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.game.empty()) continue;  // no knpack or demo data in this build
    ProgramRun run(c.game, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KN_TEST_SLOW_GPU_MS=1500"});
    if (!run.Started()) GTEST_SKIP() << "no program";
    const std::string mark = c.game + (c.signal ? "/drawing" : "/quitting");
    for (int waited = 0; waited < 30000 && access(mark.c_str(), F_OK) != 0; waited += 5) platform::Sleep(5);
    ASSERT_EQ(access(mark.c_str(), F_OK), 0) << run.Said();
    int exitCode;
    if (c.signal) {
      platform::Sleep(200);  // frames queued, the game waiting for the GPU
      exitCode = run.SignalAndWait(c.signal, kSignalEndMs);
    } else {
      exitCode = run.SignalAndWait(0, kSignalEndMs);
    }
    EXPECT_EQ(exitCode, 0) << run.Said();
    const std::string said = run.Said();
    unsigned long long drawn = 0, dropped = 0;  // scenes
    const size_t at = said.find("slow GPU test hook: ");
    ASSERT_NE(at, std::string::npos) << said;
    ASSERT_EQ(std::sscanf(said.c_str() + at, "slow GPU test hook: %llu scenes drawn, %llu dropped", &drawn, &dropped), 2)
        << said;
    EXPECT_GE(dropped, 1u) << said;
    EXPECT_EQ(said.find("did not end in time"), std::string::npos) << said;
    EXPECT_EQ(said.find("Error-Update"), std::string::npos) << said;
  }
}

}  // namespace
