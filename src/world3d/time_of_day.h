#pragma once
// The 3D world's clock of five in-game days and its time table: periods of the clock tied to
// an environment parameter file, an environment texture, a terrain variant and a sky cube
// texture. The render preparation picks the row of the current time and blends the
// environment between it and the next row.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "binding/sqrat_object.h"

struct TimeRow {
  int32_t start = 0, end = 0;  // ms
  std::string environment, environmentTexture, skyCube, terrainVariant;
};

class Time {
 public:
  static constexpr int32_t kLast = 431999999;  // five days less one millisecond

  Time() = default;
  ~Time() { DetachInstance(); }
  Time(const Time&) = delete;
  Time& operator=(const Time&) = delete;
  // Empties the script instance published as "time": a script that kept it gets an error.
  void DetachInstance() { Sqrat::Object::DetachInstance(instance); }

  // Publishes this instance as the root value "time" and loads the table; false when the file
  // cannot be read or holds no rows.
  bool Create(const std::string& file);
  // The table from text already read (the same rows as a file).
  bool CreateFromText(const char* text);
  void Set(int32_t day, int32_t hour, int32_t minute) { count = Get(day, hour, minute); }
  // The clock value of that time, limited to the clock's [0, kLast].
  int32_t Get(int32_t day, int32_t hour, int32_t minute) const {
    const int64_t ms = (int64_t(minute) + int64_t(hour) * 60 + int64_t(day) * 1440) * 60000;
    return int32_t(std::clamp<int64_t>(ms, 0, kLast));
  }
  void SetSpeed(int32_t value) { speed = value; }
  // Advances the clock by speed, clamped to [0, kLast], and splits it.
  void Update();
  // Moves to the row of the current time, reloading the environment blocks when the row
  // changed, and blends them; returns the blend factor.
  float SelectRow();
  // The blend factor of the current row: 0 on the last row.
  float BlendFactor() const;

  int32_t day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  int32_t count = 0;
  int32_t speed = 0;
  std::vector<TimeRow> rows;
  int32_t index = 0;
  Sqrat::Object instance;  // made by the first Create

 private:
  bool ReadRows(class CCsvReader& reader);
  void LoadRows(int32_t a, int32_t b);
};
