#pragma once
// Writing the files scripts save: the new content goes to a side file first and replaces the
// old file only once it is completely written, so a failed save never destroys the last one.
#include <cstddef>
#include <string>

bool WriteSavedFile(const std::string& path, const void* data, size_t size);
