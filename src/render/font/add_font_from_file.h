#pragma once
// Makes a font file from the package archives (or a loose file) available to text drawing for
// the rest of the process.

// True when the font was installed. A file that cannot be opened gives false quietly; bytes
// that are no font give false after a message box naming the file.
bool AddFontFromFile(const char* name);
