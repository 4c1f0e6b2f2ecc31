#pragma once
// CSV tables for scripts: reading game tables into script tables and arrays, and saving script
// tables as CSV text.
#include "binding/sqrat_object.h"

bool CreateCSV(const char* path, Sqrat::Object target);
bool LoadCSVtoTable(const char* path, Sqrat::Object target);
bool LoadCSVtoArray(const char* path, Sqrat::Object target);
bool SaveCSV(const char* path, Sqrat::Object data, Sqrat::Object columns);
