/*
 * Loads a table of effects from CSV and plays them by id. A record owns one handle: 3D-flagged
 * effects refer to wave data that is filled into the next channel of a ring at play time, the
 * others to a buffer of their own. Plays through a ring can therefore overlap, while an own buffer
 * restarts. The tables, rings and gains live in one static struct, and a play's volume is the
 * product of the effect gain, the 2D or 3D gain and the record's volume. CreateSEChannels has to
 * run before the rings are used.
 */
#include "sound/sound_effect.h"

#include <map>
#include <memory>

#include "core/handle_manager.h"
#include "io/csv_reader.h"
#include "sound/ds_buffer.h"
#include "sound/sound_volume.h"
#include "sound/sound_world.h"
#include "sound/wave_data.h"

namespace {

struct SoundEffects {
  CHandleManager<CWaveBuffer*> waves;
  CHandleManager<CDSBuffer*> buffers;
  std::map<int32_t, SoundEffectRecord> table;
  CDSBuffer channels[kSEChannelCount];
  CDS3DBuffer channels3D[kSEChannelCount];
  // Index of the channel that the next play takes, one for each ring.
  int next = 0;
  int next3D = 0;
  float volume = 1.0f;
  float volume2D = 1.0f;
  float volume3D = 1.0f;
};

SoundEffects& SE() {
  static SoundEffects se;
  return se;
}

// The folder part of a table path, with its trailing separator ("" when there is none).
std::string FolderOf(const std::string& path) {
  // Either kind of slash counts: "data/se/list.csv" gives "data/se/", and "C:list.csv" gives "C:".
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) return path.substr(0, slash + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return "";
}

// The flag decides which handle table the sound lives in, so it must not change while the record
// holds a handle.
void FreeRecordSound(const SoundEffectRecord& r) {
  if (r.is3D) FreeSEWave(r.sound);
  else FreeSEBuffer(r.sound);
}

}  // namespace

void CreateSEChannels() {
  SoundEffects& se = SE();
  const WAVEFORMATEX mono = platform::MakePcmFormat(1, 44100, 16);
  for (int i = 0; i < kSEChannelCount; ++i) {
    // Released first, so that the channels can be created again without a call to
    // ReleaseSEChannels.
    se.channels[i].ReleaseBuffer();
    se.channels3D[i].ReleaseBuffer();
    if (se.channels[i].Create(mono, kSEChannelBytes) && !se.channels[i].Clear()) ShowSoundError("バッファのロックに失敗");
    se.channels3D[i].CreateFilled(kSEChannelBytes, mono, nullptr);
  }
  se.next = se.next3D = 0;
  se.volume = se.volume2D = se.volume3D = 1.0f;
}

void ReleaseSEChannels() {
  SoundEffects& se = SE();
  for (int i = 0; i < kSEChannelCount; ++i) {
    se.channels[i].ReleaseBuffer();
    se.channels3D[i].ReleaseBuffer();
  }
}

Handle LoadSEBuffer(const std::string& fileName) {
  SoundEffects& se = SE();
  auto buffer = std::make_unique<CDSBuffer>();
  if (!buffer->LoadWaveFile(fileName.c_str())) return {};
  buffer->SetVolume(se.volume * se.volume2D);
  // From here the handle table's slot owns the buffer, and FreeSEBuffer deletes it. On a failed
  // load the unique_ptr has already freed it and the handle is empty.
  Handle h;
  *se.buffers.Create(h) = buffer.release();
  return h;
}

Handle LoadSEWave(const std::string& fileName) {
  auto wave = std::make_unique<CWaveBuffer>();
  if (!LoadWave(*wave, fileName.c_str())) return {};
  Handle h;
  *SE().waves.Create(h) = wave.release();
  return h;
}

void FreeSEBuffer(Handle handle) {
  SoundEffects& se = SE();
  // The slot holds a raw pointer, so the object is deleted before the handle is given back. A
  // handle that is not found is ignored.
  if (CDSBuffer** slot = se.buffers.Get(handle)) {
    delete *slot;
    *slot = nullptr;
    se.buffers.Release(handle);
  }
}

void FreeSEWave(Handle handle) {
  SoundEffects& se = SE();
  if (CWaveBuffer** slot = se.waves.Get(handle)) {
    delete *slot;
    *slot = nullptr;
    se.waves.Release(handle);
  }
}

void SetSEVolume(float gain) {
  SoundEffects& se = SE();
  // Channels get the new product at once, without the volume of the record they last played; the
  // next play multiplies that in again. Own buffers are not touched and pick up the new gain at
  // their next play.
  se.volume = ClampGain(gain);
  for (int i = 0; i < kSEChannelCount; ++i) {
    se.channels[i].SetVolume(se.volume * se.volume2D);
    se.channels3D[i].SetVolume(se.volume3D * se.volume);
  }
}

void SetSE2DVolume(float gain) {
  SoundEffects& se = SE();
  se.volume2D = ClampGain(gain);
  for (CDSBuffer& c : se.channels) c.SetVolume(se.volume * se.volume2D);
}

void SetSE3DVolume(float gain) {
  SoundEffects& se = SE();
  se.volume3D = ClampGain(gain);
  for (CDS3DBuffer& c : se.channels3D) c.SetVolume(se.volume * se.volume3D);
}

void PlaySEBuffer(float volume, Handle handle) {
  SoundEffects& se = SE();
  CDSBuffer** slot = se.buffers.Get(handle);
  if (!slot || !*slot) return;
  CDSBuffer& b = **slot;
  // There is one buffer per effect, so playing it again cuts off the earlier sound and starts from
  // the beginning.
  b.Stop();
  b.Rewind();
  b.SetVolume(se.volume * se.volume2D * volume);
  b.Play(0);
}

void PlaySEChannel(float volume, Handle handle) {
  SoundEffects& se = SE();
  CWaveBuffer** wave = se.waves.Get(handle);
  if (!wave || !*wave) return;
  CDSBuffer& c = se.channels[se.next];
  c.FillFromWave(**wave);
  // Set before Play, or the sound would begin at the level left by the channel's previous effect.
  c.SetVolume(se.volume * se.volume2D * volume);
  c.Play(0);
  // The ring moves on without asking whether a channel is still busy: the 33rd play takes channel
  // 0 again and replaces its sound.
  se.next = (se.next + 1) % kSEChannelCount;
}

void PlaySEChannel3D(float x, float y, float z, float minDistance, float maxDistance, float volume, Handle handle) {
  SoundEffects& se = SE();
  CWaveBuffer** wave = se.waves.Get(handle);
  if (!wave || !*wave) return;
  CDS3DBuffer& c = se.channels3D[se.next3D];
  c.FillFromWave(**wave);
  c.SetVolume(se.volume * se.volume3D * volume);
  // Position and distances are set before Play so that the effect does not start at the previous
  // one's place.
  c.SetPosition(x, y, z);
  c.SetMinDistance(minDistance);
  c.SetMaxDistance(maxDistance);
  c.Play(0);
  se.next3D = (se.next3D + 1) % kSEChannelCount;
}

// The pointer leads into the map. It survives later insertions, but not ReleaseSE, and loading the
// same id again overwrites the record in place.
const SoundEffectRecord* FindSERecord(int32_t id) {
  auto& table = SE().table;
  auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

// The index is not checked here; it must lie in 0..31, as for SEChannel3D.
CDSBuffer* SEChannel(int index) { return &SE().channels[index]; }
CDS3DBuffer* SEChannel3D(int index) { return &SE().channels3D[index]; }
CDSBuffer* SEBuffer(Handle handle) {
  CDSBuffer** slot = SE().buffers.Get(handle);
  return slot ? *slot : nullptr;
}

bool CreateSE(const std::string& path) {
  CCsvReader csv;
  if (!csv.Load(path.c_str())) return false;
  const std::string prefix = FolderOf(path);
  SoundEffects& se = SE();
  // The current row is read before the first NextRow. A continue in this loop jumps to the
  // condition, so a skipped row still advances the reader.
  do {
    const int32_t id = csv.ReadInt();
    std::string file;
    csv.ReadString(file);
    // A row without a file name leaves any earlier record of that id as it is.
    if (file.empty()) continue;
    auto old = se.table.find(id);
    // The record holds the handle to its sound, so a repeated id must free the old one before it
    // is overwritten.
    if (old != se.table.end()) FreeRecordSound(old->second);
    SoundEffectRecord r;
    // Fields are read in column order, so these lines cannot be rearranged. Distances are scaled
    // by 100 and the volume is a percentage: 2.5 becomes 250 and 80 becomes 0.8.
    r.minDistance = csv.ReadFloat() * 100.0f;
    r.maxDistance = csv.ReadFloat() * 100.0f;
    r.volume = csv.ReadFloat() * 0.01f;
    r.is3D = csv.ReadInt() > 0;
    // File names are relative to the table's folder. If loading fails, the record is still stored,
    // with an empty handle.
    r.sound = r.is3D ? LoadSEWave(prefix + file) : LoadSEBuffer(prefix + file);
    se.table[id] = r;
  } while (csv.NextRow());
  return true;
}

void ReleaseSE() {
  SoundEffects& se = SE();
  // The sounds are freed while the table still holds their handles; the channels themselves stay.
  for (auto& [id, r] : se.table) FreeRecordSound(r);
  se.table.clear();
}

float GetVolumeSE() { return SoundVolumes().SE; }

// The category is stored as given, and only the product with the master is clamped: 0.8 with a
// master of 0.5 sets the gain to 0.4.
void SetVolumeSE(float v) {
  SoundVolumes().SE = v;
  SetSEVolume(v * MasterVolume());
}

void PlaySE(int32_t id) {
  const SoundEffectRecord* r = FindSERecord(id);
  if (!r) return;
  // A 3D-flagged effect played without a position uses the plain ring and the 2D gain.
  if (r->is3D) PlaySEChannel(r->volume, r->sound);
  else PlaySEBuffer(r->volume, r->sound);
}

void PlaySE3D(int32_t id, float x, float y, float z) {
  const SoundEffectRecord* r = FindSERecord(id);
  // Effects without the 3D flag keep their sound in the other handle table, so they cannot be
  // played here.
  if (!r || !r->is3D) return;
  SoundPosition camera;
  const bool world = SoundWorldCameraPosition(camera);
  if (world) {
    const float dx = x - camera.x, dy = y - camera.y, dz = z - camera.z;
    // Squares are compared to spare the root. At offset (300, 400, 0) and a maximum of 500 both
    // sides are 250000, so the effect still plays. One out of range returns before it uses up a
    // channel.
    if (dx * dx + dy * dy + dz * dz > r->maxDistance * r->maxDistance) return;
  }
  PlaySEChannel3D(x, y, z, r->minDistance, r->maxDistance, r->volume, r->sound);
  // Without a 3D world nothing commits the deferred placement each frame, so commit it here.
  if (!world)
    if (IDirectSound3DListener* listener = GetListener()) listener->CommitDeferredSettings();
}
