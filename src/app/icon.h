#pragma once
// The program's icon, resource 101 of the window class.
constexpr int kIconResourceId = 101;
void RegisterProgramIcon();
