// The program is put together here: the engine shell runs the script host's boot scene.
#include "app/entry.h"
#include "script/boot_scene.h"

int main(int argc, char** argv) { return KnMain(argc, argv, &CreateBootScene); }
