#pragma once
// The program's entry: single instance, drive check, game folder, window, boot record,
// archives, engine start, message loop and shutdown. Returns the exit code: 1 when another
// copy runs, else 0. createFirstScene makes scene 0, the game's first scene.
#include <string>

#include "app/scene_manager.h"

int KnMain(int argc, char** argv, SceneFactory createFirstScene);

// The act-script file extension and the act resource folder prefix that the entry sets.
const std::string& GetActScriptExtension();
void SetActScriptExtension(const std::string& extension);
const std::string& GetActResourcePrefix();
void SetActResourcePrefix(const std::string& prefix);
