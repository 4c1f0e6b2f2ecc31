/*
 * Thin wrappers give scripts the environment, the shell, clocks, dates and file removal and
 * renaming. File names pass through sqstd::LocalPath first, and failed file operations become
 * script errors rather than return values. Registration adds the functions to the table on top of
 * the stack.
 */
#include "squirrel/stdlib/sqstdsystem.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "squirrel/proto/sqcrt.h"
#include "squirrel/stdlib/sqstdstream.h"

namespace {

SQInteger GetEnv(HSQUIRRELVM v) {
  const SQChar* name = nullptr;
  sq_getstring(v, 2, &name);
  const char* value = std::getenv(name);
  // An unset variable reads as null, which scripts can tell from one set to an empty string.
  if (value)
    sq_pushstring(v, value, -1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger System(HSQUIRRELVM v) {
  const SQChar* command = nullptr;
  sq_getstring(v, 2, &command);
  // system() gives a wait status, where exit code 3 is 768 on Linux, hence the decoding below. A
  // failure of -1 or an end by signal is passed on undecoded.
  int status = std::system(command);
  // The exit code of the command, as the game's runtime reports it.
  if (status != -1 && WIFEXITED(status)) status = WEXITSTATUS(status);
  sq_pushinteger(v, status);
  return 1;
}

SQInteger Clock(HSQUIRRELVM v) {
  // Both sides become floats before the division, which keeps the fraction of a second.
  sq_pushfloat(v, static_cast<SQFloat>(sqcrt::Clock()) / static_cast<SQFloat>(sqcrt::kClocksPerSec));
  return 1;
}

SQInteger Time(HSQUIRRELVM v) {
  sq_pushinteger(v, static_cast<SQInteger>(static_cast<int64_t>(std::time(nullptr))));
  return 1;
}

SQInteger Remove(HSQUIRRELVM v) {
  const SQChar* path = nullptr;
  sq_getstring(v, 2, &path);
  if (std::remove(sqstd::LocalPath(path).c_str()) != 0) return sq_throwerror(v, "remove() failed");
  return 0;
}

SQInteger Rename(HSQUIRRELVM v) {
  const SQChar* oldName = nullptr;
  const SQChar* newName = nullptr;
  sq_getstring(v, 2, &oldName);
  sq_getstring(v, 3, &newName);
  std::string from = sqstd::LocalPath(oldName), to = sqstd::LocalPath(newName);
  // The game's runtime refuses to rename onto an existing file instead of replacing it.
  struct stat st;
  // POSIX rename would silently replace an existing file, so the target is looked up first.
  if (::stat(to.c_str(), &st) == 0 || std::rename(from.c_str(), to.c_str()) != 0)
    return sq_throwerror(v, "rename() failed");
  return 0;
}

// Expects the table on top of the stack and leaves it there.
void SetIntegerSlot(HSQUIRRELVM v, const SQChar* name, SQInteger value) {
  sq_pushstring(v, name, -1);
  sq_pushinteger(v, value);
  sq_rawset(v, -3);
}

// Takes an optional time and an optional format: 'u' gives UTC, and any other value gives local
// time.
SQInteger Date(HSQUIRRELVM v) {
  time_t t;
  SQInteger format = 'l';
  if (sq_gettop(v) > 1) {
    SQInteger it = 0;
    sq_getinteger(v, 2, &it);
    t = static_cast<time_t>(it);
    if (sq_gettop(v) > 2) sq_getinteger(v, 3, &format);
  } else {
    t = std::time(nullptr);
  }
  // The runtime's 64-bit time functions refuse times before 1970.
  struct tm parts;
  struct tm* date = nullptr;
  // A negative time leaves `date` null and so throws below. The _r variants fill the local `parts`
  // instead of a shared static buffer.
  if (t >= 0) date = format == 'u' ? gmtime_r(&t, &parts) : localtime_r(&t, &parts);
  if (!date) return sq_throwerror(v, "crt api failure");
  sq_newtable(v);
  SetIntegerSlot(v, "sec", date->tm_sec);
  SetIntegerSlot(v, "min", date->tm_min);
  SetIntegerSlot(v, "hour", date->tm_hour);
  SetIntegerSlot(v, "day", date->tm_mday);
  // Months run from 0 for January, while the year is made a full one: 100 becomes 2000.
  SetIntegerSlot(v, "month", date->tm_mon);
  SetIntegerSlot(v, "year", date->tm_year + 1900);
  SetIntegerSlot(v, "wday", date->tm_wday);
  SetIntegerSlot(v, "yday", date->tm_yday);
  return 1;
}

const SQRegFunction kSystemFunctions[] = {
    {"getenv", GetEnv, 2, ".s"},
    {"system", System, 2, ".s"},
    {"clock", Clock, 1, nullptr},
    {"time", Time, 1, nullptr},
    {"date", Date, -1, ".nn"},
    {"remove", Remove, 2, ".s"},
    {"rename", Rename, 3, ".ss"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

SQInteger sqstd_register_systemlib(HSQUIRRELVM v) {
  sqstd::RegisterFunctions(v, kSystemFunctions);
  return 1;
}
