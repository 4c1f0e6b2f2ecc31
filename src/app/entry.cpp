#include "app/entry.h"

#include <cstdio>
#include <filesystem>

#include "app/engine.h"
#include "app/icon.h"
#include "app/scene_manager.h"
#include "app/window_proc.h"
#include "io/package_table.h"
#include "platform/files/file.h"
#include "platform/quit.h"
#include "platform/system.h"
#include "platform/window/process.h"
#include "platform/window/window.h"

using namespace platform;

namespace {

std::string g_actScriptExtension;
std::string g_actResourcePrefix;

const char* const kArchiveNames[] = {"kn00.dat", "kn01.dat", "kn02.dat", "kn03.dat"};

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Termination signals are quit requests from the start to the end of the entry.
struct QuitSignals {
  QuitSignals() { InstallQuitSignals(); }
  ~QuitSignals() { UninstallQuitSignals(); }
};

std::string AbsoluteFolder(const char* path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? std::string(path) : absolute.string();
}

}  // namespace

const std::string& GetActScriptExtension() { return g_actScriptExtension; }
void SetActScriptExtension(const std::string& extension) { g_actScriptExtension = extension; }
const std::string& GetActResourcePrefix() { return g_actResourcePrefix; }
void SetActResourcePrefix(const std::string& prefix) { g_actResourcePrefix = prefix; }

int KnMain(int argc, char** argv, SceneFactory createFirstScene) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [game folder]\n", argc > 0 ? argv[0] : "kestrowyn");
    return 2;
  }
  QuitSignals quitSignals;

  // One copy at a time, of the game or of its settings program (same lock name). The lock is
  // held until the process ends.
  bool alreadyRunning = false;
  CreateNamedMutex("Kestrowyn", &alreadyRunning);
  if (alreadyRunning) {
    MessageBox("「ゲーム本体」もしくは「ゲーム設定」が既に起動しています。", "Error", kMbIconError);
    return 1;
  }

  // The game folder: the executable's, or the one folder given on the command line.
  // A relative folder on the command line is taken from where the program was started.
  std::string folder = argc == 2 ? AbsoluteFolder(argv[1]) : FolderOf(platform::GetModuleFileName());
  if (GetDriveType(folder) == kDriveCdrom) {
    MessageBox(kNoOwner,
               "本ソフトウェアの起動にはインストール作業が必要です。\n詳しくは製品に付属のドキュメントをお読みください。",
               "HDDから起動して下さい", kMbIconError);
    return 0;
  }
  if (!platform::SetCurrentDirectory(folder.c_str())) {
    std::fprintf(stderr, "kestrowyn: cannot use the game folder %s\n", folder.c_str());
    return 2;
  }

  int outerWidth = 800 + GetSystemMetrics(kSmCxEdge) + GetSystemMetrics(kSmCxDlgFrame) + GetSystemMetrics(kSmCxBorder);
  int outerHeight = 600 + GetSystemMetrics(kSmCyEdge) + GetSystemMetrics(kSmCyDlgFrame) +
                    GetSystemMetrics(kSmCyBorder) + GetSystemMetrics(kSmCyCaption);

  RegisterProgramIcon();
  WNDCLASSEX windowClass;
  windowClass.style = 0;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = nullptr;
  windowClass.hIcon = kIconResourceId;
  windowClass.hIconSm = kIconResourceId;
  windowClass.lpszClassName = "Kestrowyn";
  if (!RegisterClassEx(windowClass)) return 0;

  char title[260];
  std::snprintf(title, sizeof title, "%s", "Kestrowyn ver1.00");
  HWND window = CreateWindowEx(kWsExAppWindow, "Kestrowyn", title, kWsCaption | kWsSysMenu | kWsMinimizeBox,
                               kCwUseDefault, kCwUseDefault, outerWidth, outerHeight, nullptr, nullptr);
  if (!window) {
    ShutdownWindowing();
    return 0;
  }
  SetMessageBoxOwner(GetSdlWindow(window));
  ShowWindow(window, kSwShow);
  UpdateWindow(window);

  BootConfig boot;
  boot.hWnd = window;
  boot.hInstance = nullptr;
  boot.width = 0;
  boot.height = 0;
  boot.soundFlags = 1;
  boot.sceneManager = new SceneManager(createFirstScene);
  boot.firstSceneId = 0;
  boot.frameCompanion = nullptr;
  boot.useGraphics = 1;
  boot.useInput = 1;
  boot.useSound = 1;
  boot.useIme = 0;
  boot.showCursor = 1;
  boot.presentThreadDraws = 0;
  boot.showFps = 0;
  boot.useConvertedAssets = 1;

  // The archive files stay open for the life of the engine; a missing one is simply skipped
  // by the registration.
  FileHandle archives[4];
  for (int i = 0; i < 4; ++i)
    archives[i] = CreateFile(kArchiveNames[i], kFileReadData, kFileShareRead | kFileShareWrite, kOpenExisting);
  for (const char* name : kArchiveNames) CPackageTable::Instance().Register(name);

  SetActScriptExtension(".cv4");
  SetActResourcePrefix("");

  if (InitEngine(boot))
    RunMessageLoop();
  else
    MessageBox("初期化失敗", "Error", kMbOk);
  TermEngine();

  for (int i = 3; i >= 0; --i)
    if (archives[i] != kInvalidFileHandle) CloseHandle(archives[i]);
  ShutdownWindowing();
  return 0;
}
