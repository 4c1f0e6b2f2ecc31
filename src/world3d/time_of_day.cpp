/*
 * Turns a table of start times into rows, runs a millisecond clock over them and keeps the render
 * manager's environment in step. Loading a table resets the clock and puts its first row in place.
 * After that Update moves the clock, and SelectRow finds the row, reloads the environment when the
 * row changed, and blends. SelectRow reads the clock as it stands, so it follows Update within a
 * frame.
 */
#include "world3d/time_of_day.h"

#include <algorithm>
#include <cmath>

#include "io/csv_reader.h"
#include "render/graphics_device.h"
#include "render/manager/environment_parameter.h"
#include "render/manager/render_manager.h"
#include "render/texture_manager.h"
#include "binding/sqrat_class.h"

bool Time::Create(const std::string& file) {
  if (Sqrat::DefaultVM) {
    // A later Create publishes the same script object again, so references that scripts already
    // hold stay valid.
    if (instance.IsNull()) instance = Sqrat::Object(this, Sqrat::DefaultVM);
    Sqrat::RootTable(Sqrat::DefaultVM).SetValue("time", instance);
  }
  count = 0;
  CCsvReader reader;
  if (!reader.Load(file)) return false;
  return ReadRows(reader);
}

bool Time::CreateFromText(const char* text) {
  count = 0;
  CCsvReader reader;
  reader.Parse(text);
  return ReadRows(reader);
}

bool Time::ReadRows(CCsvReader& reader) {
  rows.clear();
  // Rows keep the table's order, and SelectRow steps between neighbours, so the starts must
  // ascend. Lines with an empty first cell are skipped.
  for (const CCsvReader::Row& cells : reader.GetRows()) {
    if (cells.empty() || cells[0].empty()) continue;
    const std::string key = cells[0].substr(0, 260);
    int32_t start = 0;
    if (key.size() >= 4) {
      // D?HH: a day digit and a two-digit hour. Anything else is a damaged table.
      auto digit = [](char c) { return c >= '0' && c <= '9'; };
      const int32_t hourOfDay = (key[2] - '0') * 10 + (key[3] - '0');
      if (!digit(key[0]) || !digit(key[2]) || !digit(key[3]) || hourOfDay > 23) {
        rows.clear();
        return false;
      }
      // A key with day digit 1 and hour 13 starts at (24 + 13) × 3600000 = 133200000 ms. Keys
      // shorter than four characters start at 0.
      start = ((key[0] - '0') * 24 + hourOfDay) * 3600000;
    }
    TimeRow row;
    row.start = row.end = start;
    auto cell = [&cells](size_t i) { return i < cells.size() ? cells[i] : std::string(); };
    row.environment = cell(1);
    row.environmentTexture = cell(2);
    row.terrainVariant = cell(3);
    row.skyCube = cell(4);
    // A row ends where the next begins; the last keeps end equal to start, which BlendFactor
    // treats as no blend.
    if (!rows.empty()) rows.back().end = start;
    rows.push_back(row);
  }
  if (rows.empty()) return false;
  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  graphics.deviceLock.Enter();
  // A table of one row is paired with itself.
  LoadRows(0, rows.size() > 1 ? 1 : 0);
  graphics.deviceLock.Leave();
  index = 0;
  speed = 0;
  return true;
}

void Time::LoadRows(int32_t a, int32_t b) {
  RenderManager& manager = RenderManager::Instance();
  EnvironmentState& e = manager.environment;
  LoadEnvironmentParameter(rows[a].environment.c_str(), &e.from);
  LoadEnvironmentParameter(rows[b].environment.c_str(), &e.to);
  // Starts fully on row a; SelectRow applies the real factor right after a row change.
  e.current = e.from;
  e.blend = 0;
  manager.SetEnvironmentTextures(rows[a].environmentTexture.c_str(), rows[b].environmentTexture.c_str());
  manager.BlendEnvironmentParameters(0);
  CTextureManager& textures = CTextureManager::Instance();
  // The old handle has to be released before it is overwritten. A row without a sky name leaves a
  // null handle.
  if (!manager.cubeMap.IsNull()) textures.ReleaseTexture(manager.cubeMap);
  manager.cubeMap = rows[a].skyCube.empty() ? Handle{} : textures.LoadTexture(rows[a].skyCube.c_str());
}

void Time::Update() {
  // Speed is milliseconds per call and may be negative. The 64-bit sum cannot overflow before the
  // clamp, which stops the clock at either end instead of wrapping.
  const int64_t ms = std::clamp<int64_t>(int64_t(count) + speed, 0, kLast);
  count = int32_t(ms);
  // For example, 133205007 splits into day 1, 13:00:05 and 7 ms.
  millisecond = int32_t(ms % 1000);
  second = int32_t(ms / 1000 % 60);
  minute = int32_t(ms / 60000 % 60);
  hour = int32_t(ms / 3600000 % 24);
  day = int32_t(ms / 86400000);
}

float Time::BlendFactor() const {
  if (rows.empty() || index >= int32_t(rows.size()) - 1) return 0;
  const TimeRow& row = rows[size_t(index)];
  // A row of no length (two rows with one start) has no blend: 0 rather than a division by 0.
  if (row.end == row.start) return 0;
  // Computed in double because a float cannot hold every millisecond up to kLast. A quarter of the
  // way through a row gives 0.25.
  const float t = float((double(count) - row.start) / (double(row.end) - row.start));
  return std::isnan(t) ? 0 : std::clamp(t, 0.0f, 1.0f);
}

float Time::SelectRow() {
  if (rows.empty()) return 0;
  // The walks may pass several rows in one call. A count exactly on a boundary stays in the row it
  // came from, with blend 1 going forward and blend 0 going back.
  const int32_t last = int32_t(rows.size()) - 1, before = index;
  while (index < last && rows[size_t(index)].end < count) ++index;
  while (index > 0 && count < rows[size_t(index)].start) --index;
  if (index != before) LoadRows(index, index < last ? index + 1 : index);
  const float t = BlendFactor();
  RenderManager::Instance().BlendEnvironmentParameters(t);
  return t;
}
